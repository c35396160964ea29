"""formmail - the form checks: the Config selection, the REQUIRED, e-mail and DoubleCheck tests."""

from dovra_harness import (EMAIL_MESSAGE, MISMATCH_MESSAGE, REQUIRED_MESSAGE, SENT_MESSAGE,
                           DovraTestCase, Site, SmtpServer, config_text, error_page, main)


def entry(number, **keys):
    values = {"SERVER": "127.0.0.1", "TO": "to%d@example.org" % number,
              "FROM": "from%d@example.org" % number, "SUBJECT": "subject%d" % number}
    values.update(keys)
    return values


def passed(number):
    """The log text of a submission that entry number accepted."""
    return b"(%d) from%d@example.org->to%d@example.org [subject%d]" % (number, number, number,
                                                                       number)


class CheckTestCase(DovraTestCase):
    config = config_text(entry(1))

    def submit(self, query, config=None):
        site = Site(self, config=config or self.config)
        with SmtpServer(self) as server:
            result = site.run(query=query)
        return site, server, result

    def assertRefused(self, query, message, config=None):
        site, server, result = self.submit(query, config)
        self.assertAnswer(result, error_page(message))
        self.assertNoLog(site)
        self.assertEqual(server.sessions, [])

    def assertAccepted(self, query, number=1, config=None):
        site, server, result = self.submit(query, config)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", passed(number))
        self.assertEqual(len(server.sessions), 1)


class SelectionTest(CheckTestCase):
    config = config_text(entry(1), entry(2), entry(3))

    def test_selection_table(self):
        cases = [
            ("a=1", 1),
            ("Config=", 1),
            ("Config=abc", 1),
            ("Config=-2", 1),
            ("Config=%202", 1),
            ("Config=+2", 1),
            ("Config=0", 1),
            ("Config=4", 1),
            ("Config=2", 2),
            ("Config=3", 3),
            ("config=2", 2),
            ("CONFIG=3", 3),
            ("Config=2nd", 2),
            ("Config=002", 2),
            ("Config=2&Config=3", 2),
            ("Config=x&Config=3", 1),
            ("Configs=3", 1),
            ("a=1&Config=3", 3),
        ]
        for query, number in cases:
            with self.subTest(query=query):
                self.assertAccepted(query, number)

    def test_checks_use_the_selected_entry(self):
        config = config_text(entry(1), entry(2, REQUIRED="phone"))
        self.assertAccepted("Config=1", 1, config)
        self.assertRefused("Config=2", REQUIRED_MESSAGE, config)
        self.assertAccepted("Config=2&phone=5", 2, config)


class RequiredTest(CheckTestCase):
    def test_required_table(self):
        cases = [
            ("name,email", "name=Ann&email=a@b.cc", True),
            ("name,email", "NAME=Ann&EMAIL=a@b.cc", True),
            ("name,email", "name=Ann", False),
            ("name,email", "email=a@b.cc", False),
            (["name", "email"], "name=Ann&email=a@b.cc", True),
            (["name", "email"], "name=Ann", False),
            # A blank after a comma is part of the next name.
            ("name, email", "name=Ann&email=a@b.cc", False),
            ("name, email", "name=Ann&%20email=a@b.cc", True),
            # Present but not filled in.
            ("name", "name=", False),
            ("name", "name", False),
            ("name", "name=+%09+", False),
            ("name", "name=%20x", True),
            ("name", "name=&name=Ann", True),
            # An empty name is matched only by a field with an empty name.
            ("name,,phone", "name=Ann&phone=5", False),
            ("name,,phone", "name=Ann&=x&phone=5", True),
            ("", "a=1", False),
            ("", "=1", True),
            ("Config", "Config=1", True),
            ("Config", "a=1", False),
        ]
        for required, query, accepted in cases:
            with self.subTest(required=required, query=query):
                config = config_text(entry(1, REQUIRED=required))
                if accepted:
                    self.assertAccepted(query, config=config)
                else:
                    self.assertRefused(query, REQUIRED_MESSAGE, config)


class EmailTest(CheckTestCase):
    def test_email_fields(self):
        cases = [
            ("Email=a@b.zz", True),
            ("Email=a@b.z", False),
            ("Email=a@bzz.", True),
            ("Email=a.@b.zz", True),
            ("Email=a@b..zz", False),
            ("Email=a@bzzz", False),
            ("Email=%40b.zz", False),
            ("Email=a@@b.zz", False),
            ("Email=a@.bzz", False),
            ("Email=a%2Buser%40example.com", True),
            ("Email=a%20b@c.dd", False),
            ("Email=a@b.zz%0A", False),
            ("Email=", False),
            ("Email", False),
            ("ReplyEMAILto=a@b.zz", True),
            ("ReplyEMAILto=x", False),
            ("E-mail=x", True),
            ("Email=x&Email2=a@b.zz", False),
            ("Email=a@b.zz&Email2=x", False),
            ("Email=a@b.zz&Email2=c@d.ee", True),
        ]
        for query, accepted in cases:
            with self.subTest(query=query):
                if accepted:
                    self.assertAccepted(query)
                else:
                    self.assertRefused(query, EMAIL_MESSAGE)


class DoubleCheckTest(CheckTestCase):
    def test_double_check_fields(self):
        long_name = "n" * 319
        too_long = "n" * 320
        cases = [
            ("Name=Ann&NameDoubleCheck=ANN", True),
            ("Name=Ann&NameDoubleCheck=Anne", False),
            ("NameDoubleCheck=Ann", False),
            ("NameDoubleCheck=Ann&name=ann", True),
            ("Name=Ann&namedoublecheck=Ann", True),
            ("Name=Ann&NameDoubleCheckAgain=Ann", True),
            ("Name=Ann&Name=Bob&NameDoubleCheck=Bob", False),
            ("a=1&aDoubleCheck=2&b=3&bDoubleCheck=3", False),
            ("a=1&aDoubleCheck=1&b=3&bDoubleCheck=4", False),
            ("DoubleCheck=x", False),
            ("DoubleCheck=x&=x", True),
            ("DoubleCheck=&=", True),
            ("Email=a@b.zz&EmailDoubleCheck=A@B.ZZ", True),
            ("Email=a@b.zz&EmailDoubleCheck=c@d.ee", False),
            (long_name + "=v&" + long_name + "DoubleCheck=v", True),
            # Cut to the 319 characters that fit, it would name the field before.
            (long_name + "=v&" + too_long + "=v&" + too_long + "DoubleCheck=v", False),
        ]
        for query, accepted in cases:
            with self.subTest(query=query[:80]):
                if accepted:
                    self.assertAccepted(query)
                else:
                    self.assertRefused(query, MISMATCH_MESSAGE)


class OrderTest(CheckTestCase):
    """The first failed test answers; the later ones do not run."""

    def test_order_of_the_tests(self):
        config = config_text(entry(1, REQUIRED="name"))
        cases = [
            ("Email=bad&aDoubleCheck=x", REQUIRED_MESSAGE),
            ("name=Ann&Email=bad&aDoubleCheck=x", EMAIL_MESSAGE),
            ("name=Ann&Email=bad&EmailDoubleCheck=other", EMAIL_MESSAGE),
            ("name=Ann&Email=a@b.zz&aDoubleCheck=x", MISMATCH_MESSAGE),
        ]
        for query, message in cases:
            with self.subTest(query=query):
                self.assertRefused(query, message, config)


if __name__ == "__main__":
    main()
