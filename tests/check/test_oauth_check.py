"""authorize, test-send, entries - dovra-check and the OAuth login: the
device grant and a refresh token from standard input into the program's
token store, the test delivery's trace of a token login (the token hidden,
the endpoint's error named), the hint of 550 5.7.30, and the findings of
the token keys.

Runs in private network and mount namespaces, with the token endpoint
stand-in and the scripted provider of tests/program/, their test CA trusted
there.
"""

import base64
import os
import stat
import sys

from checker_cases import ON_WINE, CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
import provider  # noqa: E402
import token_endpoint  # noqa: E402
from token_endpoint import CLIENT_ID, CLIENT_SECRET, Authenticator, TokenEndpoint  # noqa: E402

PORT = 3587  # apart from the other TLS tests' ports, which may run beside it under Wine
TOKEN_PORT = 9443
TOKEN_URL = "https://%s:%d/token" % (provider.NAME, TOKEN_PORT)
USER = "site@example.org"
SCOPE = "https://mail.provider.test/.default offline_access"
CERTIFICATES = None


def config(**keys):
    values = {"SERVER": provider.NAME, "PORT": str(PORT), "TLS": "starttls", "USER": USER,
              "AUTH": "xoauth2", "TOKENURL": TOKEN_URL, "CLIENTID": CLIENT_ID,
              "CLIENTSECRET": CLIENT_SECRET, "SCOPE": SCOPE, "FROM": USER,
              "TO": "owner@example.org"}
    values.update(keys)
    return "".join("%s: %s\n" % item for item in values.items() if item[1] is not None)


class OAuthCheckTest(CheckerTestCase):
    def site(self, text):
        directory = self.directory()
        path = self.write(directory, "cgi-bin/dovradata/config.txt", text)
        os.chmod(path, 0o640)
        os.makedirs(os.path.join(directory, "cgi-bin", "dovradata", "logs"))
        return directory

    def store(self, directory):
        name = token_endpoint.fnv_name(TOKEN_URL, CLIENT_ID, USER, SCOPE)
        return os.path.join(directory, "cgi-bin", "dovradata", "tokens", name + ".txt")

    def stored(self, directory):
        with open(self.store(directory)) as f:
            return dict(line.split(" ", 1) for line in f.read().splitlines()[1:])

    def endpoint(self, **options):
        return TokenEndpoint(self, TOKEN_PORT, CERTIFICATES, CERTIFICATES.chain(provider.GOOD),
                             **options)

    def provider(self, endpoint, **options):
        return provider.Provider(self, PORT, CERTIFICATES, CERTIFICATES.chain(provider.GOOD),
                                 after=(b"AUTH PLAIN LOGIN XOAUTH2",),
                                 authenticator=Authenticator(endpoint, USER) if endpoint else None,
                                 **options)

    def assertNothingSecret(self, run, *more):
        for shown in (run.stdout, run.stderr):
            for secret in (CLIENT_SECRET, "at-", "rt-", token_endpoint.DEVICE_CODE) + more:
                self.assertNotIn(secret, shown)

    def test_the_test_delivery_shows_the_token_login_hidden(self):
        directory = self.site(config())
        with self.endpoint() as endpoint, self.provider(endpoint):
            run = self.check("cgi-bin", "--send", "1", cwd=directory)
        self.assertEqual(run.status, 0, run.stdout)
        trace = run.stdout.splitlines()
        self.assertIn("OAuth: asking %s for a token (client_credentials)" % TOKEN_URL, trace)
        self.assertIn("OAuth: the token endpoint gave a new token", trace)
        self.assertIn("> AUTH XOAUTH2 (hidden)", trace)
        self.assertIn("< 235 2.7.0 Accepted", trace)
        self.assertNothingSecret(run, token_endpoint.xoauth2(USER, "at-1").decode())
        # The token went into the program's store, not beside the checker.
        self.assertEqual(self.stored(directory)["access"], "at-1")

    def test_the_test_delivery_names_what_went_wrong(self):
        cases = [
            ("a revoked refresh token", config(CLIENTSECRET=None), "rt-unknown", {},
             ["OAuth: asking %s for a token (refresh_token)" % TOKEN_URL,
              "OAuth: the token endpoint refused: invalid_grant: AADSTS70000: the refresh token "
              "was spent or revoked.",
              "OAuth: the stored refresh token is revoked or has expired: authorize again with "
              "dovra-check --authorize N or --refresh-token N"]),
            ("a password the provider no longer takes", config(AUTH=None, PASSWORD="pw"), None,
             {"replies": {"AUTH": b"550 5.7.30 Basic authentication is not supported for Client "
                                  b"Submission\r\n"}},
             ["AUTH refused (550): 550 5.7.30 Basic authentication is not supported for Client "
              "Submission",
              "the provider no longer takes a password: use AUTH: xoauth2"]),
            ("a server without XOAUTH2", config(), None, {"after": (b"AUTH PLAIN",)},
             ["The server does not offer AUTH XOAUTH2: nothing is sent"]),
            ("a refusal that repeats the token's line", config(), None,
             {"replies": {"AUTH": b"535 5.7.8 bad: AUTH XOAUTH2 " +
                          token_endpoint.xoauth2(USER, "at-1") + b"\r\n"}},
             ["< 535 5.7.8 bad: AUTH XOAUTH2 (hidden)",
              "AUTH refused (535): 535 5.7.8 bad: AUTH XOAUTH2 (hidden)"]),
        ]
        for title, text, refresh, options, expected in cases:
            with self.subTest(case=title):
                directory = self.site(text)
                if refresh:
                    path = self.store(directory)
                    os.makedirs(os.path.dirname(path))
                    with open(path, "w") as f:
                        f.write(token_endpoint.store_text(TOKEN_URL, CLIENT_ID, USER, SCOPE,
                                                          refresh=refresh))
                after = options.pop("after", (b"AUTH PLAIN LOGIN XOAUTH2",))
                with self.endpoint() as endpoint, provider.Provider(
                        self, PORT, CERTIFICATES, CERTIFICATES.chain(provider.GOOD), after=after,
                        **options):
                    run = self.check("cgi-bin", "--send", "1", cwd=directory)
                self.assertEqual(run.status, 1)
                trace = run.stdout.splitlines()
                for line in expected:
                    self.assertIn(line, trace)
                self.assertNotIn("MAIL From", run.stdout)
                self.assertNothingSecret(run)
                line = token_endpoint.xoauth2(USER, "at-1").decode()
                for at in range(len(line) - 7):
                    self.assertNotIn(line[at:at + 8], run.stdout)

    def test_a_refresh_token_from_standard_input(self):
        directory = self.site(config(CLIENTSECRET=None))
        run = self.check("cgi-bin", "--refresh-token", "1", cwd=directory, stdin=b"rt-0\r\n")
        self.assertEqual(run.status, 0, run.stdout + run.stderr)
        self.assertIn("stored the refresh token of configuration 1 in", run.stdout)
        self.assertNothingSecret(run)
        self.assertEqual(self.stored(directory)["refresh"], "rt-0")
        if not ON_WINE:
            self.assertEqual(stat.S_IMODE(os.stat(self.store(directory)).st_mode), 0o600)
        # The program takes it from there, and stores the one that replaces it.
        with self.endpoint() as endpoint, self.provider(endpoint):
            endpoint.add_refresh_token("rt-0")
            sent = self.check("cgi-bin", "--send", "1", cwd=directory)
        self.assertEqual(sent.status, 0, sent.stdout)
        self.assertEqual(self.stored(directory)["refresh"], "rt-1")

    def test_no_refresh_token_on_standard_input(self):
        for given in (b"", b"\n", b"two words\n", b"x" * 9000 + b"\n"):
            with self.subTest(given=given[:20]):
                directory = self.site(config())
                run = self.check("cgi-bin", "--refresh-token", "1", cwd=directory, stdin=given)
                self.assertEqual(run.status, 1)
                self.assertIn("standard input holds no refresh token", run.stdout)
                self.assertFalse(os.path.exists(self.store(directory)))

    def test_the_device_grant(self):
        directory = self.site(config(CLIENTSECRET=None))
        with self.endpoint(pending=2) as endpoint:
            run = self.check("cgi-bin", "--authorize", "1", cwd=directory)
        self.assertEqual(run.status, 0, run.stdout + run.stderr)
        self.assertIn("to let configuration 1 send as %s, open "
                      "https://mail.provider.test/devicelogin and enter the code %s (within 15 "
                      "minutes); waiting..." % (USER, token_endpoint.USER_CODE), run.stdout)
        self.assertNothingSecret(run)
        paths = [path for path, head, form in endpoint.requests]
        self.assertEqual(paths, ["/devicecode", "/token", "/token", "/token"])
        self.assertEqual(endpoint.requests[0][2], {"client_id": CLIENT_ID, "scope": SCOPE})
        self.assertEqual(endpoint.requests[-1][2], {
            "grant_type": "urn:ietf:params:oauth:grant-type:device_code",
            "device_code": token_endpoint.DEVICE_CODE, "client_id": CLIENT_ID})
        stored = self.stored(directory)
        self.assertEqual((stored["access"], stored["refresh"]), ("at-1", "rt-1"))

    def test_a_device_grant_that_cannot_be(self):
        cases = [
            ("no token login", config(AUTH=None, PASSWORD="pw"), "does not log in with a token"),
            ("a TOKENURL not ending in /token", config(TOKENURL=TOKEN_URL + "2"),
             "TOKENURL does not end in /token"),
        ]
        for title, text, said in cases:
            with self.subTest(case=title):
                directory = self.site(text)
                with self.endpoint() as endpoint:
                    run = self.check("cgi-bin", "--authorize", "1", cwd=directory)
                self.assertEqual(run.status, 1)
                self.assertIn(said, run.stdout)
                self.assertEqual(endpoint.requests, [])

    def test_findings_of_the_token_keys(self):
        cases = [
            ("the secret is hidden", config(), [], ["  CLIENTSECRET (hidden)"]),
            ("neither a secret nor a stored token", config(CLIENTSECRET=None),
             ["error: configuration 1 logs in with a token, but has no CLIENTSECRET and no "
              "refresh token is stored"], []),
            ("an unknown AUTH", config(AUTH="oauth"), ['error: AUTH "oauth" is none of'], []),
            ("a TOKENURL in the clear", config(TOKENURL="http://x.test/token"),
             ['error: TOKENURL "http://x.test/token" is no https:// URL'], []),
            ("no CLIENTID", config(CLIENTID=None),
             ["error: configuration 1 has AUTH: xoauth2 but no CLIENTID"], []),
            ("token keys without AUTH", config(AUTH=None, PASSWORD="pw"),
             ["warning: configuration 1 has TOKENURL, CLIENTID, CLIENTSECRET or SCOPE but no "
              "AUTH"], []),
            ("a PASSWORD beside a token", config(PASSWORD="pw"),
             ["warning: configuration 1 logs in with a token (AUTH: xoauth2): its PASSWORD is "
              "not used"], []),
        ]
        for title, text, findings, shown in cases:
            with self.subTest(case=title):
                directory = self.site(text)
                run = self.check("cgi-bin", cwd=directory)
                for finding in findings:
                    self.assertIn(finding, run.stdout)
                for line in shown:
                    self.assertRegex(run.stdout, line.replace("(", r"\s*\(").replace(")", r"\)"))
                self.assertNotIn(CLIENT_SECRET, run.stdout)

    def test_a_store_that_others_can_read(self):
        if ON_WINE:
            self.skipTest("the rights of a Windows file are no POSIX mode")
        directory = self.site(config())
        path = self.store(directory)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(token_endpoint.store_text(TOKEN_URL, CLIENT_ID, USER, SCOPE, refresh="rt-0"))
        os.chmod(path, 0o644)
        run = self.check("cgi-bin", cwd=directory)
        self.assertIn("can be read by every user of this machine", run.stdout)
        self.assertNotIn("rt-0", run.stdout)


if __name__ == "__main__":
    CERTIFICATES = provider.trust_test_ca(ON_WINE)
    main()
