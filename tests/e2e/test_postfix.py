"""dovra, the whole program - the program run as a CGI hands its mail to a
real, private Postfix, which delivers it into a Maildir: plainly, with HELO
required, and behind postscreen's greeting pause.

    test_postfix.py PROGRAM [unittest options]
"""

import re
import time
import unittest

import peers
import sample

PROGRAM = None


class PostfixDelivery:
    """The checks that every Postfix set-up must pass; the subclasses set it up."""

    settings = {}
    postscreen = False

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", PROGRAM)
        cls.site.write_config(sample.CONFIG)
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix", cls.settings, cls.postscreen))

    def deliver(self, **request):
        """Runs the program with the request (see Site.run_cgi); returns the
        page it wrote and the delivered message's bytes."""
        self.mail.clear_messages()
        run = self.site.run_cgi(**request)
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.stderr, b"")
        return run.text(), self.mail.wait_for_messages(1)[0]

    def submit(self, values):
        """A POST submission to config 1, which redirects; returns the
        delivered message's bytes."""
        page, data = self.deliver(body=sample.encode(values))
        self.assertIn("Status: 302", page)
        self.assertIn("Location: " + sample.SUCCESS, page)
        return data

    def test_dialogue_is_complete(self):
        log_before = len(self.mail.log())
        self.submit(sample.fields(name="Ann Dialogue"))
        self.mail.wait_for_log("helo=1 mail=1 rcpt=1 data=1 quit=1 commands=5", since=log_before)

    def test_delivered_message_is_as_configured(self):
        values = sample.fields()
        data = self.submit(values)
        # Maildir stores LF line ends: a CR left over anywhere means a line end
        # went wrong on the way.
        self.assertNotIn(b"\r", data)
        message = sample.parse_message(data)
        self.assertEqual(message["From"], "Dovra Website <website@example.test>")
        self.assertEqual(message["To"], "Sales Desk <sales@example.test>")
        self.assertEqual(message["Subject"], "Order from Ann Example")
        self.assertEqual(message["X-Mailer"], sample.X_MAILER)
        self.assertEqual(message["Return-Path"], "<website@example.test>")
        self.assertEqual(message["Delivered-To"], "sales@example.test")
        self.assertEqual(message.get_payload(), sample.expected_body(values))

    def test_second_configuration(self):
        page, data = self.deliver(query="Config=2&text=hello")
        self.assertIn(sample.page("Message sent successfully"), sample.normalised(page))
        message = sample.parse_message(data)
        self.assertEqual(message["From"], "website@example.test")
        self.assertEqual(message["To"], "support@example.test")
        self.assertEqual(message["Subject"], "Question")
        self.assertEqual(message["X-Mailer"], sample.X_MAILER)


class PlainPostfix(PostfixDelivery, unittest.TestCase):
    def test_server_given_by_host_name(self):
        """SERVER may name the host instead of giving its address: the
        statically linked program looks localhost up in /etc/hosts itself."""
        named = peers.Site(peers.make_work_dir(self) / "site", PROGRAM)
        named.write_config(sample.CONFIG.replace("SERVER: 127.0.0.1", "SERVER: localhost"))
        self.mail.clear_messages()
        run = named.run_cgi(body=sample.encode(sample.fields(name="Ann Localhost")))
        self.assertEqual(run.status, 1, run.stderr)
        self.assertIn("Location: " + sample.SUCCESS, run.text())
        message = sample.parse_message(self.mail.wait_for_messages(1)[0])
        self.assertEqual(message["Subject"], "Order from Ann Localhost")


class PostfixRequiringHelo(PostfixDelivery, unittest.TestCase):
    settings = {"smtpd_helo_required": "yes"}


class PostfixBehindPostscreen(PostfixDelivery, unittest.TestCase):
    """postscreen greets with "220-" and waits; only a client that stays quiet
    meanwhile is handed to smtpd, whose "220 " ends the greeting. The greeting
    thus arrives in two pieces a second apart."""

    postscreen = True
    settings = {
        "postscreen_access_list": "",
        "postscreen_dnsbl_sites": "",
        "postscreen_greet_action": "enforce",
        "postscreen_greet_wait": "1s",
        # postscreen remembers a client that passed for this long (1s is the
        # least, counted in whole seconds); each submission waits it out, so
        # that it faces the pause.
        "postscreen_greet_ttl": "1s",
    }
    memory_seconds = 2.1

    def deliver(self, **request):
        time.sleep(self.memory_seconds)
        started = time.monotonic()
        page, data = super().deliver(**request)
        self.assertGreaterEqual(time.monotonic() - started, 1.0, "no greeting pause")
        verdicts = re.findall(r"postscreen\[\d+\]: (PASS \w+|PREGREET)", self.mail.log())
        self.assertTrue(verdicts[-1].startswith("PASS"), self.mail.log())
        return page, data


if __name__ == "__main__":
    peers.enter_private_network()
    PROGRAM = sample.program_argument()
    unittest.main()
