"""captcha - CAPTCHA as a web server sees it, in a build whose siteverify has
no HTTPS client yet: every form of an entry with CAPTCHA is refused as not
verified, with or without its token, as a page or as JSON (422 with
"captcha"), and nothing is logged or sent; a CAPTCHA that names no
provider checks nothing."""

import json

from dovra_harness import (SENT_MESSAGE, DovraTestCase, Site, SmtpServer, config_text,
                           error_page, main)

ENTRY = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
         "LOG": "&n;", "CAPTCHA": "turnstile", "CAPTCHASECRET": "0x4AAAAAAAsecret",
         "BODY": "&n;"}
UNVERIFIED = b"The form could not be verified.\n"
TOKENS = {"turnstile": "cf-turnstile-response", "hcaptcha": "h-captcha-response",
          "recaptcha": "g-recaptcha-response"}


class CaptchaTest(DovraTestCase):
    def test_a_form_that_cannot_be_verified_is_refused(self):
        for provider, token in TOKENS.items():
            for query in ("n=x&%s=XXXX.DUMMY.TOKEN" % token, "n=x", "n=x&%s=" % token):
                with self.subTest(provider=provider, query=query):
                    site = Site(self, config=config_text(dict(ENTRY, CAPTCHA=provider)))
                    with SmtpServer(self) as server:
                        page = site.run(query=query)
                        script = site.run(query=query, env={"HTTP_ACCEPT": "application/json"})
                    self.assertAnswer(page, b"Status: 422\n" + error_page(UNVERIFIED))
                    head, _, body = script.stdout.partition(b"\n\n")
                    self.assertEqual(head, b"Status: 422\nContent-Type: application/json; "
                                     b"charset=utf-8")
                    self.assertEqual(json.loads(body), {"ok": False, "captcha": True,
                                                        "error": UNVERIFIED.decode().strip()})
                    self.assertEqual(server.sessions, [])
                    self.assertNoLog(site)

    def test_a_captcha_that_names_no_provider_checks_nothing(self):
        site = Site(self, config=config_text(dict(ENTRY, CAPTCHA="recaptcha3")))
        with SmtpServer(self) as server:
            self.assertAnswer(site.run(query="n=x"), error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)


if __name__ == "__main__":
    main()
