"""answer, submission-checks - JSON answers: every outcome under every kind of
Accept. A request that asks for application/json and not text/html (a weight
of 0 asks for neither) gets its answer as JSON, each parsed with Python's json;
every other Accept, a browser's first of all, gets the bytes it got before."""

import json

from dovra_harness import (EMAIL_MESSAGE, LOG_FAILED, MISMATCH_MESSAGE, PAGE_B, PAGE_C,
                           REQUIRED_MESSAGE,
                           SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site, SmtpServer,
                           config_text, error_page, main, redirect)
from multipart_form import FileField, multipart

ENTRY = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
         "REQUIRED": "name,phone", "HONEYPOT": "website", "ATTACH": "1", "BODY": "&name;"}
WITH_SUCCESS = dict(ENTRY, SUCCESS="/thanks.html?from=\"form\"")
GOOD = "name=Ann&phone=1&Email=a@b.cc&EmailDoubleCheck=a@b.cc"
UNREADABLE = "The form's data could not be read."
TOO_LARGE = "The files sent are too large: at most 1 KB can be attached."

JSON_ACCEPTS = ["application/json", "Application/JSON", "application/json, text/plain, */*",
                "application/json;q=0.9", " text/plain ,application/json",
                # A weight of 0 says "not acceptable": it names nothing.
                "application/json, text/html;q=0", "application/json;q=0.001"]
PAGE_ACCEPTS = [None, "", "text/html,application/xhtml+xml,application/xml;q=0.9,"
                "image/avif,image/webp,*/*;q=0.8", "*/*", "text/html, application/json",
                "application/json; q=1, TEXT/HTML;q=0.1", "application/jsonx", "text/json",
                "application/json;q=0", "application/json; Q=0.000, text/plain",
                "application/json;level=1;q=0.", "text/plain, application/json ; q = 0.0"]


def strip(message):
    return message.rstrip(b"\n").decode()


class Outcome:
    """One request and the two answers it may get."""

    def __init__(self, title, page, status, body, entry=ENTRY, query=None, post=None,
                 content_type=None, server=False, replies=None):
        self.title, self.page, self.status, self.body = title, page, status, body
        self.entry, self.query, self.post, self.content_type = entry, query, post, content_type
        self.server, self.replies = server, replies


TOO_LARGE_TYPE, TOO_LARGE_BODY = multipart([(b"name", b"Ann"),
                                            (b"f", FileField(b"f", b"x" * 1025))])

OUTCOMES = [
    Outcome("delivered, with SUCCESS", redirect(b"/thanks.html?from=\"form\""), None,
            {"ok": True, "next": "/thanks.html?from=\"form\""}, entry=WITH_SUCCESS, query=GOOD,
            server=True),
    Outcome("delivered, without SUCCESS", error_page(SENT_MESSAGE), None, {"ok": True},
            query=GOOD, server=True),
    Outcome("caught by the trap", redirect(b"/thanks.html?from=\"form\""), None,
            {"ok": True, "next": "/thanks.html?from=\"form\""}, entry=WITH_SUCCESS,
            query="website=x"),
    Outcome("required fields missing", error_page(REQUIRED_MESSAGE), 422,
            {"ok": False, "error": strip(REQUIRED_MESSAGE), "missing": ["phone"],
             "invalid": ["Email"], "mismatch": []}, query="name=Ann&Email=x"),
    Outcome("an invalid address", error_page(EMAIL_MESSAGE), 422,
            {"ok": False, "error": strip(EMAIL_MESSAGE), "missing": [],
             "invalid": ["Email\ufffd\"\\\n", "Email"], "mismatch": ["EmailDoubleCheck"]},
            query=GOOD + "&=&Email%FF%22%5C%0A=x&EmailDoubleCheck=b@b.cc&Email=bad"),
    Outcome("a mismatch", error_page(MISMATCH_MESSAGE), 422,
            {"ok": False, "error": strip(MISMATCH_MESSAGE), "missing": [], "invalid": [],
             "mismatch": ["EmailDoubleCheck", "phoneDOUBLECHECK"]},
            query=GOOD + "&=&EmailDoubleCheck=x@y.zz&phoneDOUBLECHECK=2"),
    Outcome("not sent", error_page(UNSENT_MESSAGE), 502,
            {"ok": False, "error": strip(UNSENT_MESSAGE)}, query=GOOD,
            replies={"RCPT": b"550 no\r\n"}, server=True),
    Outcome("no request", PAGE_B, 400, {"ok": False, "error": "Unable to locate any paramters!"}),
    Outcome("a request too long", PAGE_C, 413, {"ok": False, "error": "CGI response too long!"},
            post="a=" + "x" * 51199),
    Outcome("a body that does not parse", error_page(UNREADABLE.encode() + b"\n"), 400,
            {"ok": False, "error": UNREADABLE}, post="--q--",
            content_type="multipart/form-data; boundary=q"),
    Outcome("files too large", error_page(TOO_LARGE.encode() + b"\n"), 413,
            {"ok": False, "error": TOO_LARGE}, post=TOO_LARGE_BODY,
            content_type=TOO_LARGE_TYPE),
]


class JsonTest(DovraTestCase):
    def answer(self, outcome, accept):
        site = Site(self, config=config_text(outcome.entry))
        env = {}
        if accept is not None:
            env["HTTP_ACCEPT"] = accept
        if outcome.content_type:
            env["CONTENT_TYPE"] = outcome.content_type
        with SmtpServer(self, outcome.replies) as server:
            result = site.run(query=outcome.query, post=outcome.post, env=env)
        self.assertEqual(len(server.sessions), 1 if outcome.server else 0)
        return result

    def test_outcomes_as_json(self):
        for outcome in OUTCOMES:
            for accept in JSON_ACCEPTS:
                with self.subTest(outcome=outcome.title, accept=accept):
                    result = self.answer(outcome, accept)
                    self.assertEqual(result.stderr, b"")
                    head, _, body = result.stdout.partition(b"\n\n")
                    status = [] if outcome.status is None else [b"Status: %d" % outcome.status]
                    self.assertEqual(head.split(b"\n"), status + [
                        b"Content-Type: application/json; charset=utf-8"])
                    self.assertTrue(body.endswith(b"}\n"), body)
                    self.assertEqual(json.loads(body.decode("utf-8")), outcome.body)

    def test_other_accepts_keep_the_pages(self):
        for outcome in OUTCOMES:
            for accept in PAGE_ACCEPTS:
                with self.subTest(outcome=outcome.title, accept=accept):
                    self.assertAnswer(self.answer(outcome, accept), outcome.page)

    def test_a_log_that_cannot_be_written_leaves_the_json_alone(self):
        """The page says so in a comment at its end; HTML comments have no place in JSON."""
        for accept, answer in ((None, error_page(SENT_MESSAGE) + LOG_FAILED),
                               ("application/json", b"Content-Type: application/json; "
                                b"charset=utf-8\n\n{\"ok\":true}\n")):
            with self.subTest(accept=accept):
                site = Site(self, config=config_text(ENTRY), logs=False)
                env = {"HTTP_ACCEPT": accept} if accept else {}
                with SmtpServer(self) as server:
                    result = site.run(query=GOOD, env=env)
                self.assertAnswer(result, answer)
                self.assertEqual(len(server.sessions), 1)

    def test_any_byte_stays_valid_json(self):
        """Field names of every byte, and UTF-8 that is broken in each way, in "invalid"."""
        names = [bytes([code]) for code in range(1, 256)] + [
            b"\xc3", b"\xc3\xa9", b"\xe2\x82", b"\xe2\x82\xac", b"\xed\xa0\x80",
            b"\xf0\x9f\x98\x80",
            b"\xf4\x90\x80\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf", b"\xff\xfe"]
        # Browsers write a quote and line ends in a name as %22, %0D and %0A.
        fields = [(b"Email" + name, b"x") for name in names if name not in (b'"', b"\r", b"\n")]
        # Written out here: the email package takes some control bytes for line ends.
        body = b"".join(b'--q\r\nContent-Disposition: form-data; name="' + name +
                        b'"\r\n\r\n' + value + b"\r\n" for name, value in fields) + b"--q--\r\n"
        site = Site(self, config=config_text(ENTRY))
        result = site.run(post=body, env={"CONTENT_TYPE": "multipart/form-data; boundary=q",
                                          "HTTP_ACCEPT": "application/json"})
        answer = json.loads(result.stdout.partition(b"\n\n")[2].decode("utf-8"))
        self.assertEqual(answer["missing"], ["name", "phone"])
        expected = [name.decode("utf-8", "replace") for name, _ in fields]
        self.assertEqual(answer["invalid"], expected)


if __name__ == "__main__":
    main()
