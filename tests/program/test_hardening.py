"""formmail, template, config - hostile requests and files: a forged client
address, a directory where a file belongs, and costs that grow with the size of
the configuration and the request, never faster."""

import os
import time

from dovra_harness import (LOG_FAILED, REQUIRED_MESSAGE, SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site,
                           SmtpServer, error_page, local_time, log_file_name, main)

# The program loads any configuration within its limit in 50 ms and checks any
# request within its limit in 100 ms. A whole run is judged against a bound
# well above that, so that a loaded machine or a sanitizer build passes, while
# a cost that grows with the square of the size fails: seconds for the large
# files, 0.4 s for the DoubleCheck fields in a plain build.
GENEROUS = 1.0
CHECK_BOUND = 0.3

CONFIG_MAX = 1024000
REQUEST_MAX = 51200


def lines_within(line, limit, head=b""):
    """head and as many copies of line as fit in limit bytes."""
    return head + line * ((limit - len(head)) // len(line))


def fields_within(make, limit):
    """The fields make(0), make(1), ... joined by "&", as many as fit in limit bytes."""
    fields = []
    length = -1
    while True:
        field = make(len(fields))
        if length + 1 + len(field) > limit:
            return "&".join(fields)
        fields.append(field)
        length += 1 + len(field)


def rising_counts(limit):
    """CONFIGCOUNT 1, 2, 3, ... each followed by a CONFIG line for the new entry."""
    lines = []
    length = 0
    for number in range(1, limit):
        line = b"CONFIGCOUNT: %d\nCONFIG: %d\n" % (number, number)
        if length + len(line) > limit:
            return b"".join(lines)
        lines.append(line)
        length += len(line)
    return b"".join(lines)


# Files and requests within their limits that once cost seconds or more, or
# whose cost lies in a path of its own: (what, config.txt, POST body, answer).
COST_CASES = [
    ("counts alternating between 2000 and 1",
     lines_within(b"CONFIGCOUNT: 2000\nCONFIGCOUNT: 1\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("counts alternating between 90000 and 1",
     lines_within(b"CONFIGCOUNT: 90000\nCONFIGCOUNT: 1\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("the last of 90000 entries written between the counts",
     lines_within(b"CONFIGCOUNT: 90000\nCONFIG: 90000\nTO: a\nCONFIGCOUNT: 1\n", CONFIG_MAX),
     "Config=90000", UNSENT_MESSAGE),
    ("counts rising by one", rising_counts(CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("CONFIG lines", lines_within(b"CONFIG: 1\n", CONFIG_MAX, b"CONFIGCOUNT: 3\n"), "a=1",
     UNSENT_MESSAGE),
    ("lines of one character", lines_within(b"x\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("lines of a colon", lines_within(b":\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("text keys", lines_within(b"TO:a\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("blanks only", b" " * CONFIG_MAX, "a=1", UNSENT_MESSAGE),
    ("BODY blocks", lines_within(b"BODY\n:BODY\n", CONFIG_MAX), "a=1", UNSENT_MESSAGE),
    ("one long BODY", b"BODY\n" + lines_within(b"b" * 300 + b"\n", CONFIG_MAX - 20) + b":BODY\n",
     "a=1", UNSENT_MESSAGE),
    ("empty fields", b"LOG: x\n", "&" * REQUEST_MAX, UNSENT_MESSAGE),
    ("e-mail fields", b"LOG: x\n", fields_within(lambda i: "Email%d=a@b.cd" % i, REQUEST_MAX),
     UNSENT_MESSAGE),
    ("long DoubleCheck partners", b"LOG: x\n",
     "&".join(["p" * 300 + "DoubleCheck=v"] * 160 + ["p" * 300 + "=v"]), UNSENT_MESSAGE),
    ("REQUIRED names against one field",
     lines_within(b"REQUIRED: " + b",".join([b"a"] * 150) + b"\n", CONFIG_MAX), "a=x",
     UNSENT_MESSAGE),
]


class ForgedAddressTest(DovraTestCase):
    def test_line_ends_in_the_remote_address_stay_out_of_the_log(self):
        forged = "192.0.2.7\r\n192.0.2.9 00000000 (1) forged\n\r"
        site = Site(self, config="LOG: x\n")
        result = site.run(query="a=1", remote_addr=forged)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        # One line: the address with its line ends removed, then the stamp and the text.
        self.assertLogLine(site, result, b"192.0.2.7192.0.2.9 00000000 (1) forged", b"(1) x")


class DirectoryInPlaceTest(DovraTestCase):
    def test_a_directory_in_the_logs_place_is_not_written(self):
        site = Site(self, config="LOG: x\n")
        day = os.path.join(site.logs_dir(), log_file_name(local_time(time.time())))
        os.mkdir(day)
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE) + LOG_FAILED)
        self.assertEqual(os.listdir(site.logs_dir()), [os.path.basename(day)])
        self.assertEqual(os.listdir(day), [])

    def test_a_directory_configuration_is_a_missing_one(self):
        site = Site(self)
        os.mkdir(os.path.join(site.dir, "dovradata", "config.txt"))
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) -> []")


class CostTest(DovraTestCase):
    def assertQuick(self, site, answer, bound=GENEROUS, **request):
        result = site.run(**request)
        self.assertAnswer(result, error_page(answer))
        self.assertLess(result.ended - result.started, bound)
        return result

    def test_many_required_lines(self):
        config = lines_within(b"REQUIRED: name\n", CONFIG_MAX, b"LOG: many\n")
        self.assertGreater(len(config), CONFIG_MAX - 15)
        site = Site(self, config=config)
        self.assertQuick(site, REQUIRED_MESSAGE, query="other=1")
        result = self.assertQuick(site, UNSENT_MESSAGE, query="name=Ann")
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) many")

    def test_many_required_names_against_many_fields(self):
        # Every name is looked up among 17,000 fields of that name, all blank but the last.
        config = lines_within(b"REQUIRED: a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a\n", CONFIG_MAX)
        query = "a=&" * 17000 + "a=x"
        self.assertLessEqual(len(query), REQUEST_MAX)
        site = Site(self, config=config)
        self.assertQuick(site, UNSENT_MESSAGE, query=query)

    def test_many_doublecheck_fields(self):
        # Each looks for the partner "a", which comes last.
        query = fields_within(lambda i: "aDoubleCheck=v", REQUEST_MAX - 4) + "&a=v"
        self.assertGreater(query.count("DoubleCheck"), 3400)
        site = Site(self, config="LOG: pairs\n")
        result = self.assertQuick(site, UNSENT_MESSAGE, CHECK_BOUND, post=query)
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) pairs")

    def test_many_placeholders_among_many_fields(self):
        query = fields_within(lambda i: "f%d=v" % i, REQUEST_MAX)
        last = query.rsplit("&", 1)[1].split("=")[0].encode()
        body = lines_within(b"&" + last + b";", 300000)
        site = Site(self, config=b"SERVER: 127.0.0.1\nBODY\n" + body + b"\n:BODY\n")
        with SmtpServer(self) as server:
            self.assertQuick(site, SENT_MESSAGE, post=query)
        # The body fills the work buffer, four times the request's room.
        self.assertIn(b"\r\n\r\nvvvvvvvv", server.sessions[0])


    def test_the_largest_count_of_entries_loads_and_delivers(self):
        # Keys beyond the six texts once made every entry larger, so that this
        # count ended the process in the memory limit's report without an answer.
        site = Site(self, config="CONFIGCOUNT: 100000\nCONFIG: 1\nSERVER: 127.0.0.1\nLOG: big\n")
        with SmtpServer(self) as server:
            result = self.assertQuick(site, SENT_MESSAGE, post="name=Ann")
        self.assertEqual(len(server.sessions), 1)
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) big")

    def test_costs_within_the_limits(self):
        for what, config, post, answer in COST_CASES:
            with self.subTest(what):
                self.assertLessEqual(len(config), CONFIG_MAX)
                self.assertLessEqual(len(post), REQUEST_MAX)
                self.assertQuick(Site(self, config=config), answer, post=post)


if __name__ == "__main__":
    main()
