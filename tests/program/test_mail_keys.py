"""email, mime - the keys REPLYTO, HONEYPOT and CHARSET: the bytes on the wire,
the answers and the log lines, and a decoding oracle (Python's email package
with policy.default) that reads each CHARSET message back."""

import base64
import email
import email.header
import email.policy
import quopri
import re
import urllib.parse

from dovra_harness import (REQUIRED_MESSAGE, SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site,
                           SmtpServer, config_text, dialogue, error_page, main, redirect)

BASE = {"SERVER": "127.0.0.1", "FROM": "Web Site <web@example.org>",
        "TO": "Sales <sales@example.org>", "SUBJECT": "Order from &name;"}
SENDER = b"web@example.org"
RECIPIENT = b"sales@example.org"
HEAD = b"From: Web Site <web@example.org>\r\nTo: Sales <sales@example.org>\r\n"
MIME = (b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        b"Content-Transfer-Encoding: quoted-printable\r\n")
LOG_TEXT = b"(1) Web Site <web@example.org>->Sales <sales@example.org> [Order from &name;]"


def config(**keys):
    values = dict(BASE)
    values.update(keys)
    return config_text(values).encode("utf-8")


def data_section(session):
    """The message as the server takes it: between DATA and the end of data, unstuffed."""
    data = session.split(b"\r\nDATA\r\n", 1)[1].rsplit(b"\r\n.\r\nQUIT\r\n", 1)[0] + b"\r\n"
    return b"\r\n".join(line[1:] if line.startswith(b".") else line
                        for line in data.split(b"\r\n"))


class KeyTestCase(DovraTestCase):
    def send(self, config_bytes, query=None, post=None):
        site = Site(self, config=config_bytes)
        with SmtpServer(self) as server:
            result = site.run(query=query, post=post)
        return site, server, result

    def assertWire(self, config_bytes, query, headers, body):
        site, server, result = self.send(config_bytes, query=query)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [dialogue(SENDER, RECIPIENT, headers, body)])
        return site, result


class ReplyToTest(KeyTestCase):
    def test_wire(self):
        subject = b"Subject: Order from Ann\r\n"
        cases = [
            ("after To and Subject", {"REPLYTO": "&name; <&Email;>"}, "name=Ann&Email=a@x.org",
             HEAD + subject + b"Reply-To: Ann <a@x.org>\r\n"),
            ("after To without Subject", {"REPLYTO": "&Email;", "SUBJECT": ""}, "Email=a@x.org",
             HEAD + b"Reply-To: a@x.org\r\n"),
            # The name's colon and "@" stay inside the quotes: no group, no second address.
            ("line ends removed", {"REPLYTO": "&name; <&Email;>"},
             "name=Ann%0D%0ABcc:+x@y.zz%0A&Email=a@x.org",
             HEAD + b"Subject: Order from AnnBcc: x@y.zz\r\n"
             b"Reply-To: \"AnnBcc: x@y.zz\" <a@x.org>\r\n"),
            # "&nobody;" is no address: a Reply-To is one mailbox or nothing.
            ("placeholder without a field", {"REPLYTO": "&nobody;"}, "name=Ann",
             HEAD + subject),
            ("empty expansion", {"REPLYTO": "&r;"}, "name=Ann&r=", HEAD + subject),
            ("blank expansion", {"REPLYTO": "&r;"}, "name=Ann&r=+%09+", HEAD + subject),
            ("expansion of line ends only", {"REPLYTO": "&r;"}, "name=Ann&r=%0D%0A",
             HEAD + subject),
            ("empty value", {"REPLYTO": ""}, "name=Ann", HEAD + subject),
        ]
        for title, keys, query, headers in cases:
            with self.subTest(case=title):
                self.assertWire(config(BODY="b", **keys), query, headers, b"b")

    def test_log_and_answer_are_unchanged(self):
        site, result = self.assertWire(config(REPLYTO="&Email;", BODY="x"), "Email=a@x.org",
                                       HEAD + b"Subject: Order from &name;\r\n"
                                       b"Reply-To: a@x.org\r\n", b"x")
        self.assertLogLine(site, result, b"192.0.2.7", LOG_TEXT)


class HoneypotTest(KeyTestCase):
    TRAP = {"HONEYPOT": "website", "REQUIRED": "name,Email", "BODY": "&name;"}

    def test_filled_trap_gets_the_answer_of_a_delivery(self):
        cases = [
            ("result page", {}, "name=Ann&Email=a@x.org&website=http://spam.example",
             error_page(SENT_MESSAGE)),
            ("redirect", {"SUCCESS": "/thanks.html"}, "website=x&name=Ann&Email=a@x.org",
             redirect(b"/thanks.html")),
            ("name without case", {"SUCCESS": "/t"}, "WebSite=x&name=Ann&Email=a@x.org",
             redirect(b"/t")),
            ("before the form checks", {"SUCCESS": "/t"}, "website=x", redirect(b"/t")),
            ("before the e-mail check", {}, "website=x&name=Ann&Email=bad",
             error_page(SENT_MESSAGE)),
            ("a later field of the name", {}, "website=&name=Ann&Email=a@x.org&website=+x",
             error_page(SENT_MESSAGE)),
        ]
        for title, keys, query, answer in cases:
            with self.subTest(case=title):
                site, server, result = self.send(config(**dict(self.TRAP, **keys)), query=query)
                self.assertAnswer(result, answer)
                self.assertEqual(server.sessions, [])  # no connection at all
                self.assertLogLine(site, result, b"192.0.2.7", b"(1) [trap] " + LOG_TEXT[4:])

    def test_trap_needs_no_server(self):
        site = Site(self, config=config(HONEYPOT="website", SUCCESS="/t", LOG="by &name;"))
        result = site.run(query="name=Ann&website=x")  # nothing listens on port 25
        self.assertAnswer(result, redirect(b"/t"))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) [trap] by Ann")

    def test_trap_log_text_keeps_its_length(self):
        site = Site(self, config=config(HONEYPOT="h", LOG="&v;"))
        result = site.run(query="h=1&v=" + "v" * 400)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) [trap] " + b"v" * 318)

    def test_blank_or_absent_trap_changes_nothing(self):
        for title, query in [("absent", "name=Ann&Email=a@x.org"),
                             ("empty", "website=&name=Ann&Email=a@x.org"),
                             ("blanks", "website=+%09+&name=Ann&Email=a@x.org")]:
            with self.subTest(case=title):
                site, result = self.assertWire(config(**self.TRAP), query,
                                               HEAD + b"Subject: Order from Ann\r\n", b"Ann")
                self.assertLogLine(site, result, b"192.0.2.7", LOG_TEXT)
        with self.subTest(case="checks still apply"):
            site, server, result = self.send(config(**self.TRAP), query="website=&name=Ann")
            self.assertAnswer(result, error_page(REQUIRED_MESSAGE))
            self.assertNoLog(site)
            self.assertEqual(server.sessions, [])

    def test_other_entries_have_no_trap(self):
        text = config_text(dict(BASE, HONEYPOT="website"), dict(BASE, BODY="b")).encode()
        site, server, result = self.send(text, query="Config=2&website=x")
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        self.assertLogLine(site, result, b"192.0.2.7", b"(2)" + LOG_TEXT[3:])


class CharsetTest(KeyTestCase):
    def test_wire(self):
        body = "Name: &name;\nText: &text;\n"
        query = "name=J%C3%B6rg&text=a%3Db+%0D%0A.x"
        self.assertWire(
            config(CHARSET="utf-8", SUBJECT="Gr\u00fc\u00dfe von &name;", BODY=body), query,
            HEAD + b"Subject: =?utf-8?B?R3LDvMOfZSB2b24gSsO2cmc=?=\r\n" + MIME,
            b"Name: J=C3=B6rg\r\nText: a=3Db=20\r\n..x\r\n")

    def test_long_lines_get_soft_breaks(self):
        text = "word " * 30 + "=" * 30
        expected = (b"word " * 15 + b"=\r\n" + b"word " * 15 + b"=\r\n" +
                    b"=3D" * 25 + b"=\r\n" + b"=3D" * 5)
        self.assertEqual(max(len(line) for line in expected.split(b"\r\n")), 76)
        self.assertWire(config(CHARSET="utf-8", BODY="&t;", SUBJECT=""),
                        "t=" + urllib.parse.quote(text), HEAD + MIME, expected)

    def test_field_list_is_encoded_too(self):
        self.assertWire(config(CHARSET="ISO-8859-1", SUBJECT=""), "n%FC=%E9t%E9+",
                        HEAD + MIME.replace(b"utf-8", b"ISO-8859-1"), b"n=FC: =E9t=E9=20\r\n")

    def test_value_that_is_no_token_is_passed_over(self):
        for value in ["utf 8", "utf-8;", "\"utf-8\"", "x" * 41, "\u00fctf", "a=b", "(utf-8)"]:
            with self.subTest(charset=value):
                self.assertWire(config(CHARSET=value, BODY="Gr\u00fc\u00dfe &n;"),
                                "n=J%C3%B6rg&name=Ann",
                                HEAD + b"Subject: Order from Ann\r\n",
                                "Gr\u00fc\u00dfe J\u00f6rg".encode())

    def test_display_names_encoded_addresses_kept(self):
        keys = {"CHARSET": "utf-8", "FROM": "&name; <&addr;>",
                "TO": "Verkauf M\u00fcller <m@x.org>", "REPLYTO": "&name; <&addr;>",
                "SUBJECT": "", "BODY": ""}
        site, server, result = self.send(config(**keys), query="name=J%C3%B6rg&addr=j%C3%B6@x.org")
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [dialogue(
            b"j\xc3\xb6@x.org", b"m@x.org",
            b"From: =?utf-8?B?SsO2cmc=?= <j\xc3\xb6@x.org>\r\n"
            b"To: =?utf-8?Q?Verkauf_M=C3=BCller?= <m@x.org>\r\n"
            b"Reply-To: =?utf-8?B?SsO2cmc=?= <j\xc3\xb6@x.org>\r\n" + MIME, b"")])


class CombinedTest(KeyTestCase):
    KEYS = {"REPLYTO": "&name; <&Email;>", "HONEYPOT": "url", "CHARSET": "utf-8",
            "BODY": "&message;", "SUCCESS": "/thanks.html"}

    def test_all_three(self):
        query = "name=Z%C3%B6e&Email=z@x.org&url=&message=%C3%A0+.+b"
        site, server, result = self.send(config(**self.KEYS), query=query)
        self.assertAnswer(result, redirect(b"/thanks.html"))
        self.assertEqual(server.sessions, [dialogue(
            SENDER, RECIPIENT,
            HEAD + b"Subject: =?utf-8?Q?Order_from_Z=C3=B6e?=\r\n"
            b"Reply-To: =?utf-8?Q?Z=C3=B6e?= <z@x.org>\r\n" + MIME, b"=C3=A0 . b")])
        self.assertLogLine(site, result, b"192.0.2.7", LOG_TEXT)

    def test_all_three_with_the_trap_filled(self):
        query = "name=Z%C3%B6e&Email=z@x.org&url=x&message=hi"
        site, server, result = self.send(config(**self.KEYS), query=query)
        self.assertAnswer(result, redirect(b"/thanks.html"))
        self.assertEqual(server.sessions, [])
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) [trap] " + LOG_TEXT[4:])

    def test_reply_to_and_trap_without_charset(self):
        keys = dict(self.KEYS, CHARSET="")
        query = "name=Ann&Email=a@x.org&url=+&message=." + "x" * 1000
        site, server, result = self.send(config(**keys), query=query)
        self.assertAnswer(result, redirect(b"/thanks.html"))
        self.assertEqual(server.sessions, [dialogue(
            SENDER, RECIPIENT,
            HEAD + b"Subject: Order from Ann\r\nReply-To: Ann <a@x.org>\r\n",
            b".." + b"x" * 996 + b"\r\n " + b"x" * 4)])


# Texts as visitors type them: scripts of every kind, text-area paragraphs
# far beyond a line, lines that begin with dots, "=" signs and blanks at the
# ends of lines.
ORACLE_TEXTS = [
    "Gr\u00fc\u00dfe, \u6771\u4eac",
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0645\u0631\u062d\u0628\u0627 "
    "\u05e9\u05dc\u05d5\u05dd \u0928\u092e\u0938\u094d\u0924\u0947 \U0001f600 \u00e9\u00e8",
    ("A paragraph that goes on and on, with \u00e4\u00f6\u00fc here and there. " * 40).strip(),
    "\u6771\u4eac\u90fd" * 400,
    ".\r\n..\r\n.dot\r\n. \r\n.\u00e9",
    "a=b\r\n=\r\n==3D=\r\n=?utf-8?Q?x?=",
    "trailing blanks   \r\ntab\t\r\n \r\n\t\r\nend ",
    "line one\nline two\rline three\r\n\r\n",
    "x" * 75 + "\r\n" + "x" * 76 + "\r\n" + "x" * 77 + "\r\n" + "=" * 26 + "\r\n" + " " * 80,
    "\U0001d11e" * 300,
]


class OracleTest(KeyTestCase):
    def message_for(self, subject, name, message):
        keys = {"CHARSET": "utf-8", "SUBJECT": "&subject;", "REPLYTO": "&name; <&Email;>",
                "BODY": "&message;"}
        post = urllib.parse.urlencode({"subject": subject, "name": name,
                                       "Email": "visitor@example.org", "message": message})
        site, server, result = self.send(config(**keys), post=post)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        data = data_section(server.sessions[0])
        self.assertTrue(all(byte < 128 for byte in data))
        head, body = data.split(b"\r\n\r\n", 1)
        for line in head.split(b"\r\n"):
            self.assertLessEqual(len(line), 77, line)
        for line in body.split(b"\r\n"):
            self.assertLessEqual(len(line), 76, line)
        return (email.message_from_bytes(data, policy=email.policy.default),
                email.message_from_bytes(data, policy=email.policy.compat32))

    def assertWholeCharacters(self, header):
        """Each encoded word holds whole characters: it decodes by itself."""
        for kind, text in re.findall(r"=\?utf-8\?([QB])\?([^?]*)\?=", header):
            if kind == "B":
                base64.b64decode(text).decode("utf-8")
            else:
                quopri.decodestring(text.replace("_", " "), header=True).decode("utf-8")

    def test_decoded_texts_equal_the_submitted_ones(self):
        for number, text in enumerate(ORACLE_TEXTS):
            # Header texts are one line: the program removes line ends from them;
            # they hold at most 318 bytes, and the Reply-To also the address.
            subject = text.replace("\r", "").replace("\n", "")
            while len(subject.encode()) > 318:
                subject = subject[:-1]
            # A display name as a visitor types it: words and single blanks, no
            # brackets or quotes (a phrase's blanks carry no meaning).
            name = " ".join(re.sub(r'["<>]', "", subject[:60]).split()) or "Ann"
            with self.subTest(text=number):
                message, raw = self.message_for(subject, name, text)
                self.assertEqual(message["Subject"], subject)
                self.assertWholeCharacters(raw["Subject"])
                self.assertWholeCharacters(raw["Reply-To"])
                (reply_to,) = message["Reply-To"].addresses
                self.assertEqual(reply_to.addr_spec, "visitor@example.org")
                # Readers join adjacent encoded words (RFC 2047, section 6.2), as
                # email.header does; the address parser of policy.default puts a
                # blank between them, so it judges only names of one word.
                unfolded = raw["Reply-To"].replace("\r\n", "")
                joined = email.header.make_header(email.header.decode_header(unfolded))
                self.assertEqual(str(joined), name + " <visitor@example.org>")
                if raw["Reply-To"].count("=?") <= 1:
                    self.assertEqual(reply_to.display_name, name)
                # Every line end is CRLF on the wire, and the last line of the body
                # ends with the CRLF that begins the end of data.
                body = text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n")
                self.assertEqual(message.get_content(), body + "\r\n")
                self.assertEqual(message.get_content_charset(), "utf-8")


if __name__ == "__main__":
    main()
