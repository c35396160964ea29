"""test-send - dovra-check --send through an entry that submits to a provider
over TLS: the trace shows the TLS version, the cipher, the certificate's
subject and issuer and the login as "AUTH PLAIN (hidden)", never the password;
and each refusal names its cause.

Runs in private network and mount namespaces, with the scripted provider of
tests/program/provider.py and its test CA trusted there.
"""

import base64
import os
import re
import sys

from checker_cases import ON_WINE, CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
import provider  # noqa: E402

PORT = 2587  # not 587, which test_submission.py takes beside it under Wine
PASSWORD = "never-shown-4711"
CERTIFICATES = None
# Certificates from the trusted CA beyond provider.py's: the name in CN alone, and a weak key.
CN_ONLY = "cn-only"
RSA_1024 = "rsa-1024"
# A code of the system or the TLS library without its words: neither "(0x...)" nor "(-0x...)"
# behind them, nor "0x... (" before them.
BARE_CODE = re.compile(r"(?<![(-])0x[0-9A-Fa-f]+(?![0-9A-Fa-f]| \()")


def config(**keys):
    values = {"SERVER": provider.NAME, "PORT": str(PORT), "TLS": "starttls",
              "USER": "site@example.org", "PASSWORD": PASSWORD,
              "FROM": "site@example.org", "TO": "owner@example.org"}
    values.update(keys)
    return "".join("%s: %s\n" % item for item in values.items() if item[1] is not None)


class TlsSendTest(CheckerTestCase):
    def send(self, text, chain=provider.GOOD, **options):
        directory = self.directory()
        path = self.write(directory, "cgi-bin/dovradata/config.txt", text)
        # As installed: a file with a PASSWORD that everyone may read is itself a finding.
        os.chmod(path, 0o640)
        os.makedirs(os.path.join(directory, "cgi-bin", "dovradata", "logs"))
        with provider.Provider(self, PORT, CERTIFICATES, CERTIFICATES.chain(chain),
                               **options) as server:
            run = self.check("cgi-bin", "--send", "1", cwd=directory)
        for shown in (run.stdout, run.stderr):
            self.assertNotIn(PASSWORD, shown)
            self.assertNotIn(base64.b64encode(PASSWORD.encode()).decode(), shown)
        return run, server

    def test_the_session_is_shown_and_the_login_hidden(self):
        run, server = self.send(config())
        self.assertEqual(run.status, 0, run.stdout)
        trace = run.stdout.splitlines()
        self.assertIn("> STARTTLS", trace)
        self.assertRegex(run.stdout, r"\nTLS: TLSv1\.[23], cipher \S[^\n]*\n"
                                     r"Certificate: CN=mail\.provider\.test\n"
                                     r"Issued by: CN=Dovra Test CA\n")
        self.assertIn("> AUTH PLAIN (hidden)", trace)
        self.assertIn("< 235 2.7.0 Authentication successful", trace)
        self.assertTrue(trace[-2].startswith("Disconnected... Mail Sent!"), trace)

    def test_auth_login_is_hidden_too(self):
        run, server = self.send(config(), after=(b"AUTH LOGIN",))
        self.assertEqual(run.status, 0, run.stdout)
        self.assertIn("> AUTH LOGIN\n< 334 VXNlcm5hbWU6\n> (USER, hidden)\n< 334 UGFzc3dvcmQ6\n"
                      "> (PASSWORD, hidden)\n< 235 2.7.0 Authentication successful\n",
                      run.stdout)

    def test_a_reply_that_repeats_the_login_hides_it(self):
        """A server that echoes the AUTH line, or a part of the login, shows
        "(hidden)" there in the trace and in the reason, however long the
        line, and in whatever reply it comes."""
        def b64(octets):
            return base64.b64encode(octets)

        plain = b64(b"\0site@example.org\0" + PASSWORD.encode())
        long_password = "p" * 300
        long_plain = b64(b"\0site@example.org\0" + long_password.encode())
        echo = b"535 5.7.8 bad: AUTH PLAIN "
        cases = [
            ("AUTH PLAIN repeated", config(), {"replies": {"AUTH": echo + plain + b"\r\n"}},
             plain, ["< 535 5.7.8 bad: AUTH PLAIN (hidden)",
                     "AUTH refused (535): 535 5.7.8 bad: AUTH PLAIN (hidden)"]),
            ("repeated beyond the room of a line", config(PASSWORD=long_password),
             {"replies": {"AUTH": echo + long_plain + b" and more\r\n"}}, long_plain,
             ["< 535 5.7.8 bad: AUTH PLAIN (hidden)"]),
            ("a part of it, on a continuation line", config(),
             {"replies": {"AUTH": b"535-5.7.8 [" + plain[3:20] + b"]\r\n535 5.7.8 no\r\n"}},
             plain, ["< 535-5.7.8 [(hidden)]", "< 535 5.7.8 no"]),
            ("AUTH LOGIN's password", config(),
             {"after": (b"AUTH LOGIN",),
              "replies": {"AUTH": b"535 5.7.8 not " + b64(PASSWORD.encode()) + b"\r\n"}},
             b64(PASSWORD.encode()), ["> (PASSWORD, hidden)", "< 535 5.7.8 not (hidden)"]),
            ("a reply after the login", config(),
             {"replies": {"MAIL": b"550 5.7.1 not after AUTH PLAIN " + plain + b"\r\n"}},
             plain, ["< 550 5.7.1 not after AUTH PLAIN (hidden)", "MAIL FROM failed (550)"]),
        ]
        for name, text, options, secret, shown in cases:
            with self.subTest(case=name):
                run, server = self.send(text, **options)
                self.assertEqual(run.status, 1)
                for at in range(len(secret) - 7):
                    self.assertNotIn(secret[at:at + 8].decode(), run.stdout)
                lines = run.stdout.splitlines()
                for line in shown:
                    self.assertIn(line, lines)

    def test_each_refusal_names_its_cause(self):
        where = " ('%s'): " % provider.NAME
        cases = [
            ("a CA nobody trusts", config(), provider.ROGUE, {},
             "The server's certificate is not trusted" + where),
            ("its own certificate only, from an unknown CA", config(), provider.ROGUE_ALONE, {},
             "The server's certificate is not trusted" + where),
            ("a name that does not match", config(), provider.WRONG_NAME, {},
             "The server's certificate does not name SERVER" + where),
            ("expired", config(), provider.EXPIRED, {},
             "The server's certificate has expired or is not valid yet" + where),
            ("for clients only", config(), provider.CLIENT_ONLY, {},
             "The server's certificate is not meant for a server" + where),
            ("the name in CN alone", config(), CN_ONLY, {},
             "The server's certificate does not name SERVER" + where + "it has no subjectAltName"),
            ("an RSA key of 1024 bits", config(), RSA_1024, {},
             "The server's certificate is not trusted" + where),
            ("no TLS where implicit TLS was asked for", config(TLS="implicit"), provider.GOOD, {},
             "TLS handshake failed" + where),
            ("no STARTTLS offered", config(), provider.GOOD, {"before": ()},
             "The server offers no STARTTLS: nothing is sent without TLS"),
            ("the login refused", config(), provider.GOOD,
             {"replies": {"AUTH": b"535 5.7.8 Error: authentication failed\r\n"}},
             "AUTH refused (535): 535 5.7.8 Error: authentication failed"),
            ("an unknown TLS value", config(TLS="ssl"), provider.GOOD, {},
             "Unknown TLS value 'ssl' (starttls or implicit): nothing is sent"),
            ("USER without TLS", config(TLS=None), provider.GOOD, {},
             "USER without TLS: a login is never sent in the clear, so nothing is sent"),
            ("STARTTLS on port 465", config(PORT="465"), provider.GOOD, {},
             "TLS: starttls on port 465, where the server speaks TLS from the first byte and "
             "never greets in the clear: nothing is sent"),
            ("no TLS on port 465", config(PORT="465", TLS=None, USER=None, PASSWORD=None),
             provider.GOOD, {}, "No TLS on port 465, where the server speaks TLS from the first "
             "byte and never greets in the clear: nothing is sent"),
            ("implicit TLS on port 587", config(PORT="587", TLS="implicit"), provider.GOOD, {},
             "TLS: implicit on port 587, where the server begins in the clear and never answers "
             "TLS from the first byte: nothing is sent"),
            ("a login to a SERVER from the form", config(SERVER="&relay;"), provider.GOOD, {},
             "SERVER '&relay;' takes a form field, and a login goes only to the server that the "
             "file names: nothing is sent"),
        ]
        for name, text, chain, options, cause in cases:
            with self.subTest(case=name):
                run, server = self.send(text, chain, **options)
                self.assertEqual(run.status, 1)
                lines = run.stdout.splitlines()
                self.assertTrue(lines[-1].startswith("the message was not sent"), run.stdout)
                last = lines[-2]
                self.assertTrue(last.startswith(cause), run.stdout)
                # The handshake's causes carry the library's own words behind them, and
                # every code that they show comes with its words.
                self.assertGreater(len(last), len(cause) + 3 if cause.endswith(": ") else 0)
                self.assertNotRegex(last, BARE_CODE)
                self.assertNotIn("Success", last)


if __name__ == "__main__":
    CERTIFICATES = provider.trust_test_ca(ON_WINE)
    CERTIFICATES.make_server(CN_ONLY, "ca", provider.NAME, alt_names="")
    CERTIFICATES.make_server(RSA_1024, "ca", provider.NAME, key=provider.RSA_1024)
    main()
