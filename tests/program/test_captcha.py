"""captcha, siteverify, https - CAPTCHA as a web server sees it: the program
asks stand-ins of the three siteverify endpoints, on 127.0.0.1:443 under
their real host names with a certificate of the test's CA, which is trusted
and whose names are mapped only in the test's mount namespace (provider.py).

A token that the stand-in confirms for the form's host sends the mail, which
carries no token, as the log line does not; every other answer (a failure,
timeout-or-duplicate, another hostname, a score under CAPTCHASCORE, 429, a
body that is no JSON, an answer slower than 5 s, a certificate of another
CA) refuses the form with the page "The form could not be verified." or a
422 with "captcha", and nothing is logged or sent. The request's form is
compared exactly: secret, response and remoteip. Runs in private network and
mount namespaces (unshare -n -m); under Wine it makes its own mount
namespace and wineserver (provider.trust_test_ca()).
"""

import json
import os
import ssl
import threading
import time
import urllib.parse

import dovra_harness
import provider
from dovra_harness import (SENT_MESSAGE, DovraTestCase, LoopbackListener, Site, SmtpServer,
                           config_text, error_page, main)

HOSTS = {"turnstile": ("challenges.cloudflare.com", "/turnstile/v0/siteverify",
                       "cf-turnstile-response"),
         "hcaptcha": ("api.hcaptcha.com", "/siteverify", "h-captcha-response"),
         "recaptcha": ("www.google.com", "/recaptcha/api/siteverify", "g-recaptcha-response")}
PAGE_HOST = "www.example.com"
SECRET = "0x4AAA secret&=+/~"
TOKEN = "XXXX.DUMMY.TOKEN+/="
VISITOR = "192.0.2.7"
UNVERIFIED = b"The form could not be verified.\n"
# The program waits 5 s for siteverify; the slow stand-in answers after 7.
SLOW = 7
CERTIFICATES = None
SITEVERIFY = "siteverify"
ROGUE_SITEVERIFY = "siteverify-rogue"


def make_certificates():
    """Certificates for the three names from the trusted CA and from one that nobody trusts."""
    names = ",".join("DNS:" + host for host, _, _ in HOSTS.values())
    CERTIFICATES.make_server(SITEVERIFY, "ca", HOSTS["turnstile"][0], alt_names=names)
    CERTIFICATES.make_server(ROGUE_SITEVERIFY, "rogue-ca", HOSTS["turnstile"][0],
                             alt_names=names)


class Siteverify(LoopbackListener):
    """The three endpoints on 127.0.0.1:443; answer is the JSON object sent, status its status."""

    def __init__(self, test, answer, status=200, body=None, delay=0, rogue=False):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        stem = ROGUE_SITEVERIFY if rogue else SITEVERIFY
        chain = CERTIFICATES.chain(stem, "rogue-ca") if rogue else CERTIFICATES.path(stem, "crt")
        self.context.load_cert_chain(chain, CERTIFICATES.path(stem, "key"))
        self.body = body if body is not None else json.dumps(answer).encode()
        self.status, self.delay = status, delay
        self.requests = []  # (request line, Host, form as bytes)
        self.handshakes_failed = 0
        self.state = threading.Lock()
        super().__init__(test, 443)

    def serve(self, connection):
        connection.settimeout(30)
        try:
            secure = self.context.wrap_socket(connection, server_side=True)
        except (OSError, ssl.SSLError):
            with self.state:
                self.handshakes_failed += 1
            connection.close()
            return
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = secure.recv(65536)
                if not piece:
                    return
                data += piece
            head, body = data.split(b"\r\n\r\n", 1)
            fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n")[1:])
            while len(body) < int(fields[b"Content-Length"]):
                body += secure.recv(65536)
            with self.state:
                self.requests.append((head.split(b"\r\n")[0], fields[b"Host"], body,
                                      fields.get(b"Content-Type")))
            time.sleep(self.delay)
            secure.sendall(b"HTTP/1.1 %d Answer\r\nContent-Type: application/json\r\n"
                           b"Content-Length: %d\r\n\r\n" % (self.status, len(self.body)) +
                           self.body)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            secure.close()


def entry(captcha, **keys):
    values = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
              "LOG": "&n; &%s;" % HOSTS[captcha][2], "CAPTCHA": captcha,
              "CAPTCHASECRET": SECRET}
    values.update(keys)
    return config_text(values)


PASS = {"success": True, "hostname": PAGE_HOST, "challenge_ts": "2027-01-02T10:00:00Z"}


class CaptchaTest(DovraTestCase):
    def submit(self, site, token=TOKEN, captcha="turnstile", accept=None):
        query = "n=Ann&" + urllib.parse.urlencode({HOSTS[captcha][2]: token}) if token else "n=Ann"
        env = {"HTTP_HOST": PAGE_HOST + ":8080"}
        if accept:
            env["HTTP_ACCEPT"] = accept
        return site.run(query=query, env=env, remote_addr=VISITOR)

    def assertRefused(self, site, result, mail):
        self.assertAnswer(result, b"Status: 422\n" + error_page(UNVERIFIED))
        self.assertEqual(mail.sessions, [])
        self.assertNoLog(site)

    def test_a_confirmed_token_sends_and_the_token_goes_nowhere(self):
        for captcha, (host, path, field) in HOSTS.items():
            with self.subTest(captcha=captcha):
                site = Site(self, config=entry(captcha, BODY="&n; [&%s;]" % field))
                with Siteverify(self, PASS) as verify, SmtpServer(self) as mail:
                    result = self.submit(site, captcha=captcha)
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                (line, sent_host, form, kind), = verify.requests
                self.assertEqual(line, b"POST " + path.encode() + b" HTTP/1.1")
                self.assertEqual(sent_host, host.encode())
                self.assertEqual(kind, b"application/x-www-form-urlencoded")
                self.assertEqual(form, b"secret=0x4AAA+secret%26%3D%2B%2F~&response="
                                 b"XXXX.DUMMY.TOKEN%2B%2F%3D&remoteip=192.0.2.7")
                self.assertEqual(len(mail.sessions), 1)
                self.assertNotIn(b"DUMMY", mail.sessions[0])
                self.assertIn(b"Ann [&" + field.encode() + b";]", mail.sessions[0])
                (log,) = site.log_files().values()
                self.assertNotIn(b"DUMMY", log)
                self.assertTrue(log.endswith(b" (1) Ann &" + field.encode() + b";\n"), log)

    def test_every_other_answer_refuses_the_form(self):
        cases = [
            ("failed", dict(success=False, **{"error-codes": []}), {}, {}),
            ("timeout-or-duplicate", {"success": False, "error-codes": ["timeout-or-duplicate"]},
             {}, {}),
            ("success with an error code", dict(PASS, **{"error-codes": ["bad-request"]}), {}, {}),
            ("another hostname", dict(PASS, hostname="evil.example"), {}, {}),
            ("no hostname", {"success": True}, {}, {}),
            ("success not true", dict(PASS, success="true"), {}, {}),
            ("a score under CAPTCHASCORE", dict(PASS, score=0.3, action="submit"),
             {"status": 200}, {"CAPTCHASCORE": "0.5"}),
            ("429", PASS, {"status": 429}, {}),
            ("500", PASS, {"status": 500}, {}),
            ("bad JSON", None, {"body": b'{"success": true, "hostname": "www.example.com"'}, {}),
            ("a JSON array", None, {"body": b'[{"success": true}]'}, {}),
            ("a slow answer", PASS, {"delay": SLOW}, {}),
            ("a certificate of another CA", PASS, {"rogue": True}, {}),
        ]
        for title, answer, server, keys in cases:
            with self.subTest(title):
                site = Site(self, config=entry("recaptcha", **keys))
                with Siteverify(self, answer, **server) as verify, SmtpServer(self) as mail:
                    result = self.submit(site, captcha="recaptcha")
                self.assertRefused(site, result, mail)
                if server.get("rogue"):
                    self.assertEqual(verify.requests, [])
                elif server.get("delay"):
                    self.assertLess(result.ended - result.started, SLOW)
                else:
                    self.assertEqual(len(verify.requests), 1)

    def test_a_score_that_reaches_captchascore_sends(self):
        site = Site(self, config=entry("recaptcha", CAPTCHASCORE="0.5"))
        with Siteverify(self, dict(PASS, score=0.5)), SmtpServer(self) as mail:
            self.assertAnswer(self.submit(site, captcha="recaptcha"), error_page(SENT_MESSAGE))
        self.assertEqual(len(mail.sessions), 1)

    def test_no_token_asks_nobody(self):
        for token in (None, "", "  "):
            with self.subTest(token=token):
                site = Site(self, config=entry("hcaptcha"))
                with Siteverify(self, PASS) as verify, SmtpServer(self) as mail:
                    result = self.submit(site, token=token, captcha="hcaptcha")
                self.assertRefused(site, result, mail)
                self.assertEqual(verify.requests, [])

    def test_refused_as_json(self):
        site = Site(self, config=entry("turnstile"))
        with Siteverify(self, {"success": False, "error-codes": ["invalid-input-response"]}), \
                SmtpServer(self) as mail:
            result = self.submit(site, accept="application/json")
        head, _, body = result.stdout.partition(b"\n\n")
        self.assertEqual(head, b"Status: 422\nContent-Type: application/json; charset=utf-8")
        self.assertEqual(json.loads(body), {"ok": False, "captcha": True,
                                            "error": UNVERIFIED.decode().strip()})
        self.assertEqual(mail.sessions, [])

    def test_a_captcha_that_names_no_provider_checks_nothing(self):
        site = Site(self, config=entry("turnstile", CAPTCHA="recaptcha3"))
        with SmtpServer(self) as mail:
            self.assertAnswer(site.run(query="n=x"), error_page(SENT_MESSAGE))
        self.assertEqual(len(mail.sessions), 1)


if __name__ == "__main__":
    # The endpoints' names join the provider's in the hosts file, before Wine's server starts.
    provider.HOST_NAMES += tuple(host for host, _, _ in HOSTS.values())
    CERTIFICATES = provider.trust_test_ca(dovra_harness.ON_WINE)
    make_certificates()
    main()
