"""dovra-check --send: one delivery through the program's SendMail(), with its trace.

Runs in a private network namespace, where the tests' scripted SMTP server
(tests/program/dovra_harness.py) listens on 127.0.0.1:25.
"""

import os
import sys

from checker_cases import CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import X_MAILER, SmtpServer  # noqa: E402

CONFIG = ("SERVER: 127.0.0.1\nFROM: Site <site@example.org>\nTO: owner@example.org\n"
          "SUBJECT: from &name;\nLOG: &name;\nBODY\n&message;\n:BODY\n")
PAGE = ('<form method="post" action="/cgi-bin/dovra">\n'
        '<input type="hidden" name="name" value="Page">\n'
        '<input type="hidden" name="message" value="from the page">\n</form>\n')

TRACE_START = ("Looking up (127.0.0.1) '127.0.0.1'\n"
               "Contacting host 127.0.0.1:25...\n"
               "Connected... Sending mail...\n"
               "From: <site@example.org>\n"
               "To: <owner@example.org>\n")
ENVELOPE = (b"HELO [127.0.0.1]\r\nMAIL From: <site@example.org>\r\n"
            b"RCPT TO: <owner@example.org>\r\n")


class SendTest(CheckerTestCase):
    def site(self):
        directory = self.directory()
        self.write(directory, "cgi-bin/dovradata/config.txt", CONFIG)
        os.makedirs(os.path.join(directory, "cgi-bin", "dovradata", "logs"))
        self.write(directory, "page.html", PAGE)
        return directory

    def assertNoLog(self, directory):
        self.assertEqual(os.listdir(os.path.join(directory, "cgi-bin", "dovradata", "logs")), [])

    def test_the_server_takes_the_message(self):
        directory = self.site()
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", "--field", "name=Ann",
                             "--field", "message=Hello\n.\nbye", cwd=directory)
        self.assertEqual(run.stdout, "sending one message through configuration 1\n"
                                     "the server took the message\n")
        self.assertEqual(run.stderr, TRACE_START + "Disconnected... Mail Sent!\n")
        self.assertEqual(run.status, 0)
        self.assertEqual(server.sessions, [
            ENVELOPE + b"DATA\r\nFrom: Site <site@example.org>\r\nTo: owner@example.org\r\n"
            b"Subject: from Ann\r\n" + X_MAILER + b"Hello\r\n..\r\nbye\r\n\r\n.\r\nQUIT\r\n"])
        self.assertNoLog(directory)

    def test_a_refused_recipient(self):
        directory = self.site()
        with SmtpServer(self, {"RCPT": b"550 5.1.1 No such user\r\n"}) as server:
            run = self.check("cgi-bin/dovradata/config.txt", "--send", "1", cwd=directory)
        self.assertEqual(run.stdout, "sending one message through configuration 1\n"
                                     "the message was not sent: the trace above shows how far "
                                     "it got\n")
        self.assertEqual(run.stderr, TRACE_START +
                         "Invalid response '550 5.1.1 No such user\r\n' not '250 '\n"
                         "RCPT TO failed (550)\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(server.sessions, [ENVELOPE])
        self.assertNoLog(directory)

    def test_fields_from_a_form_and_options(self):
        directory = self.site()
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", "--form", "page.html",
                             "--field", "NAME=Bo", cwd=directory)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b"Subject: from Bo\r\n", server.sessions[0])
        self.assertIn(X_MAILER + b"from the page\r\n\r\n.\r\n", server.sessions[0])

    def test_no_server(self):
        directory = self.site()
        run = self.check("cgi-bin", "--send", "1", cwd=directory)
        self.assertEqual(run.stderr, "Looking up (127.0.0.1) '127.0.0.1'\n"
                                     "Contacting host 127.0.0.1:25...\n")
        self.assertEqual(run.status, 1)


if __name__ == "__main__":
    main()
