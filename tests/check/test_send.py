"""test-send - dovra-check --send: one delivery through the program's
SendMail(), with its trace.

Runs in a private network namespace, where the tests' scripted SMTP server
(tests/program/dovra_harness.py) listens on 127.0.0.1:25.
"""

import os
import sys

from checker_cases import BOM_WARNING, CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import X_MAILER, SmtpServer  # noqa: E402

CONFIG = ("SERVER: 127.0.0.1\nFROM: Site <site@example.org>\nTO: owner@example.org\n"
          "SUBJECT: from &name;\nLOG: &name;\nBODY\n&message;\n:BODY\n")
PAGE = ('<form method="post" action="/cgi-bin/dovra">\n'
        '<input type="hidden" name="name" value="Page">\n'
        '<input type="hidden" name="message" value="from the page">\n</form>\n')

BANNER = "TeskCore v0.31\n"  # the runtime's first line, when it traces in full
TRACE_START = ("Looking up (127.0.0.1) '127.0.0.1'\n"
               "Contacting host 127.0.0.1:25...\n"
               "Connected... Sending mail...\n")
ENVELOPE = (b"HELO [127.0.0.1]\r\nMAIL From: <site@example.org>\r\n"
            b"RCPT TO: <owner@example.org>\r\n")
# The dialogue up to the refused recipient, as the scripted server's default replies give it.
UP_TO_RCPT = (TRACE_START +
              "< 220 mail.test ready\n"
              "> HELO [127.0.0.1]\n"
              "< 250 mail.test\n"
              "From: <site@example.org>\n"
              "> MAIL From: <site@example.org>\n"
              "< 250 sender ok\n"
              "To: <owner@example.org>\n"
              "> RCPT TO: <owner@example.org>\n")
SENDING = "sending one message through configuration 1\n"
NOT_SENT = "the message was not sent: the trace above shows how far it got\n"
# The message without any field: the placeholders stay as written.
MESSAGE_WITHOUT_FIELDS = (b"From: Site <site@example.org>\r\nTo: owner@example.org\r\n"
                          b"Subject: from &name;\r\n" + X_MAILER + b"&message;\r\n")
# Exim's refusal of a line longer than SMTP allows, as its end-of-data reply.
EXIM_LINE_LENGTH = "550 maximum allowed line length is 998 octets, got 1200"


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
        replies = {"greeting": b"220-mail.test ready\r\n220 no HELO needed\r\n",
                   "HELO": b"250-mail.test\r\n250-SIZE 1000\r\n250 HELP\r\n"}
        with SmtpServer(self, replies) as server:
            run = self.check("cgi-bin", "--send", "1", "--field", "name=Ann",
                             "--field", "message=Hello\n.\nbye", cwd=directory)
        message = (b"From: Site <site@example.org>\r\nTo: owner@example.org\r\n"
                   b"Subject: from Ann\r\n" + X_MAILER + b"Hello\r\n..\r\nbye\r\n")
        # The trace and the checker's own lines in one stream, in the order they happened.
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.stdout, "sending one message through configuration 1\n" +
                         BANNER + TRACE_START +
                         "< 220-mail.test ready\n"
                         "< 220 no HELO needed\n"
                         "> HELO [127.0.0.1]\n"
                         "< 250-mail.test\n"
                         "< 250-SIZE 1000\n"
                         "< 250 HELP\n"
                         "From: <site@example.org>\n"
                         "> MAIL From: <site@example.org>\n"
                         "< 250 sender ok\n"
                         "To: <owner@example.org>\n"
                         "> RCPT TO: <owner@example.org>\n"
                         "< 250 recipient ok\n"
                         "> DATA\n"
                         "< 354 go ahead\n"
                         "> (message of %d bytes)\n"
                         "> .\n"
                         "< 250 queued\n"
                         "> QUIT\n"
                         "< 221 bye\n"
                         "Disconnected... Mail Sent!\n" % len(message) +
                         "the server took the message\n")
        self.assertEqual(run.status, 0)
        self.assertEqual(server.sessions, [ENVELOPE + b"DATA\r\n" + message +
                                           b"\r\n.\r\nQUIT\r\n"])
        self.assertNoLog(directory)

    def test_a_refusal_shows_the_servers_reply_as_the_reason(self):
        # (case, the scripted replies, the trace after the banner, what the client said)
        cases = [
            ("recipient refused", {"RCPT": b"550 5.1.1 No such user\r\n"},
             UP_TO_RCPT +
             "< 550 5.1.1 No such user\n"
             "Invalid response '550 5.1.1 No such user\r\n' not '250 '\n"
             "RCPT TO failed (550)\n", ENVELOPE),
            ("recipient refused in two lines",
             {"RCPT": b"550-5.1.1 No such user here\r\n550 5.1.1 Ask the site owner\r\n"},
             UP_TO_RCPT +
             "< 550-5.1.1 No such user here\n"
             "< 550 5.1.1 Ask the site owner\n"
             "Invalid response '550 5.1.1 Ask the site owner\r\n' not '250 '\n"
             "RCPT TO failed (550)\n", ENVELOPE),
            ("a long line refused at the end of data",
             {"END": EXIM_LINE_LENGTH.encode() + b"\r\n"},
             UP_TO_RCPT +
             "< 250 recipient ok\n"
             "> DATA\n"
             "< 354 go ahead\n"
             "> (message of %d bytes)\n" % len(MESSAGE_WITHOUT_FIELDS) +
             "> .\n"
             "< " + EXIM_LINE_LENGTH + "\n"
             "Invalid DATA complete '" + EXIM_LINE_LENGTH + "\r\n'\n",
             ENVELOPE + b"DATA\r\n" + MESSAGE_WITHOUT_FIELDS + b"\r\n.\r\n"),
        ]
        for name, replies, trace, said in cases:
            with self.subTest(case=name):
                directory = self.site()
                with SmtpServer(self, replies) as server:
                    run = self.check("cgi-bin/dovradata/config.txt", "--send", "1",
                                     cwd=directory)
                self.assertEqual(run.stdout, SENDING + BANNER + trace + NOT_SENT)
                self.assertEqual(run.stderr, "")
                self.assertEqual(run.status, 1)
                self.assertEqual(server.sessions, [said])
                self.assertNoLog(directory)

    def test_an_address_that_a_field_would_bend_is_not_sent_and_says_why(self):
        directory = self.site()
        self.write(directory, "cgi-bin/dovradata/config.txt",
                   CONFIG.replace("TO: owner@example.org", "TO: owner@example.org, &to;"))
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", "--field", "to=a@x.org, b@y.org",
                             cwd=directory)
        # After the file's findings (the warning about a TO from a field).
        self.assertEqual(run.stdout[run.stdout.find(SENDING):], SENDING + BANNER + TRACE_START +
                         "< 220 mail.test ready\n"
                         "> HELO [127.0.0.1]\n"
                         "< 250 mail.test\n"
                         "TO: 'a@x.org, b@y.org' is no single address: not sent\n" + NOT_SENT)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 1)
        self.assertEqual(server.sessions, [b"HELO [127.0.0.1]\r\n"])

    def test_fields_from_a_form_and_options(self):
        directory = self.site()
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", "--form", "page.html",
                             "--field", "NAME=Bo", cwd=directory)
        self.assertEqual(run.status, 0, run.stdout)
        self.assertIn(b"Subject: from Bo\r\n", server.sessions[0])
        self.assertIn(X_MAILER + b"from the page\r\n\r\n.\r\n", server.sessions[0])

    def test_no_server(self):
        directory = self.site()
        run = self.check("cgi-bin", "--send", "1", cwd=directory)
        self.assertEqual(run.stdout, SENDING + BANNER +
                         "Looking up (127.0.0.1) '127.0.0.1'\n"
                         "Contacting host 127.0.0.1:25...\n"
                         "the message was not sent: the connection failed: Connection refused\n")
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 1)

    def test_the_files_findings_come_first_and_count(self):
        directory = self.site()
        self.write(directory, "cgi-bin/dovradata/config.txt", "\xef\xbb\xbf" + CONFIG)
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", cwd=directory)
        self.assertEqual(run.lines[:3], [
            "cgi-bin/dovradata/config.txt:" + BOM_WARNING,
            "0 errors, 1 warning",
            "sending one message through configuration 1"])
        self.assertEqual(run.lines[-1], "the server took the message")
        self.assertEqual(len(server.sessions), 1)
        self.assertEqual(run.status, 1)

    def two_forms(self):
        directory = self.directory()
        self.write(directory, "cgi-bin/dovradata/config.txt",
                   "CONFIGCOUNT: 3\n" + CONFIG + "CONFIG: 2\n" + CONFIG + "CONFIG: 3\n" + CONFIG)
        self.write(directory, "page.html", PAGE.replace(
            '<input type="hidden" name="message" value="from the page">',
            '<input type="hidden" name="message" value="form one">') + PAGE.replace(
            '<input type="hidden" name="message" value="from the page">',
            '<input type="hidden" name="message" value="form two">\n'
            '<input type="hidden" name="Config" value="2">'))
        return directory

    def test_the_form_that_chooses_the_configuration(self):
        directory = self.two_forms()
        for number, line, text in ((1, 1, b"form one"), (2, 5, b"form two")):
            with self.subTest(number=number):
                with SmtpServer(self) as server:
                    run = self.check("cgi-bin", "--send", str(number), "--form", "page.html",
                                     cwd=directory)
                self.assertEqual(run.lines[:2], [
                    "the form at page.html:%d chooses configuration %d: its fields are sent"
                    % (line, number),
                    "sending one message through configuration %d" % number])
                self.assertIn(X_MAILER + text + b"\r\n", server.sessions[0])
                self.assertEqual(run.status, 0)

    def test_no_form_chooses_the_configuration(self):
        directory = self.two_forms()
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "3", "--form", "page.html", cwd=directory)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.stderr, "dovra-check: no form in page.html chooses configuration 3; "
                                     "its forms for the program: line 1 (configuration 1), "
                                     "line 5 (configuration 2)\n")
        self.assertEqual(run.status, 2)
        self.assertEqual(server.sessions, [])

    def test_fields_that_the_program_would_refuse(self):
        directory = self.site()
        self.write(directory, "cgi-bin/dovradata/config.txt",
                   CONFIG + "REQUIRED: name,Email,phone\n")
        self.write(directory, "page.html", PAGE.replace(
            '<input type="hidden" name="name" value="Page">',
            '<input name="name">\n<input type="email" name="Email">'))
        refusals = [
            ([], "All required fields must be filled in!", "empty fields: name Email phone"),
            (["--field", "name=Ann", "--field", "phone=1"],
             "All required fields must be filled in!", "empty fields: Email"),
            (["--field", "name=Ann", "--field", "phone=1", "--field", "Email=ann"],
             "The Email specified is invalid, please doublecheck it and try again.", None),
        ]
        for fields, answer, empty in refusals:
            with self.subTest(fields=fields):
                with SmtpServer(self) as server:
                    run = self.check("cgi-bin", "--send", "1", "--form", "page.html", *fields,
                                     cwd=directory)
                self.assertEqual(run.lines, [
                    "the form at page.html:1 chooses configuration 1: its fields are sent",
                    'the program refuses these fields with "%s", so nothing is sent' % answer] +
                    ([empty] if empty else []) + ["--field NAME=VALUE fills in a field"])
                self.assertEqual(run.status, 1)
                self.assertEqual(server.sessions, [])
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", "--send", "1", "--form", "page.html", "--field",
                             "name=Ann", "--field", "phone=1", "--field", "Email=ann@b.cc",
                             cwd=directory)
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual(len(server.sessions), 1)


if __name__ == "__main__":
    main()
