"""smtp-submit, smtp-oauth, oauth-token, oauth-store, https - the login with
an OAuth 2.0 token: the program asks a token endpoint stand-in over HTTPS
(token_endpoint.py), keeps the tokens in dovradata/tokens/, and logs in to
the scripted provider (provider.py) with AUTH XOAUTH2 or OAUTHBEARER, whose
exact bytes the tests compare.

Both servers use certificates of the test's CA, which is trusted, with the
provider's host name, only in the test's mount namespace. Runs in private
network and mount namespaces (unshare -n -m); under Wine (DOVRA_ON_WINE=1)
it makes its own mount namespace and wineserver (provider.trust_test_ca()).
"""

import base64
import glob
import os
import stat
import subprocess
import time
import unittest

import dovra_harness
import provider
import token_endpoint
from dovra_harness import (SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site, config_text,
                           error_page, main, posix_only)
from test_submission import EHLO, IMPLICIT, SUBMISSION, envelope_and_message, login_lines, \
    plain_login
from token_endpoint import CLIENT_ID, CLIENT_SECRET, Authenticator, TokenEndpoint, xoauth2

TOKEN_PORT = 8443
TOKEN_URL = "https://%s:%d/token" % (provider.NAME, TOKEN_PORT)
USER = "web@example.org"
PASSWORD = "app password"
SCOPE = "https://mail.provider.test/.default offline_access"
OFFERS = (b"AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER",)
OPENING = EHLO + b"STARTTLS\r\n<TLS>" + EHLO
CERTIFICATES = None
SHORT_WAITS = os.environ.get("DOVRA_SHORT_WAITS")
# Texts that must never leave the program but to the endpoint or inside AUTH.
SECRETS = [CLIENT_SECRET.encode(), b"rt-", b"at-", b"device-code"]


def entry(**keys):
    values = {"SERVER": provider.NAME, "FROM": "Web Site <web@example.org>",
              "TO": "Sales <sales@example.org>", "PORT": str(SUBMISSION), "TLS": "starttls",
              "USER": USER, "AUTH": "xoauth2", "TOKENURL": TOKEN_URL, "CLIENTID": CLIENT_ID,
              "CLIENTSECRET": CLIENT_SECRET, "SCOPE": SCOPE, "BODY": "Hello &name;"}
    values.update(keys)
    return config_text({k: v for k, v in values.items() if v is not None}).encode("utf-8")


def auth_line(token, mechanism="XOAUTH2", port=SUBMISSION):
    if mechanism == "XOAUTH2":
        encoded = xoauth2(USER, token)
    else:
        encoded = token_endpoint.oauthbearer(USER, provider.NAME, port, token)
    return b"AUTH " + mechanism.encode() + b" " + encoded + b"\r\n"


class OAuthTestCase(DovraTestCase):
    def endpoint(self, mode="ok", chain=provider.GOOD, **options):
        more = ("rogue-ca",) if chain == provider.ROGUE else ()
        return TokenEndpoint(self, TOKEN_PORT, CERTIFICATES, CERTIFICATES.chain(chain, *more),
                             mode=mode, **options)

    def provider(self, endpoint, port=SUBMISSION, implicit=False, after=OFFERS, **options):
        """The scripted provider; with an endpoint, it takes that endpoint's tokens."""
        return provider.Provider(self, port, CERTIFICATES, CERTIFICATES.chain(provider.GOOD),
                                 implicit=implicit, after=after, authenticator=Authenticator(
                                     endpoint, USER, **options) if endpoint else None)

    def store_path(self, site, scope=SCOPE):
        name = token_endpoint.fnv_name(TOKEN_URL, CLIENT_ID, USER, scope)
        return os.path.join(site.dir, "dovradata", "tokens", name + ".txt")

    def write_store(self, site, **tokens):
        path = self.store_path(site)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(token_endpoint.store_text(TOKEN_URL, CLIENT_ID, USER, SCOPE, **tokens))

    def read_store(self, site):
        with open(self.store_path(site)) as f:
            return dict(line.split(" ", 1) for line in f.read().splitlines()[1:])

    def assertSecretsKept(self, site, *results):
        """No token and no secret on a page or in the log."""
        shown = b"".join(r.stdout + r.stderr for r in results)
        shown += b"".join(site.log_files().values())
        for secret in SECRETS:
            self.assertNotIn(secret, shown)

    def assertSent(self, result):
        self.assertAnswer(result, error_page(SENT_MESSAGE))

    def assertRefused(self, result):
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))


class GrantTest(OAuthTestCase):
    def test_client_credentials_then_the_stored_token(self):
        site = Site(self, config=entry())
        with self.endpoint() as endpoint, self.provider(endpoint) as server:
            first = site.run(query="name=Ann")
            second = site.run(query="name=Ann")
        self.assertSent(first)
        self.assertSent(second)
        # One request to the endpoint: the second submission took the stored token.
        self.assertEqual(len(endpoint.requests), 1)
        path, head, form = endpoint.requests[0]
        self.assertEqual(form, {"grant_type": "client_credentials", "client_id": CLIENT_ID,
                                "client_secret": CLIENT_SECRET, "scope": SCOPE})
        self.assertTrue(head.startswith(b"POST /token HTTP/1.1\r\n"), head)
        for line in (b"Host: mail.provider.test:8443", b"Connection: close",
                     b"Content-Type: application/x-www-form-urlencoded"):
            self.assertIn(line + b"\r\n", head + b"\r\n")
        expected = OPENING + auth_line("at-1") + envelope_and_message()
        for session in server.sessions:
            found = provider_dates(session)
            self.assertEqual(found, expected)
        stored = self.read_store(site)
        self.assertEqual((stored["access"], stored["refresh"]), ("at-1", ""))
        self.assertAlmostEqual(int(stored["expires"]), time.time() + token_endpoint.EXPIRES_IN,
                               delta=30)
        self.assertSecretsKept(site, first, second)

    @posix_only("the store's rights are POSIX modes")
    def test_the_store_is_the_users_alone(self):
        site = Site(self, config=entry())
        with self.endpoint() as endpoint, self.provider(endpoint):
            self.assertSent(site.run(query="name=Ann"))
        path = self.store_path(site)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))),
                         sorted([os.path.basename(path), os.path.basename(path)[:-4] + ".lock"]))

    def test_oauthbearer_over_implicit_tls(self):
        site = Site(self, config=entry(PORT=str(IMPLICIT), TLS="implicit", AUTH="OAuthBearer"))
        with self.endpoint() as endpoint, self.provider(endpoint, port=IMPLICIT,
                                                        implicit=True) as server:
            result = site.run(query="name=Ann")
        self.assertSent(result)
        self.assertEqual(provider_dates(server.sessions[0]), b"<TLS>" + EHLO + auth_line(
            "at-1", "OAUTHBEARER", IMPLICIT) + envelope_and_message())

    def test_a_refresh_token_is_used_and_its_successor_stored(self):
        site = Site(self, config=entry(CLIENTSECRET=None))
        self.write_store(site, access="at-expired", expires=int(time.time()) + 30, refresh="rt-0")
        with self.endpoint() as endpoint, self.provider(endpoint) as server:
            endpoint.add_refresh_token("rt-0")
            result = site.run(query="name=Ann")
        self.assertSent(result)
        self.assertEqual(endpoint.grants("refresh_token"), [
            {"grant_type": "refresh_token", "refresh_token": "rt-0", "client_id": CLIENT_ID,
             "scope": SCOPE}])
        self.assertEqual(provider_dates(server.sessions[0]),
                         OPENING + auth_line("at-1") + envelope_and_message())
        stored = self.read_store(site)
        self.assertEqual((stored["access"], stored["refresh"]), ("at-1", "rt-1"))
        self.assertSecretsKept(site, result)

    def test_answers_framed_every_way(self):
        for mode in ("ok", "chunked", "close", "slow"):
            with self.subTest(mode=mode):
                site = Site(self, config=entry())
                with self.endpoint(mode, delay=2) as endpoint, self.provider(endpoint) as server:
                    result = site.run(query="name=Ann")
                self.assertSent(result)
                self.assertIn(auth_line("at-1"), server.sessions[0])

    def test_a_store_that_cannot_be_written(self):
        """tokens is a file: every request asks for a token of its own, and still sends."""
        site = Site(self, config=entry())
        open(os.path.join(site.dir, "dovradata", "tokens"), "w").close()
        with self.endpoint() as endpoint, self.provider(endpoint) as server:
            results = [site.run(query="name=Ann") for _ in range(2)]
        for result in results:
            self.assertSent(result)
        self.assertEqual(len(endpoint.grants("client_credentials")), 2)
        self.assertIn(auth_line("at-2"), server.sessions[1])


class RefusalTest(OAuthTestCase):
    def test_the_endpoint_gives_no_token(self):
        """Nothing of the message leaves: the dialogue ends after the EHLO."""
        cases = [
            ("a revoked refresh token", "invalid_grant", provider.GOOD, True),
            ("a spent refresh token", "ok", provider.GOOD, True),
            ("status 500", "500", provider.GOOD, False),
            ("no JSON", "bad-json", provider.GOOD, False),
            ("a redirect, not followed", "redirect", provider.GOOD, False),
            ("a certificate for another name", "ok", provider.WRONG_NAME, False),
            ("a CA nobody trusts", "ok", provider.ROGUE, False),
        ]
        for title, mode, chain, refresh in cases:
            with self.subTest(case=title):
                site = Site(self, config=entry())
                if refresh:
                    self.write_store(site, refresh="rt-0")
                with self.endpoint(mode, chain=chain) as endpoint, \
                        self.provider(endpoint) as server:
                    result = site.run(query="name=Ann")
                self.assertRefused(result)
                self.assertEqual(server.sessions, [OPENING])
                if chain != provider.GOOD:
                    self.assertEqual(endpoint.requests, [], "no request without a trusted peer")
                if refresh:
                    self.assertEqual(self.read_store(site)["refresh"], "rt-0",
                                     "a refused refresh token stays for the checker")
                self.assertSecretsKept(site, result)

    def test_no_endpoint_listening(self):
        site = Site(self, config=entry())
        with self.provider(None) as server:
            result = site.run(query="name=Ann")
        self.assertRefused(result)
        self.assertEqual(server.sessions, [OPENING])

    def test_a_refused_token_is_replaced_once(self):
        for mechanism, answer in (("XOAUTH2", b"\r\n"), ("OAUTHBEARER", b"AQ==\r\n")):
            with self.subTest(mechanism=mechanism):
                site = Site(self, config=entry(AUTH=mechanism.lower()))
                # Good for an hour, but revoked: the provider no longer takes it.
                self.write_store(site, access="at-revoked", expires=int(time.time()) + 3600)
                with self.endpoint() as endpoint, \
                        self.provider(endpoint, refused=["at-revoked"]) as server:
                    result = site.run(query="name=Ann")
                self.assertSent(result)
                self.assertEqual(provider_dates(server.sessions[0]), OPENING + auth_line(
                    "at-revoked", mechanism) + answer + auth_line("at-1", mechanism) +
                    envelope_and_message())
                self.assertEqual(self.read_store(site)["access"], "at-1")

    def test_a_second_refusal_sends_nothing(self):
        cases = [("with the error challenge", True, b"\r\n"), ("a plain 535", False, b"")]
        for title, challenge, answer in cases:
            with self.subTest(case=title):
                site = Site(self, config=entry())
                with self.endpoint() as endpoint, self.provider(
                        endpoint, refused=["at-1", "at-2"], challenge=challenge) as server:
                    result = site.run(query="name=Ann")
                self.assertRefused(result)
                self.assertEqual(server.sessions, [OPENING + auth_line("at-1") + answer +
                                                   auth_line("at-2") + answer])

    def test_a_server_without_the_mechanism(self):
        site = Site(self, config=entry())
        with self.endpoint() as endpoint, self.provider(
                endpoint, after=(b"AUTH PLAIN LOGIN OAUTHBEARER",)) as server:
            result = site.run(query="name=Ann")
        self.assertRefused(result)
        self.assertEqual(server.sessions, [OPENING])
        self.assertEqual(endpoint.requests, [], "no token is fetched for nothing")

    def test_entries_that_say_nothing(self):
        cases = [
            ("an unknown AUTH", {"AUTH": "oauth"}),
            ("AUTH without USER", {"USER": None}),
            ("AUTH without TLS", {"TLS": None}),
            ("a TOKENURL over plain HTTP", {"TOKENURL": "http://%s:%d/token" % (provider.NAME,
                                                                                 TOKEN_PORT)}),
            ("no TOKENURL", {"TOKENURL": None}),
            ("no CLIENTID", {"CLIENTID": None}),
        ]
        for title, keys in cases:
            with self.subTest(case=title):
                site = Site(self, config=entry(**keys))
                with self.endpoint() as endpoint, self.provider(endpoint) as server:
                    result = site.run(query="name=Ann")
                self.assertRefused(result)
                self.assertEqual(server.sessions, [])
                self.assertEqual(endpoint.requests, [])

    def test_auth_chooses_the_password_mechanism(self):
        cases = [
            ("plain", (b"AUTH LOGIN PLAIN",), plain_login(USER, PASSWORD)),
            ("LOGIN", (b"AUTH PLAIN LOGIN",), login_lines(USER, PASSWORD)),
            ("plain", (b"AUTH LOGIN",), None),
        ]
        for auth, offers, login in cases:
            with self.subTest(auth=auth, offers=offers):
                site = Site(self, config=entry(AUTH=auth, PASSWORD=PASSWORD))
                with self.endpoint() as endpoint, self.provider(None, after=offers) as server:
                    result = site.run(query="name=Ann")
                if login is None:
                    self.assertRefused(result)
                    self.assertEqual(server.sessions, [OPENING])
                else:
                    self.assertSent(result)
                    self.assertEqual(provider_dates(server.sessions[0]),
                                     OPENING + login + envelope_and_message())
                self.assertEqual(endpoint.requests, [])


@unittest.skipUnless(SHORT_WAITS, "needs the copy of the program that waits 3 s")
class StalledTest(OAuthTestCase):
    def test_an_endpoint_too_slow_is_given_up(self):
        site = Site(self, config=entry(), program=SHORT_WAITS)
        with self.endpoint("slow", delay=8) as endpoint, self.provider(endpoint) as server:
            started = time.monotonic()
            result = site.run(query="name=Ann")
            took = time.monotonic() - started
        self.assertRefused(result)
        self.assertLess(took, 7)
        self.assertEqual(server.sessions, [OPENING])


class ConcurrencyTest(OAuthTestCase):
    COUNT = 50

    def test_many_requests_share_one_refresh(self):
        """50 requests at once find the access token expired; one refreshes, the
        others wait for it and take its token. The refresh token rotates, and a
        spent one would be refused: every mail still goes out."""
        site = Site(self, config=entry(CLIENTSECRET=None))
        self.write_store(site, access="at-expired", expires=int(time.time()) - 10, refresh="rt-0")
        with self.endpoint() as endpoint, self.provider(endpoint) as server:
            endpoint.add_refresh_token("rt-0")
            started = [site.start(query="name=Ann") for _ in range(self.COUNT)]
            results = []
            for process, stdin in started:
                stdout, stderr = process.communicate(stdin, timeout=120)
                results.append((dovra_harness.text_written(stdout), stderr))
        for stdout, stderr in results:
            self.assertEqual((stdout, stderr), (error_page(SENT_MESSAGE), b""))
        self.assertEqual(endpoint.spent, ["rt-0"], "one refresh, no refresh token spent twice")
        self.assertEqual(len(server.sessions), self.COUNT)
        for session in server.sessions:
            self.assertIn(auth_line("at-1") + b"MAIL From:", session)
        stored = self.read_store(site)
        self.assertEqual((stored["access"], stored["refresh"]), ("at-1", "rt-1"))
        self.assertIn("rt-1", endpoint.refresh, "the stored refresh token is still good")
        leftovers = glob.glob(os.path.join(os.path.dirname(self.store_path(site)), "*.new*"))
        self.assertEqual(leftovers, [])


def provider_dates(session):
    """The session with its Date and Message-ID lines as %DATE-AND-ID%."""
    import test_submission
    found = test_submission.DATE_AND_ID.search(session)
    if not found:
        return session
    return session[:found.start()] + b"%DATE-AND-ID%" + session[found.end():]


if __name__ == "__main__":
    CERTIFICATES = provider.trust_test_ca(dovra_harness.ON_WINE)
    main()
