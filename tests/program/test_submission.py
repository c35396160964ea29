"""smtp-submit, email - submission to a provider: the keys PORT, TLS, USER and
PASSWORD, and the bytes the program says, in the clear and inside TLS, to a
scripted provider whose certificates the test makes (provider.py).

Runs in private network and mount namespaces (unshare -n -m); under Wine
(DOVRA_ON_WINE=1) it makes its own mount namespace and wineserver (see
provider.trust_test_ca()).
"""

import base64
import os
import email.utils
import re
import time
import unittest

import dovra_harness
import provider
from dovra_harness import (SENT_MESSAGE, UNSENT_MESSAGE, X_MAILER, DovraTestCase, Site,
                           SmtpServer, config_text, error_page, main)

SUBMISSION = 587
IMPLICIT = 465
SENDER = b"web@example.org"
RECIPIENT = b"sales@example.org"
USER = "web@example.org"
PASSWORD = "s3cret pass\u00e9"  # a blank and a byte above 127: both go as they are
EHLO = b"EHLO [127.0.0.1]\r\n"
HEAD = b"From: Web Site <web@example.org>\r\nTo: Sales <sales@example.org>\r\n"
CERTIFICATES = None
# The copy of the program whose sockets wait 3 s (tests/program/short-waits.cpp), if given.
SHORT_WAITS = os.environ.get("DOVRA_SHORT_WAITS")


def entry(**keys):
    values = {"SERVER": provider.NAME, "FROM": "Web Site <web@example.org>",
              "TO": "Sales <sales@example.org>", "PORT": str(SUBMISSION), "TLS": "starttls",
              "USER": USER, "PASSWORD": PASSWORD, "BODY": "Hello &name;"}
    values.update(keys)
    return config_text({k: v for k, v in values.items() if v is not None}).encode("utf-8")


def plain_login(user=USER, password=PASSWORD):
    token = base64.b64encode(b"\0" + user.encode("utf-8") + b"\0" + password.encode("utf-8"))
    return b"AUTH PLAIN " + token + b"\r\n"


def login_lines(user=USER, password=PASSWORD):
    return (b"AUTH LOGIN\r\n" + base64.b64encode(user.encode("utf-8")) + b"\r\n" +
            base64.b64encode(password.encode("utf-8")) + b"\r\n")


def envelope_and_message(body=b"Hello Ann"):
    """What follows the login: the envelope, the message (Date and
    Message-ID first, matched by DATE_AND_ID) and QUIT."""
    return (b"MAIL From: <" + SENDER + b">\r\nRCPT TO: <" + RECIPIENT + b">\r\nDATA\r\n" +
            b"%DATE-AND-ID%" + HEAD + X_MAILER + body + b"\r\n.\r\nQUIT\r\n")


# Where the certificate is refused: Mbed TLS checks it during the handshake and
# aborts it; the Windows program checks it once SChannel's handshake is done,
# and then says nothing more.
REFUSED_HANDSHAKE = b"<TLS>" if dovra_harness.ON_WINE else b"<TLS failed>"

DATE_AND_ID = re.compile(rb"Date: (?P<date>[^\r\n]+)\r\nMessage-ID: (?P<id><[^\r\n]+>)\r\n")


class SubmissionTestCase(DovraTestCase):
    def send(self, config_bytes, chain=provider.GOOD, port=SUBMISSION, implicit=False,
             query="name=Ann", program=None, **options):
        site = Site(self, config=config_bytes, program=program)
        with provider.Provider(self, port, CERTIFICATES, CERTIFICATES.chain(chain, *(
                () if chain in (provider.ROGUE_ALONE,) else
                ("rogue-ca",) if chain == provider.ROGUE else ())),
                implicit=implicit, **options) as server:
            result = site.run(query=query)
        return site, server, result

    def assertSession(self, session, expected):
        """Compares a session with expected, whose %DATE-AND-ID% stands for
        the two lines; returns their match."""
        found = DATE_AND_ID.search(session)
        if b"%DATE-AND-ID%" in expected:
            self.assertIsNotNone(found, session)
            session = session[:found.start()] + b"%DATE-AND-ID%" + session[found.end():]
        self.assertEqual(session, expected)
        return found

    def assertRefused(self, result, site):
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        # The submission was accepted and logged before the mail failed, as with any server.
        self.assertEqual(len(site.log_files()), 1)


class DeliveredTest(SubmissionTestCase):
    def test_starttls_then_login(self):
        cases = [
            ("AUTH PLAIN where offered", (b"AUTH PLAIN LOGIN",), plain_login()),
            ("AUTH LOGIN where only that is offered", (b"AUTH LOGIN",), login_lines()),
            ("the old AUTH= form", (b"AUTH=LOGIN",), login_lines()),
            ("mechanisms in lower case", (b"auth login plain",), plain_login()),
            ("PLAIN on a later AUTH line", (b"AUTH LOGIN", b"AUTH PLAIN"), plain_login()),
        ]
        for title, after, login in cases:
            with self.subTest(case=title):
                site, server, result = self.send(entry(), after=after)
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                self.assertEqual(len(server.sessions), 1)
                self.assertSession(server.sessions[0], EHLO + b"STARTTLS\r\n<TLS>" + EHLO +
                                   login + envelope_and_message())

    def test_implicit_tls(self):
        site, server, result = self.send(entry(PORT=str(IMPLICIT), TLS="Implicit"),
                                         port=IMPLICIT, implicit=True, after=(b"AUTH PLAIN",))
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertSession(server.sessions[0], b"<TLS>" + EHLO + plain_login() +
                           envelope_and_message())

    def test_the_port_that_tls_asks_for(self):
        """Without PORT, TLS: implicit goes to 465 and TLS: starttls to 587."""
        cases = [
            ("implicit", IMPLICIT, True, b"<TLS>" + EHLO + plain_login()),
            ("starttls", SUBMISSION, False, EHLO + b"STARTTLS\r\n<TLS>" + EHLO + plain_login()),
        ]
        for tls, port, implicit, start in cases:
            with self.subTest(tls=tls):
                site, server, result = self.send(entry(PORT=None, TLS=tls), port=port,
                                                 implicit=implicit, after=(b"AUTH PLAIN",))
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                self.assertSession(server.sessions[0], start + envelope_and_message())

    def test_tls_without_login(self):
        site, server, result = self.send(entry(USER=None, PASSWORD=None, TLS="STARTTLS"))
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertSession(server.sessions[0], EHLO + b"STARTTLS\r\n<TLS>" + EHLO +
                           envelope_and_message())

    def test_longest_login(self):
        # A line holds at most 319 characters, "USER: " and "PASSWORD: " included.
        user, password = "u" * 313, "p" * 309
        site, server, result = self.send(entry(USER=user, PASSWORD=password))
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertIn(EHLO + plain_login(user, password) + b"MAIL", server.sessions[0])

    def test_date_and_message_id(self):
        site = Site(self, config=entry())
        ids = []
        with provider.Provider(self, SUBMISSION, CERTIFICATES,
                               CERTIFICATES.chain(provider.GOOD)) as server:
            for _ in range(2):
                before = time.time()
                result = site.run(query="name=Ann")
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                after = time.time()
                # The stand-in keeps a session once it has ended, which may be after the exit.
                server.wait()
                found = DATE_AND_ID.search(server.sessions[-1]) if server.sessions else None
                self.assertIsNotNone(found, server.sessions)
                date = found.group("date").decode()
                # Local time of the run's zone, nine hours east, with its offset.
                self.assertRegex(date, r"^[A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} "
                                       r"\d\d:\d\d:\d\d \+0900$")
                stamp = email.utils.parsedate_to_datetime(date).timestamp()
                self.assertGreaterEqual(stamp, int(before))
                self.assertLessEqual(stamp, after + 1)
                self.assertRegex(found.group("id").decode(), r"^<[0-9.]+@example\.org>$")
                ids.append(found.group("id"))
        self.assertNotEqual(ids[0], ids[1])

    def test_message_id_domain_falls_back_to_the_server(self):
        cases = [
            ("FROM without a domain", {"FROM": "website"}, provider.NAME.encode()),
            ("FROM's domain from a field", {"FROM": "&from;"}, b"example.net"),
            ("a field's text that is no domain", {"FROM": "x@&from;"}, provider.NAME.encode()),
        ]
        for title, keys, domain in cases:
            with self.subTest(case=title):
                query = "name=Ann&from=" + ("a@example.net" if "&from;" == keys["FROM"] else
                                            "a%20b%3E%0D%0Ac")
                site, server, result = self.send(entry(**keys), query=query)
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                found = DATE_AND_ID.search(server.sessions[0])
                self.assertTrue(found.group("id").endswith(b"@" + domain + b">"), found.group())

    def test_without_keys_the_dialogue_is_as_before(self):
        """No PORT, TLS or USER: HELO on port 25 and no Date or Message-ID."""
        site = Site(self, config=entry(SERVER="127.0.0.1", PORT=None, TLS=None, USER=None,
                                       PASSWORD=None))
        with SmtpServer(self) as server:
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [dovra_harness.dialogue(
            SENDER, RECIPIENT, HEAD, b"Hello Ann")])


@unittest.skipUnless(SHORT_WAITS, "needs the copy of the program that waits 3 s")
class StalledTest(SubmissionTestCase):
    """The waits over TLS are bounded as the plain ones: the copy of the
    program whose sockets wait 3 s gives up on a silent provider in time."""

    def test_a_silent_provider_is_given_up(self):
        cases = [
            ("no handshake after STARTTLS", "handshake", EHLO + b"STARTTLS\r\n<stalled>"),
            ("no answer to the login", "AUTH",
             EHLO + b"STARTTLS\r\n<TLS>" + EHLO + plain_login() + b"<stalled>"),
        ]
        for title, stall, expected in cases:
            with self.subTest(case=title):
                started = time.monotonic()
                site, server, result = self.send(entry(), stall=stall, program=SHORT_WAITS)
                self.assertLess(time.monotonic() - started, 20)
                self.assertRefused(result, site)
                self.assertEqual(server.sessions, [expected])


# The certificates of the name and strength cases: (case, make_server()'s
# options, SERVER, taken). Each comes from the trusted CA with its EC key
# unless "ca" names another; CN is NAME and the subjectAltName DNS:NAME unless
# the options say otherwise.
WILDCARD = {"name": "*.provider.test"}
ADDRESS = "127.0.0.1"
CERTIFICATE_CASES = [
    ("a wildcard for one label", WILDCARD, provider.NAME, True),
    ("an iPAddress entry for an address", {"name": ADDRESS, "alt_names": "IP:" + ADDRESS},
     ADDRESS, True),
    ("the name in CN alone", {"alt_names": ""}, provider.NAME, False),
    ("the name in CN, another in subjectAltName", {"alt_names": "DNS:" + provider.OTHER_NAME},
     provider.NAME, False),
    ("the name as a URI entry", {"alt_names": "URI:" + provider.NAME}, provider.NAME, False),
    ("a wildcard directly under a top-level name", {"name": "*.test"}, "mail.test", False),
    ("a wildcard for two labels", WILDCARD, "a.b.provider.test", False),
    ("a wildcard for no label", WILDCARD, "provider.test", False),
    ("an address as a dNSName", {"name": ADDRESS}, ADDRESS, False),
    ("an address in CN alone", {"name": ADDRESS, "alt_names": ""}, ADDRESS, False),
    ("another address", {"alt_names": "IP:127.0.0.2"}, ADDRESS, False),
    ("signed with SHA-256 and RSA, an RSA key of 2048 bits",
     {"ca": provider.RSA_CA, "key": provider.RSA_KEY}, provider.NAME, True),
    ("signed with SHA-1 and RSA", {"ca": provider.RSA_CA, "digest": "sha1"}, provider.NAME, False),
    ("signed with SHA-1 and ECDSA", {"digest": "sha1"}, provider.NAME, False),
    ("an RSA key of 1024 bits", {"key": provider.RSA_1024}, provider.NAME, False),
]


class CertificateNameTest(SubmissionTestCase):
    def test_names_and_strength_as_browsers_judge_them(self):
        """Nothing of the message and no login unless the certificate names
        SERVER in its subjectAltName and is signed and keyed strongly enough."""
        for number, (title, options, host, taken) in enumerate(CERTIFICATE_CASES):
            with self.subTest(case=title):
                stem = "name-case-%d" % number
                options = dict({"ca": "ca", "name": provider.NAME}, **options)
                CERTIFICATES.make_server(stem, options.pop("ca"), **options)
                site, server, result = self.send(entry(SERVER=host), chain=stem)
                if taken:
                    self.assertAnswer(result, error_page(SENT_MESSAGE))
                    self.assertSession(server.sessions[0], EHLO + b"STARTTLS\r\n<TLS>" + EHLO +
                                       plain_login() + envelope_and_message())
                else:
                    self.assertRefused(result, site)
                    self.assertEqual(server.sessions,
                                     [EHLO + b"STARTTLS\r\n" + REFUSED_HANDSHAKE])


class RefusedTest(SubmissionTestCase):
    def test_certificate_or_offer_refused(self):
        """Nothing of the message and no login after a failed STARTTLS."""
        failed = EHLO + b"STARTTLS\r\n" + REFUSED_HANDSHAKE
        cases = [
            ("a CA nobody trusts", provider.ROGUE, {}, failed),
            ("only its own certificate, from an unknown CA", provider.ROGUE_ALONE, {}, failed),
            ("a name that does not match", provider.WRONG_NAME, {}, failed),
            ("an expired certificate", provider.EXPIRED, {}, failed),
            ("a certificate for clients only", provider.CLIENT_ONLY, {}, failed),
            ("no STARTTLS offered", provider.GOOD, {"before": (b"AUTH PLAIN LOGIN",)}, EHLO),
            ("STARTTLS as part of another word", provider.GOOD,
             {"before": (b"X-STARTTLS", b"STARTTLSX")}, EHLO),
            ("STARTTLS refused", provider.GOOD,
             {"replies": {"STARTTLS": b"454 4.7.0 TLS not available\r\n"}},
             EHLO + b"STARTTLS\r\n"),
            ("EHLO refused", provider.GOOD, {"replies": {"EHLO": b"502 5.5.1 no\r\n"}}, EHLO),
        ]
        for title, chain, options, expected in cases:
            with self.subTest(case=title):
                site, server, result = self.send(entry(), chain=chain, **options)
                self.assertRefused(result, site)
                self.assertEqual(server.sessions, [expected])

    def test_implicit_tls_with_a_bad_certificate(self):
        site, server, result = self.send(entry(PORT=str(IMPLICIT), TLS="implicit"),
                                         chain=provider.WRONG_NAME, port=IMPLICIT,
                                         implicit=True)
        self.assertRefused(result, site)
        self.assertEqual(server.sessions, [REFUSED_HANDSHAKE])

    def test_login_refused(self):
        cases = [
            ("AUTH PLAIN", (b"AUTH PLAIN",), plain_login()),
            ("AUTH LOGIN", (b"AUTH LOGIN",), login_lines()),
        ]
        for title, after, login in cases:
            with self.subTest(case=title):
                site, server, result = self.send(entry(), after=after, replies={
                    "AUTH": b"535 5.7.8 Error: authentication failed\r\n"})
                self.assertRefused(result, site)
                self.assertEqual(server.sessions,
                                 [EHLO + b"STARTTLS\r\n<TLS>" + EHLO + login])

    def test_no_mechanism_the_program_knows(self):
        site, server, result = self.send(entry(), after=(b"AUTH CRAM-MD5 XOAUTH2", b"AUTHX PLAIN"))
        self.assertRefused(result, site)
        self.assertEqual(server.sessions, [EHLO + b"STARTTLS\r\n<TLS>" + EHLO])

    def test_a_login_goes_only_to_the_server_named(self):
        """A SERVER that a form field fills would let a visitor choose where the
        login goes: with USER, nothing is sent, wherever the field points."""
        cases = [("&relay;", "relay=" + provider.NAME), ("mail.&dom;", "dom=provider.test"),
                 ("&relay;", "other=1")]
        for server_text, fields in cases:
            with self.subTest(server=server_text, fields=fields):
                site, server, result = self.send(entry(SERVER=server_text),
                                                 query="name=Ann&" + fields)
                self.assertRefused(result, site)
                self.assertEqual(server.sessions, [])

    def test_tls_that_cannot_work_on_its_port(self):
        """Port 465 speaks TLS from the first byte, 587 and 25 begin in the clear:
        an entry whose TLS does not fit its PORT sends nothing, and at once,
        where it once waited for a greeting that never came."""
        cases = [("starttls on 465", "starttls", IMPLICIT, True),
                 ("no TLS on 465", None, IMPLICIT, True),
                 ("implicit on 587", "implicit", SUBMISSION, False),
                 ("implicit on 25", "implicit", 25, False)]
        for title, tls, port, implicit in cases:
            with self.subTest(case=title):
                keys = {"PORT": str(port), "TLS": tls}
                if tls is None:
                    keys.update(USER=None, PASSWORD=None)
                started = time.monotonic()
                site, server, result = self.send(entry(**keys), port=port, implicit=implicit)
                self.assertLess(time.monotonic() - started, 10)
                self.assertRefused(result, site)
                self.assertEqual(server.sessions, [])

    def test_entries_that_say_nothing(self):
        """Keys that ask for the impossible or the unsafe: no connection at all."""
        cases = [
            ("USER without TLS", {"TLS": None}),
            ("USER without TLS, on port 25", {"TLS": None, "PORT": None}),
            ("unknown TLS value", {"TLS": "yes"}),
            ("USER without PASSWORD", {"PASSWORD": None}),
            ("PASSWORD without USER", {"USER": None}),
            ("PORT 0", {"PORT": "0"}),
            ("PORT too large", {"PORT": "65536"}),
            ("PORT not a number", {"PORT": "587a"}),
        ]
        for title, keys in cases:
            with self.subTest(case=title):
                site, server, result = self.send(entry(**keys))
                self.assertRefused(result, site)
                self.assertEqual(server.sessions, [])


if __name__ == "__main__":
    CERTIFICATES = provider.trust_test_ca(dovra_harness.ON_WINE)
    main()
