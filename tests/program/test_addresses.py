"""address, email - the address headers and the envelope, as the mail server
receives them.

The template decides the structure: only the commas that the owner wrote
make a list, and only the "<...>" that the owner wrote holds an address.
What a visitor types into a name that the FROM, TO or REPLYTO template
holds stays a name: no second address, no group, no address of its own.
What a visitor types into an address must leave it one address, the
template's own text whole around it, or the message is not sent. The To
header names exactly the recipients of the envelope, in their order. A TO
may name several addresses, each with a RCPT of its own, at most 32.
"""

import email
import email.errors
import email.policy
import re
import urllib.parse

from dovra_harness import (SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site, SmtpServer,
                           config_text, dialogue, error_page, main)

SENDER = b"web@example.org"
RECIPIENT = b"sales@example.org"
VISITOR = b"a@x.org"
TEMPLATES = {"SERVER": "127.0.0.1", "FROM": "&name; <web@example.org>",
             "TO": "Sales for &name; <sales@example.org>", "REPLYTO": "&name; <&Email;>",
             "SUBJECT": "", "BODY": "b"}
# What a message that is not sent leaves on the wire: the greeting's answer alone.
NOT_SENT = b"HELO [127.0.0.1]\r\n"
MIME = (b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        b"Content-Transfer-Encoding: quoted-printable\r\n")

# The names that once split or redirected the headers, and the display
# parts they give now: From and Reply-To, then To.
HOSTILE = [
    ("Smith, John", b'"Smith, John"', b'"Sales for Smith, John"'),
    ("Dr. Who: Time Lord", b'"Dr. Who: Time Lord"', b'"Sales for Dr. Who: Time Lord"'),
    ("Eve <evil@example.net>", b'"Eve <evil@example.net>"',
     b'"Sales for Eve <evil@example.net>"'),
    ('Al "Bo" \\ Cy', b'"Al \\"Bo\\" \\\\ Cy"', b'"Sales for Al \\"Bo\\" \\\\ Cy"'),
    ("J\u00f6rg -> Vertrieb", '"J\u00f6rg -> Vertrieb"'.encode(),
     '"Sales for J\u00f6rg -> Vertrieb"'.encode()),
]
# With CHARSET: names beyond ASCII become encoded words, the others quoted-strings as above.
JOERG = "J\u00f6rg -> Vertrieb"
JOERG_WORDS = (b"=?utf-8?Q?J=C3=B6rg_-=3E_Vertrieb?=", b"=?utf-8?Q?Sales_for_J=C3=B6rg_-=3E_Vertrieb?=")


def config(**keys):
    values = dict(TEMPLATES)
    values.update(keys)
    return config_text(values).encode("utf-8")


def query(**fields):
    return urllib.parse.urlencode(fields)


def headers(display, to_display, mime=b""):
    return (b"From: " + display + b" <" + SENDER + b">\r\n"
            b"To: " + to_display + b" <" + RECIPIENT + b">\r\n"
            b"Reply-To: " + display + b" <" + VISITOR + b">\r\n" + mime)


class AddressTestCase(DovraTestCase):
    def send(self, config_bytes, request, replies=None):
        site = Site(self, config=config_bytes)
        with SmtpServer(self, replies) as server:
            result = site.run(query=request)
        return server, result

    def assertDelivered(self, config_bytes, request, expected, replies=None):
        server, result = self.send(config_bytes, request, replies)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [expected])
        return server.sessions[0]


class HostileNameTest(AddressTestCase):
    def assertOneMailboxEach(self, session, name, to_name, raw=True):
        """A reader finds one mailbox in each header, with the template's address.

        raw: the name goes out in its own octets, which the parser hands on undecoded.
        """
        if raw:
            name, to_name = (text.encode().decode("ascii", "surrogateescape")
                             for text in (name, to_name))
        data = session.split(b"\r\nDATA\r\n", 1)[1]
        message = email.message_from_bytes(data, policy=email.policy.default)
        for header, display, address in [("From", name, "web@example.org"),
                                          ("To", to_name, "sales@example.org"),
                                          ("Reply-To", name, "a@x.org")]:
            (mailbox,) = message[header].addresses
            self.assertEqual((mailbox.display_name, mailbox.addr_spec), (display, address),
                             header)
            # Raw octets beyond ASCII are what a message without CHARSET carries.
            defects = [d for d in message[header].defects
                       if not (raw and isinstance(d, email.errors.UndecodableBytesDefect))]
            self.assertEqual(defects, [], header)

    def test_names_stay_names(self):
        for name, display, to_display in HOSTILE:
            with self.subTest(name=name):
                session = self.assertDelivered(
                    config(), query(name=name, Email="a@x.org"),
                    dialogue(SENDER, RECIPIENT, headers(display, to_display), b"b"))
                self.assertOneMailboxEach(session, name, "Sales for " + name)

    def test_names_stay_names_with_charset(self):
        for name, display, to_display in HOSTILE:
            if name == JOERG:
                display, to_display = JOERG_WORDS
            with self.subTest(name=name):
                session = self.assertDelivered(
                    config(CHARSET="utf-8"), query(name=name, Email="a@x.org"),
                    dialogue(SENDER, RECIPIENT, headers(display, to_display, MIME), b"b"))
                self.assertOneMailboxEach(session, name, "Sales for " + name, raw=False)

    def test_ordinary_names_go_out_as_they_did(self):
        for name in ["Ann Lee", "O'Brien", "Ann-Marie", "", "  Ann  "]:
            with self.subTest(name=name):
                display = name.encode()
                self.assertDelivered(config(), query(name=name, Email="a@x.org"), dialogue(
                    SENDER, RECIPIENT,
                    b"From: " + display + b" <web@example.org>\r\n"
                    b"To: Sales for " + display + b" <sales@example.org>\r\n"
                    b"Reply-To: " + display + b" <a@x.org>\r\n", b"b"))

    def test_owner_quotes_are_kept(self):
        keys = {"FROM": '"Sales, Europe" <web@example.org>', "TO": '"&name;" <sales@example.org>',
                "REPLYTO": ""}
        self.assertDelivered(config(**keys), query(name='Eve" <evil@example.net>'), dialogue(
            SENDER, RECIPIENT,
            b'From: "Sales, Europe" <web@example.org>\r\n'
            b'To: "Eve\\" <evil@example.net>" <sales@example.org>\r\n', b"b"))

    def test_reply_to_that_is_no_single_address_is_left_out(self):
        no_reply_to = dialogue(SENDER, RECIPIENT,
                               b"From: Ann <web@example.org>\r\nTo: Sales for Ann <sales@example.org>\r\n",
                               b"b")
        cases = [
            ("a list without brackets", "&contact;", "Smith, John <j@x.org>"),
            ("a name and an address without brackets", "&contact;", "Ann <a@x.org>"),
            ("a list in the brackets", "&name; <&contact;>", "a@x.org>, b@y.org"),
            ("no address", "&name; <&contact;>", "nobody"),
            ("a blank", "&name; <&contact;>", " "),
        ]
        for title, template, contact in cases:
            with self.subTest(case=title):
                self.assertDelivered(config(REPLYTO=template), query(name="Ann", contact=contact),
                                     no_reply_to)

    def test_reply_to_of_one_address_without_brackets(self):
        self.assertDelivered(config(REPLYTO="&contact;"), query(name="Ann", contact="j.o@x.org"),
                             dialogue(SENDER, RECIPIENT,
                                      b"From: Ann <web@example.org>\r\n"
                                      b"To: Sales for Ann <sales@example.org>\r\n"
                                      b"Reply-To: j.o@x.org\r\n", b"b"))


def addresses(count):
    return [b"r%d@x.y" % n for n in range(1, count + 1)]


class RecipientListTest(AddressTestCase):
    KEYS = {"FROM": "web@example.org", "REPLYTO": "", "BODY": "b"}

    def list_config(self, to):
        return config(TO=to, **self.KEYS)

    def test_lists(self):
        cases = [
            ("one", "a@example.com", [b"a@example.com"], b"a@example.com"),
            ("two", "a@example.com, b@example.com", [b"a@example.com", b"b@example.com"],
             b"a@example.com, b@example.com"),
            ("names from the template", "Sales <sales@x.org>, Boss <boss@x.org>",
             [b"sales@x.org", b"boss@x.org"], b"Sales <sales@x.org>, Boss <boss@x.org>"),
            ("a quoted comma is no separator", '"Smith, J" <j@x.org>,k@x.org',
             [b"j@x.org", b"k@x.org"], b'"Smith, J" <j@x.org>,k@x.org'),
            ("empty parts name nobody", "a@example.com,, b@example.com,",
             [b"a@example.com", b"b@example.com"], b"a@example.com, b@example.com"),
            ("32", ", ".join(a.decode() for a in addresses(32)), addresses(32),
             b", ".join(addresses(32))),
        ]
        for title, to, recipients, header in cases:
            with self.subTest(case=title):
                self.assertDelivered(self.list_config(to), "n=1", dialogue(
                    SENDER, recipients, b"From: web@example.org\r\nTo: " + header + b"\r\n", b"b"))

    def test_a_list_typed_into_a_field_is_no_address(self):
        server, result = self.send(self.list_config("&team;"),
                                   query(team="a@x.org, Bo <b@x.org>"))
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertEqual(server.sessions, [NOT_SENT])

    def test_one_refused_of_two_is_sent(self):
        replies = {"RCPT": [b"550 5.1.1 no such user\r\n", b"250 ok\r\n"]}
        self.assertDelivered(self.list_config("gone@x.org, boss@x.org"), "n=1", dialogue(
            SENDER, [b"gone@x.org", b"boss@x.org"],
            b"From: web@example.org\r\nTo: gone@x.org, boss@x.org\r\n", b"b"), replies)

    def test_all_refused_is_not_sent(self):
        replies = {"RCPT": [b"550 5.1.1 no such user\r\n"]}
        server, result = self.send(self.list_config("a@x.org, b@x.org"), "n=1", replies)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertEqual(server.sessions, [b"HELO [127.0.0.1]\r\nMAIL From: <web@example.org>\r\n"
                                           b"RCPT TO: <a@x.org>\r\nRCPT TO: <b@x.org>\r\n"])

    def test_33_are_not_sent(self):
        for title, to, request in [
                ("written", ", ".join(a.decode() for a in addresses(33)), "n=1"),
                ("filled in", "r1@x.y, &more;",
                 query(more=", ".join(a.decode() for a in addresses(33)[1:])))]:
            with self.subTest(case=title):
                self.assertLessEqual(len(to), 315)
                server, result = self.send(self.list_config(to), request)
                self.assertAnswer(result, error_page(UNSENT_MESSAGE))
                self.assertEqual(server.sessions, [b"HELO [127.0.0.1]\r\n"])


def commands(session):
    """The envelope's lines, up to DATA."""
    return session.split(b"\r\nDATA\r\n", 1)[0].split(b"\r\n")


def envelope(session):
    """The sender that MAIL carried, and the recipients of the RCPT lines in order."""
    lines = commands(session)
    (sender,) = [line[12:-1] for line in lines if line.startswith(b"MAIL From: <")]
    return sender, [line[10:-1] for line in lines if line.startswith(b"RCPT TO: <")]


def read_back(session):
    """The message as a reader's parser (Python's email, policy.default) sees it."""
    return email.message_from_bytes(session.split(b"\r\nDATA\r\n", 1)[1],
                                    policy=email.policy.default)


def header_addresses(message, name):
    return [mailbox.addr_spec.encode() for mailbox in message[name].addresses]


class EnvelopeTestCase(AddressTestCase):
    """Each case of these tests failed on the program whose TO split a field's text."""

    def assertNotSent(self, keys, request):
        server, result = self.send(config(**keys), request)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertEqual(server.sessions, [NOT_SENT])

    def assertEnvelope(self, keys, request, sender, recipients):
        """Sent, with this envelope, and a To (and From) that a reader reads as the envelope."""
        server, result = self.send(config(**keys), request)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        session = server.sessions[0]
        self.assertEqual(envelope(session), (sender, recipients))
        message = read_back(session)
        self.assertEqual(header_addresses(message, "To"), recipients)
        self.assertEqual(header_addresses(message, "From"), [sender])
        for name in ("To", "From"):
            self.assertEqual(message[name].defects, (), name)
        return message


PLAIN = {"FROM": "web@example.org", "REPLYTO": "", "SUBJECT": ""}
# What a visitor may type to make one field two addresses, a group, or an
# address that a reader cuts elsewhere than the envelope.
BENDING = [
    ("a comma", "b@y.org, c@z.org"),
    ("a name and brackets", "Bo <b@y.org>"),
    ("a '>'", "b@y.org>"),
    ("an open '<'", "<b@y.org"),
    ("an open quote", '"b@y.org'),
    ("an open parenthesis", "(b@y.org"),
    ("a trailing backslash", "b@y.org\\"),
    ("a group", "team: b@y.org;"),
    ("a ';'", "b@y.org;c@z.org"),
]


class TemplateDecidesTheCountTest(EnvelopeTestCase):
    def test_a_field_of_32_addresses_is_not_32_recipients(self):
        team = ",".join("a%02d@x.io" % n for n in range(32))
        self.assertNotSent(dict(PLAIN, TO="&to;"), query(to=team))

    def test_the_owners_two_stay_two(self):
        for title, value in BENDING:
            with self.subTest(case=title):
                self.assertNotSent(dict(PLAIN, TO="sales@x.org, &to;"), query(to=value))

    def test_a_field_of_one_address_beside_the_owners(self):
        self.assertEnvelope(dict(PLAIN, TO="sales@x.org, &to;"), query(to="b@y.org"),
                            b"web@example.org", [b"sales@x.org", b"b@y.org"])

    def test_a_whole_placeholder_is_one_address(self):
        for value, address in [("b@y.org", b"b@y.org"), ('"q, b"@y.org', b'"q, b"@y.org'),
                               ("b@[192.0.2.1]", b"b@[192.0.2.1]")]:
            with self.subTest(value=value):
                self.assertEnvelope(dict(PLAIN, TO="&to;"), query(to=value),
                                    b"web@example.org", [address])

    def test_from_names_one_sender(self):
        for title, value in BENDING:
            with self.subTest(case=title):
                self.assertNotSent(dict(PLAIN, FROM="&from;", TO="sales@x.org"),
                                   query(**{"from": value}))


class AddressEndsTest(EnvelopeTestCase):
    def test_a_value_never_moves_the_ends_of_the_templates_address(self):
        cases = [
            ("TO", {"TO": "Sales <sales-&v;@example.org>"}, "x@evil.test>"),
            ("TO, no '>'", {"TO": "Sales <sales-&v;@example.org>"}, "x@evil.test"),
            ("FROM", {"FROM": "&v;@example.org", "TO": "sales@x.org"}, "attacker@evil.test>"),
            ("FROM in the owner's quotes", {"FROM": '"&v;"@example.org', "TO": "sales@x.org"},
             'a"@evil.test'),
        ]
        for title, keys, value in cases:
            with self.subTest(case=title):
                self.assertNotSent(dict(PLAIN, **keys), query(v=value))

    def test_a_value_inside_the_templates_address(self):
        self.assertEnvelope(dict(PLAIN, TO="Sales <sales-&v;@example.org>"), query(v="eu"),
                            b"web@example.org", [b"sales-eu@example.org"])

    def test_blanks_typed_around_an_address_stay_out_of_the_envelope(self):
        self.assertEnvelope(dict(PLAIN, FROM="&sender;", TO="<&to;>"),
                            query(sender="me@example.org ", to=" z@example.org"),
                            b"me@example.org", [b"z@example.org"])

    def test_a_reply_to_with_an_open_quoted_string_is_left_out(self):
        server, result = self.send(config(REPLYTO="&contact;"),
                                   query(name="Ann", contact='"abc\\"@example.org'))
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertNotIn(b"Reply-To", server.sessions[0])
        self.assertIsNone(read_back(server.sessions[0])["Reply-To"])


class LongValueTest(EnvelopeTestCase):
    @staticmethod
    def long_address(length):
        return "a" * (length - 12) + "@example.org"

    def test_a_long_address_leaves_the_owners_whole(self):
        visitor = self.long_address(301)
        self.assertEnvelope(dict(PLAIN, TO="&Email;, boss@example.com, Boss <boss@example.com>"),
                            query(Email=visitor), b"web@example.org",
                            [visitor.encode(), b"boss@example.com", b"boss@example.com"])

    def test_one_too_long_for_its_room_stops_the_message(self):
        for length in (319, 330):
            with self.subTest(length=length):
                self.assertNotSent(dict(PLAIN, TO="&Email;, boss@example.com, "
                                                  "Boss <boss@example.com>"),
                                   query(Email=self.long_address(length)))

    def test_a_long_name_stops_the_message_rather_than_lose_the_owners_text(self):
        self.assertNotSent(dict(PLAIN, TO="&name; of the web site <sales@example.org>"),
                           query(name="n" * 310))


class HeaderNamesTheEnvelopeTest(EnvelopeTestCase):
    def test_what_would_make_the_to_header_read_otherwise_is_not_sent(self):
        for value in ['"a@x.org', "(a@x.org", "<a@x.org", "a@x.org\\", "a@x.org,"]:
            with self.subTest(value=value):
                self.assertNotSent(dict(PLAIN, TO="&to;, boss@example.com"), query(to=value))

    def test_the_to_header_reads_as_the_envelope(self):
        names = ["Smith, John", "Eve <evil@example.net>", '"', "(a", "a\\", "x@y.org, z@w.org",
                 "=?utf-8?q?evil=40x.org?="]
        to = "&name; <a@x.org>, b@x.org, \"&name;\" <c@x.org>, Boss <d@x.org>"
        for charset in ("", "utf-8"):
            for name in names:
                with self.subTest(name=name, charset=charset):
                    message = self.assertEnvelope(
                        dict(PLAIN, TO=to, FROM="&name; <web@example.org>", CHARSET=charset),
                        query(name=name), b"web@example.org",
                        [b"a@x.org", b"b@x.org", b"c@x.org", b"d@x.org"])
                    self.assertEqual(message["To"].addresses[0].display_name, name)
                    self.assertEqual(message["From"].addresses[0].display_name, name)


class EncodedWordNameTest(EnvelopeTestCase):
    def test_a_name_that_looks_encoded_is_not_decoded(self):
        for name in ["=?utf-8?q?evil=40x.org?=", "=?utf-8?q?evil=40x=2Eorg?=",
                     "Ann =?utf-8?b?ZXZpbEB4Lm9yZw==?="]:
            with self.subTest(name=name):
                message = self.assertEnvelope(
                    dict(PLAIN, TO="&name; <sales@example.org>"), query(name=name),
                    b"web@example.org", [b"sales@example.org"])
                self.assertEqual(message["To"].addresses[0].display_name, name)

    def test_the_owners_own_encoded_word_is_left_to_readers(self):
        message = self.assertEnvelope(
            dict(PLAIN, TO="=?utf-8?q?J=C3=B6rg?= <sales@example.org>"), "n=1",
            b"web@example.org", [b"sales@example.org"])
        self.assertEqual(message["To"].addresses[0].display_name, "J\u00f6rg")


if __name__ == "__main__":
    main()
