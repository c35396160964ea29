"""formmail, email - delivery: the log line, the SMTP dialogue and the answer to the browser."""

import re

from dovra_harness import (LOG_FAILED, SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site, SmtpServer,
                           config_text, dialogue, error_page, main, redirect, text_written)

ORDER = {"SERVER": "127.0.0.1", "FROM": "website", "TO": "sales", "SUBJECT": "Order"}


def with_keys(**keys):
    values = dict(ORDER)
    values.update(keys)
    return values


class MailTest(DovraTestCase):
    def test_accepted_post_goes_over_the_wire(self):
        site = Site(self, config=(
            b"SERVER: 127.0.0.1\r\n"
            b"FROM: Web Site <web@example.org>\r\n"
            b"TO: &recipient;\r\n"
            b"SUBJECT: Order from &name;\r\n"
            b"BODY\r\n"
            b"Name: &name;\r\n"
            b".\r\n"
            b"Comment: &comment;\r\n"
            b":BODY\r\n"))
        post = "name=Ann+Lee&recipient=sales%40example.org&comment=Hi%0D%0A.%0D%0Abye"
        with SmtpServer(self) as server:
            result = site.run(post=post)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7",
                           b"(1) Web Site <web@example.org>->&recipient; [Order from &name;]")
        self.assertEqual(server.sessions, [dialogue(
            b"web@example.org", b"sales@example.org",
            b"From: Web Site <web@example.org>\r\n"
            b"To: sales@example.org\r\n"
            b"Subject: Order from Ann Lee\r\n",
            b"Name: Ann Lee\r\n..\r\nComment: Hi\r\n..\r\nbye\r\n")])

    def test_line_ends_in_values_stay_out_of_commands_and_headers(self):
        site = Site(self, config=config_text(with_keys(
            FROM="&from;", TO="sales@example.org", SUBJECT="&subject;", LOG="&subject;")))
        query = "from=a@b.cc%0D%0A&subject=Hi%0D%0ABcc:+x@y.zz"
        with SmtpServer(self) as server:
            result = site.run(query=query)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) HiBcc: x@y.zz")
        self.assertEqual(len(server.sessions), 1)
        self.assertIn(b"MAIL From: <a@b.cc>\r\nRCPT TO: <sales@example.org>\r\n",
                      server.sessions[0])
        self.assertIn(b"\r\nSubject: HiBcc: x@y.zz\r\n", server.sessions[0])

    def test_a_command_behind_a_line_end_stops_the_message(self):
        """What is left of a sender without its line ends is no address: nothing is sent."""
        site = Site(self, config=config_text(with_keys(FROM="&from;", TO="sales@example.org")))
        with SmtpServer(self) as server:
            result = site.run(query="from=a@b.cc%0D%0ARCPT+TO:+x@y.zz")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertEqual(server.sessions, [b"HELO [127.0.0.1]\r\n"])

    def test_answers(self):
        cases = [
            ("sent without SUCCESS", {}, {}, error_page(SENT_MESSAGE)),
            ("sent with SUCCESS", {"SUCCESS": "/thanks.html"}, {}, redirect(b"/thanks.html")),
            ("SUCCESS as configured", {"SUCCESS": "http://example.org/t?n=&name;"}, {},
             redirect(b"http://example.org/t?n=&name;")),
            ("recipient refused", {"SUCCESS": "/thanks.html"}, {"RCPT": b"550 no such user\r\n"},
             error_page(UNSENT_MESSAGE)),
            ("message refused", {}, {"END": b"554 rejected\r\n"}, error_page(UNSENT_MESSAGE)),
            ("QUIT unanswered", {"SUCCESS": "/t"}, {"QUIT": None}, redirect(b"/t")),
        ]
        for name, keys, replies, answer in cases:
            with self.subTest(case=name):
                site = Site(self, config=config_text(with_keys(**keys)))
                with SmtpServer(self, replies) as server:
                    result = site.run(query="name=Ann")
                self.assertAnswer(result, answer)
                # The line is written before the send and whatever its outcome.
                self.assertLogLine(site, result, b"192.0.2.7", b"(1) website->sales [Order]")
                self.assertEqual(len(server.sessions), 1)

    def test_unreachable_server(self):
        site = Site(self, config=config_text(with_keys(SUCCESS="/thanks.html")))
        result = site.run(query="name=Ann")  # nothing listens on port 25
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) website->sales [Order]")


class LogLineTest(DovraTestCase):
    def test_log_line_forms(self):
        long_texts = {"FROM": "f" * 250, "TO": "t" * 250, "SUBJECT": "s" * 250}
        default_cut = ("f" * 250 + "->" + "t" * 250 + " [" + "s" * 250 + "]")[:319]
        cases = [
            ("no REMOTE_ADDR", None, [ORDER], "a=1", b"0.0.0.0", b"(1) website->sales [Order]"),
            ("empty REMOTE_ADDR", "", [ORDER], "a=1", b"", b"(1) website->sales [Order]"),
            ("address as given", "2001:db8::7", [ORDER], "a=1", b"2001:db8::7",
             b"(1) website->sales [Order]"),
            ("LOG template", "192.0.2.7", [with_keys(LOG="Order by &name;")], "name=Ann",
             b"192.0.2.7", b"(1) Order by Ann"),
            ("line ends removed", "192.0.2.7", [with_keys(LOG="Order by &name; &x;")],
             "name=A%0D%0A192.0.2.9+0000+(1)+forged%0Ab%0D", b"192.0.2.7",
             b"(1) Order by A192.0.2.9 0000 (1) forgedb &x;"),
            ("default unexpanded", "192.0.2.7", [with_keys(TO="&to;")], "to=x", b"192.0.2.7",
             b"(1) website->&to; [Order]"),
            ("empty SUBJECT", "192.0.2.7", [with_keys(SUBJECT="")], "a=1", b"192.0.2.7",
             b"(1) website->sales []"),
            ("empty entry", "192.0.2.7", [{}], "a=1", b"192.0.2.7", b"(1) -> []"),
            ("default cut", "192.0.2.7", [with_keys(**long_texts)], "a=1", b"192.0.2.7",
             b"(1) " + default_cut.encode()),
            ("second entry", "192.0.2.7", [ORDER, with_keys(FROM="shop")], "Config=2",
             b"192.0.2.7", b"(2) shop->sales [Order]"),
        ]
        for name, address, entries, query, logged_address, text in cases:
            with self.subTest(case=name):
                site = Site(self, config=config_text(*entries))
                result = site.run(query=query, remote_addr=address)
                self.assertAnswer(result, error_page(UNSENT_MESSAGE))
                self.assertLogLine(site, result, logged_address, text)

    def test_missing_log_directory_does_not_stop_delivery(self):
        site = Site(self, config=config_text(ORDER), logs=False)
        with SmtpServer(self) as server:
            result = site.run(query="a=1")
        self.assertAnswer(result, error_page(SENT_MESSAGE) + LOG_FAILED)
        self.assertEqual(len(server.sessions), 1)
        self.assertNoLog(site)

    def test_lines_are_appended(self):
        site = Site(self, config=config_text(with_keys(LOG="&n;")))
        first = site.run(query="n=one")
        second = site.run(query="n=two", remote_addr=None)
        (content,) = site.log_files().values()
        lines = content.split(b"\n")
        self.assertEqual(len(lines), 3, content)
        self.assertRegex(lines[0], rb"^192\.0\.2\.7 [0-9A-F]{8} \(1\) one$")
        self.assertRegex(lines[1], rb"^0\.0\.0\.0 [0-9A-F]{8} \(1\) two$")
        self.assertEqual(lines[2], b"")
        self.assertEqual(first.stdout, second.stdout)

    def test_requests_at_once_share_the_days_file(self):
        count = 24
        padding = "p" * 280
        site = Site(self, config=config_text(with_keys(LOG="&id; " + padding)))
        with SmtpServer(self) as server:
            processes = [site.start(query="id=r%d" % i)[0] for i in range(count)]
            outputs = [process.communicate(timeout=120) for process in processes]
        for process, (stdout, stderr) in zip(processes, outputs):
            self.assertEqual((text_written(stdout), text_written(stderr), process.returncode),
                             (error_page(SENT_MESSAGE), b"", 1))
        self.assertEqual(len(server.sessions), count)
        (content,) = site.log_files().values()
        self.assertTrue(content.endswith(b"\n"))
        lines = content[:-1].split(b"\n")
        pattern = re.compile(rb"^192\.0\.2\.7 [0-9A-F]{8} \(1\) r(\d+) " + padding.encode() + b"$")
        ids = []
        for line in lines:
            match = pattern.match(line)
            self.assertIsNotNone(match, line)
            ids.append(int(match.group(1)))
        self.assertEqual(sorted(ids), list(range(count)))


if __name__ == "__main__":
    main()
