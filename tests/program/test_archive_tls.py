"""archive, smtp-submit, smtp-oauth - the archive of a submission to a
provider over TLS with a login: the cause of a refused login, certificate
or token as the outcome, and a resend once the owner has mended the entry,
whose message is the original apart from its Date and Message-ID.

Runs in private network and mount namespaces, with the provider stand-in
and the test's CA of provider.py; under Wine (DOVRA_ON_WINE=1) in a mount
namespace and a wineserver of its own (provider.trust_test_ca()).
"""

import base64
import os
import re

import dovra_harness
import provider
import test_oauth
from dovra_harness import UNSENT_MESSAGE, Site, error_page, main
from test_archive import ArchiveTestCase, config

SUBMISSION = 587
CERTIFICATES = None
KEYS = {"SERVER": provider.NAME, "PORT": str(SUBMISSION), "TLS": "starttls",
        "USER": "web@example.org", "PASSWORD": "right", "BODY": "Hello &name;\n&note;"}
# The headers that carry the moment of the sending.
TIME_HEADERS = re.compile(rb"Date: [^\r\n]*\r\nMessage-ID: <[^\r\n]*>\r\n")


def message(session):
    """The message of a session, between DATA and the end of data."""
    return session.split(b"\r\nDATA\r\n", 1)[1].split(b"\r\n.\r\n", 1)[0]


class ProviderArchiveTest(ArchiveTestCase):
    def serve(self, **options):
        return provider.Provider(self, SUBMISSION, CERTIFICATES,
                                 CERTIFICATES.chain(options.pop("chain", provider.GOOD)),
                                 **options)

    def test_a_refused_login_then_the_mended_password(self):
        site = Site(self, config=config(**KEYS))
        refused = {"AUTH": b"535 5.7.8 Error: authentication failed\r\n"}
        with self.serve(replies=refused):
            result = site.run(query="name=Ann&note=n%C3%A4her")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        self.assertOutcomes(site, record["id"], [
            ("not sent: AUTH refused (535): 535 5.7.8 Error: authentication failed", None,
             False)])
        with self.serve() as server:
            self.assertEqual(self.lines_of(site, "--resend", record["id"]),
                             ([record["id"] + ": sent"], 0))
        self.assertIn(b"\r\nHello Ann\r\nn\xc3\xa4her\r\n.\r\n", server.sessions[0])

    def test_a_reply_that_repeats_the_login_is_kept_hidden(self):
        """The cause of the outcome is the trace's line, in which the login's
        base64 that the server repeated shows as (hidden); no file holds it."""
        token = base64.b64encode(b"\0web@example.org\0right")
        site = Site(self, config=config(**KEYS))
        echo = {"AUTH": b"535 5.7.8 bad: AUTH PLAIN " + token + b"\r\n"}
        with self.serve(replies=echo):
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        self.assertOutcomes(site, record["id"], [
            ("not sent: AUTH refused (535): 535 5.7.8 bad: AUTH PLAIN (hidden)", None, False)])
        for folder, _, files in os.walk(os.path.join(site.dir, "dovradata")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                for at in range(len(token) - 7):
                    self.assertNotIn(token[at:at + 8], data, name)

    def test_an_untrusted_certificate_is_the_cause(self):
        site = Site(self, config=config(**KEYS))
        with self.serve(chain=provider.ROGUE_ALONE):
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        outcome, = self.archive(site).outcomes(record["id"])
        self.assertTrue(outcome["outcome"].startswith(
            "not sent: The server's certificate is not trusted ('%s'): " % provider.NAME),
            outcome)

    def test_the_resent_message_is_the_original_but_its_time(self):
        site = Site(self, config=config(**KEYS))
        with self.serve(replies={"END": b"451 4.3.0 try later\r\n"}) as first:
            result = site.run(query="name=Ann&note=%E9t%E9")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        with self.serve() as second:
            self.assertEqual(self.lines_of(site, "--resend", record["id"]),
                             ([record["id"] + ": sent"], 0))
        original, resent = (message(s.sessions[0]) for s in (first, second))
        self.assertIsNotNone(TIME_HEADERS.match(resent), resent)
        self.assertEqual(TIME_HEADERS.sub(b"", resent), TIME_HEADERS.sub(b"", original))
        self.assertTrue(resent.endswith(b"\r\n\r\nHello Ann\r\n\xe9t\xe9"), resent)


class TokenArchiveTest(ArchiveTestCase, test_oauth.OAuthTestCase):
    def test_a_token_the_endpoint_will_not_give_is_the_cause(self):
        site = Site(self, config=test_oauth.entry(ARCHIVE="yes"))
        self.write_store(site, refresh="rt-0")
        with self.endpoint("invalid_grant") as endpoint, self.provider(endpoint):
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        outcome, = self.archive(site).outcomes(record["id"])
        self.assertTrue(outcome["outcome"].startswith(
            "not sent: OAuth: the token endpoint refused: invalid_grant"), outcome)


if __name__ == "__main__":
    CERTIFICATES = test_oauth.CERTIFICATES = provider.trust_test_ca(dovra_harness.ON_WINE)
    main()
