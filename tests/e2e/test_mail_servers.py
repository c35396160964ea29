"""dovra, the whole program - the program run as a CGI hands its mail to each
mail server that Debian ships, run as Debian configures it and delivering into
a Maildir: Postfix, Exim and OpenSMTPD. Every text a visitor may type must
arrive intact: plain text, paragraphs far longer than a line may be on the
wire, lines that begin with dots, UTF-8.

A line longer than 998 octets may be broken on the way by inserting a line
end and one blank (a continuation line, as Postfix folds it); the text is
intact when it equals the text sent once those inserted breaks are removed,
and no character is cut in two.

    test_mail_servers.py PROGRAM postfix|exim|opensmtpd [unittest options]
"""

import sys
import unittest

import peers
import sample
import unpacked_servers

SERVERS = {"postfix": peers.Postfix, "exim": unpacked_servers.Exim,
           "opensmtpd": unpacked_servers.OpenSmtpd}

# An inserted break as it stands in a Maildir file (LF line ends).
INSERTED_BREAK = b"\n "


def repeated(text, length):
    """text repeated and cut to length characters."""
    return (text * (length // len(text) + 1))[:length]


# The messages typed into the form's text area (CRLF line ends, as browsers
# send them); none has a line that begins with a blank, so that every "\n "
# in a delivered body is an inserted break.
MESSAGES = {
    "plain": sample.MESSAGE,
    "paragraph of 1,200 characters":
        repeated("A visitor writes a long paragraph without pressing Enter. ", 1200),
    "paragraph of 5,000 characters":
        "Before.\r\n" + repeated("Grüße aus Köln, schöne Tage am Fluss und viel Sonne. ", 5000)
        + "\r\nAfter.",
    # No blank at all: a break can only fall between two characters.
    "1,200 characters of UTF-8 without a blank": repeated("äöü€😀", 1200),
    "lines beginning with dots": ".\r\n..\r\n...\r\n.one dot\r\n..two dots\r\n. \r\nend",
    "UTF-8 text": "Grüße aus Köln – 東京 🌸\r\nÄÖÜ äöü ß € «quoted»",
}


def body_of(data):
    return data.split(b"\n\n", 1)[1]


class MailServerTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", cls.program)
        cls.site.write_config(sample.CONFIG)
        cls.mail = peers.start(cls, cls.server(work / "mail"))

    def submit(self, values):
        """Submits values as a POST to config 1; returns the delivered
        message, or fails with what the server logged about the refusal."""
        self.mail.clear_messages()
        log_before = len(self.mail.log())
        run = self.site.run_cgi(body=sample.encode(values))
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.stderr, b"")
        page = run.text()
        if "Location: " + sample.SUCCESS not in page:
            self.fail("%s did not take the message, and the visitor saw:\n%s\n"
                      "The server logged:\n%s" % (self.server.__name__, sample.normalised(page),
                                                  self.mail.log()[log_before:]))
        self.assertIn("Status: 302", page)
        return self.mail.wait_for_messages(1)[0]

    def test_texts_arrive_intact(self):
        for case, message in MESSAGES.items():
            with self.subTest(case=case):
                self.assertNotIn("\n ", message)
                values = sample.fields(message=message)
                data = self.submit(values)
                # Maildir stores LF line ends: a CR left over anywhere means a
                # line end went wrong on the way.
                self.assertNotIn(b"\r", data)
                self.assertEqual(sample.parse_message(data)["Subject"], "Order from Ann Example")
                body = body_of(data)
                expected = sample.expected_body(values).encode("utf-8")
                self.assertEqual(body.replace(INSERTED_BREAK, b""), expected)
                for line in body.split(b"\n"):
                    line.decode("utf-8")  # a character cut in two fails here


def main():
    MailServerTest.program = sample.program_argument()
    if len(sys.argv) < 2 or sys.argv[1] not in SERVERS:
        sys.exit("usage: test_mail_servers.py PROGRAM %s" % "|".join(SERVERS))
    MailServerTest.server = SERVERS[sys.argv.pop(1)]
    unittest.main()


if __name__ == "__main__":
    peers.enter_private_network()
    main()
