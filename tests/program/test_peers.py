"""email, socket - mail servers that flood, trickle, stay silent or answer with
a bare code.

Run against the test copy of the program whose sockets wait 3 s and whose
greeting waits 1 s: a reply gets one such wait as a whole and at most 64 KiB,
and either bound ends the dialogue as a failed read, after the log line, with
the closing steps.
"""

import time

from dovra_harness import (SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site, SmtpServer,
                           config_text, dialogue, error_page, main)

# The receive time-out of the test copy of the program, and its wait for the
# greeting (the program's 15 and 5 minutes), in seconds.
TIMEOUT = 3.0
GREETING = 1.0

ORDER = {"SERVER": "127.0.0.1", "FROM": "website", "TO": "sales", "SUBJECT": "Order"}
LOGGED = b"(1) website->sales [Order]"


def flood(line):
    """Sends line after line, as fast as the client takes them, until it goes."""
    def talk(connection):
        while True:
            connection.sendall(line * 1000)
    return talk


def silent(connection):
    """Says nothing, and takes what the client sends until it goes."""
    while connection.recv(65536):
        pass


def trickle(line, pause=0.1):
    """Sends one line per pause, for ever, until the client goes."""
    def talk(connection):
        while True:
            connection.sendall(line)
            time.sleep(pause)
    return talk


class HostilePeerTest(DovraTestCase):
    def test_a_reply_that_never_ends_fails_the_read(self):
        helo_mail = b"HELO [127.0.0.1]\r\nMAIL From: <website>\r\n"
        cases = [
            # stage, its talk, what the client said, the shortest and longest run in seconds
            ("greeting", flood(b"220-x\r\n"), b"", 0, TIMEOUT * 0.8),
            ("MAIL", flood(b"250-x\r\n"), helo_mail, 0, TIMEOUT * 0.8),
            ("greeting", trickle(b"220-wait\r\n"), b"", GREETING * 0.9, TIMEOUT * 0.8),
            ("MAIL", trickle(b"250-wait\r\n"), helo_mail, TIMEOUT * 0.9, TIMEOUT + 5),
        ]
        for stage, talk, said, shortest, longest in cases:
            with self.subTest(stage=stage, talk=talk.__qualname__):
                site = Site(self, config=config_text(ORDER))
                with SmtpServer(self, {stage: talk}) as server:
                    result = site.run(query="a=1")
                self.assertAnswer(result, error_page(UNSENT_MESSAGE))
                self.assertLogLine(site, result, b"192.0.2.7", LOGGED)
                # Nothing more is said after the failed read; the session has ended.
                self.assertEqual(server.sessions, [said])
                took = result.ended - result.started
                self.assertGreaterEqual(took, shortest)
                self.assertLess(took, longest)

    def test_the_greeting_has_a_shorter_wait_than_the_other_replies(self):
        helo_mail = b"HELO [127.0.0.1]\r\nMAIL From: <website>\r\n"
        cases = [
            # stage that stays silent, what the client said, the shortest and longest run
            ("greeting", b"", GREETING * 0.9, TIMEOUT * 0.8),
            ("MAIL", helo_mail, TIMEOUT * 0.9, TIMEOUT + 5),
            ("END", None, TIMEOUT * 0.9, TIMEOUT + 5),
        ]
        for stage, said, shortest, longest in cases:
            with self.subTest(stage=stage):
                site = Site(self, config=config_text(ORDER))
                with SmtpServer(self, {stage: silent}) as server:
                    result = site.run(query="a=1")
                self.assertAnswer(result, error_page(UNSENT_MESSAGE))
                self.assertLogLine(site, result, b"192.0.2.7", LOGGED)
                if said is None:
                    self.assertTrue(server.sessions[0].endswith(b"\r\n.\r\n"), server.sessions)
                else:
                    self.assertEqual(server.sessions, [said])
                took = result.ended - result.started
                self.assertGreaterEqual(took, shortest)
                self.assertLess(took, longest)

    def test_bare_reply_codes_are_accepted(self):
        bare = {"greeting": b"220\r\n", "HELO": b"250\r\n", "MAIL": b"250\r\n",
                "RCPT": b"250\n", "DATA": b"354\r\n", "END": b"250\r\n", "QUIT": b"221\r\n"}
        site = Site(self, config=config_text(dict(ORDER, BODY="Hello")))
        with SmtpServer(self, bare) as server:
            result = site.run(query="a=1")
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [dialogue(
            b"website", b"sales", b"From: website\r\nTo: sales\r\nSubject: Order\r\n",
            b"Hello")])


if __name__ == "__main__":
    main()
