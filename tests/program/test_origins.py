"""origins - ORIGINS and CORS as a web server sees them: a browser's preflight
(OPTIONS) answered 204 for a listed origin and 403 for another, nothing
logged or sent; a POST from an origin not listed, or with neither Origin nor
Referer, refused with 403 and nothing logged or sent; every answer to a
listed origin, whatever the outcome, naming it with Vary: Origin; and an
entry without ORIGINS answering exactly as before, OPTIONS included."""

import json

from dovra_harness import (PAGE_B, REQUIRED_MESSAGE, SENT_MESSAGE, DovraTestCase, Site, SmtpServer,
                           config_text, error_page, main, redirect)

LISTED = "https://www.example.com https://example.com:8443"
ENTRY = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
         "LOG": "&n;", "ORIGINS": LISTED, "BODY": "&n;"}
FORBIDDEN = b"This form may not be sent from this site.\n"
PREFLIGHT_LINES = (b"Access-Control-Allow-Methods: POST\n"
                   b"Access-Control-Allow-Headers: Accept, Content-Type\n"
                   b"Access-Control-Max-Age: 600\n")


def cors(origin):
    return b"Access-Control-Allow-Origin: " + origin + b"\nVary: Origin\n"


def forbidden_page():
    return b"Status: 403\n" + error_page(FORBIDDEN)


def preflight_env(origin, method="POST"):
    env = {"REQUEST_METHOD": "OPTIONS", "HTTP_ACCESS_CONTROL_REQUEST_METHOD": method,
           "HTTP_ACCESS_CONTROL_REQUEST_HEADERS": "accept"}
    if origin is not None:
        env["HTTP_ORIGIN"] = origin
    return env


class OriginsTest(DovraTestCase):
    def request(self, site, query="n=x", headers=None, expect_sessions=0, post=None):
        with SmtpServer(self) as server:
            result = site.run(query=None if post else query, post=post, env=headers or {})
        self.assertEqual(len(server.sessions), expect_sessions)
        return result

    def test_a_preflight_of_a_listed_origin_gets_204(self):
        site = Site(self, config=config_text(ENTRY))
        for origin in ("https://www.example.com", "https://EXAMPLE.com:8443"):
            with self.subTest(origin=origin):
                result = site.run(env=preflight_env(origin))
                self.assertAnswer(result, b"Status: 204\n" + cors(origin.encode()) +
                                  PREFLIGHT_LINES + b"\n")
        self.assertNoLog(site)

    def test_a_preflight_of_another_origin_gets_403(self):
        site = Site(self, config=config_text(ENTRY))
        for origin in ("https://evil.example", "https://example.com", "null", "",
                       "https://www.example.com.evil.example", "http://www.example.com", None):
            with self.subTest(origin=origin):
                self.assertAnswer(site.run(env=preflight_env(origin)), forbidden_page())
        self.assertNoLog(site)

    def test_a_preflight_finds_the_origin_in_any_entry(self):
        """The preflight carries no form, so no Config: every entry's ORIGINS counts."""
        plain = {k: v for k, v in ENTRY.items() if k != "ORIGINS"}
        site = Site(self, config=config_text(plain, dict(plain, ORIGINS="https://shop.example")))
        result = site.run(env=preflight_env("https://shop.example"))
        self.assertAnswer(result, b"Status: 204\n" + cors(b"https://shop.example") +
                          PREFLIGHT_LINES + b"\n")
        self.assertAnswer(site.run(env=preflight_env("https://www.example.com")), forbidden_page())

    def test_a_post_from_elsewhere_is_refused_and_nothing_is_logged_or_sent(self):
        site = Site(self, config=config_text(ENTRY))
        cases = [
            ("another origin", {"HTTP_ORIGIN": "https://evil.example"}, forbidden_page()),
            ("neither header", {}, forbidden_page()),
            ("an empty Origin, no Referer", {"HTTP_ORIGIN": ""}, forbidden_page()),
            ("a Referer elsewhere", {"HTTP_REFERER": "https://evil.example/www.example.com"},
             forbidden_page()),
            ("a Referer without a scheme", {"HTTP_REFERER": "www.example.com/form.html"},
             forbidden_page()),
            ("the Origin decides over the Referer",
             {"HTTP_ORIGIN": "https://evil.example",
              "HTTP_REFERER": "https://www.example.com/form.html"}, forbidden_page()),
        ]
        for title, headers, answer in cases:
            with self.subTest(title):
                self.assertAnswer(self.request(site, headers=headers), answer)
                json_result = self.request(site, headers=dict(headers,
                                                              HTTP_ACCEPT="application/json"))
                head, _, body = json_result.stdout.partition(b"\n\n")
                self.assertEqual(head, b"Status: 403\nContent-Type: application/json; "
                                 b"charset=utf-8")
                self.assertEqual(json.loads(body), {"ok": False,
                                                    "error": FORBIDDEN.decode().strip()})
        self.assertNoLog(site)

    def test_every_answer_to_a_listed_origin_names_it(self):
        origin = b"https://www.example.com"
        with_success = dict(ENTRY, SUCCESS="/thanks.html", HONEYPOT="website",
                            REQUIRED="n")
        cases = [
            ("delivered", ENTRY, "n=x", 1, {}, cors(origin) + error_page(SENT_MESSAGE)),
            ("redirect", with_success, "n=x", 1, {},
             redirect(b"/thanks.html").replace(b"Status: 302\n", b"Status: 302\n" +
                                               cors(origin))),
            ("trap", with_success, "n=x&website=y", 0, {},
             redirect(b"/thanks.html").replace(b"Status: 302\n", b"Status: 302\n" +
                                               cors(origin))),
            ("a check failed", with_success, "m=x", 0, {}, cors(origin) +
             error_page(REQUIRED_MESSAGE)),
            ("by its Referer", ENTRY, "n=x", 1,
             {"HTTP_REFERER": "https://www.example.com/contact.html?x#y"},
             cors(origin) + error_page(SENT_MESSAGE)),
        ]
        for title, entry, query, sessions, headers, answer in cases:
            with self.subTest(title):
                site = Site(self, config=config_text(entry))
                headers = dict(headers) or {"HTTP_ORIGIN": origin.decode()}
                result = self.request(site, query=query, headers=headers,
                                      expect_sessions=sessions)
                self.assertAnswer(result, answer)

    def test_json_answers_carry_cors_too(self):
        site = Site(self, config=config_text(dict(ENTRY, RATELIMIT="1/10")))
        headers = {"HTTP_ORIGIN": "https://www.example.com", "HTTP_ACCEPT": "application/json"}
        sent = self.request(site, headers=headers, expect_sessions=1)
        self.assertEqual(sent.stdout, cors(b"https://www.example.com") +
                         b"Content-Type: application/json; charset=utf-8\n\n{\"ok\":true}\n")
        refused = self.request(site, headers=headers)
        head = refused.stdout.partition(b"\n\n")[0].split(b"\n")
        self.assertEqual(head[0], b"Status: 429")
        self.assertTrue(head[1].startswith(b"Retry-After: "))
        self.assertEqual(head[2:], [b"Access-Control-Allow-Origin: https://www.example.com",
                                    b"Vary: Origin",
                                    b"Content-Type: application/json; charset=utf-8"])

    def test_without_origins_nothing_changes(self):
        """OPTIONS without a form gets page B, with one it is served as ever; no CORS header."""
        plain = {k: v for k, v in ENTRY.items() if k != "ORIGINS"}
        site = Site(self, config=config_text(plain))
        self.assertAnswer(site.run(env=preflight_env("https://www.example.com")), PAGE_B)
        with SmtpServer(self) as server:
            result = site.run(query="n=x", env=dict(preflight_env("https://evil.example")))
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        result = self.request(site, headers={"HTTP_ORIGIN": "https://evil.example"},
                              expect_sessions=1)
        self.assertAnswer(result, error_page(SENT_MESSAGE))


if __name__ == "__main__":
    main()
