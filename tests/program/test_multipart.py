"""multipart, config - multipart forms: the same fields sent URL-encoded and as
multipart/form-data give the same answer, the same bytes on the SMTP wire and
the same log line; the multipart specifics (boundaries, file names, raw bytes,
the text cap); and the bodies that do not parse, which get a page and are
neither logged nor sent."""

from dovra_harness import (PAGE_C, SENT_MESSAGE, DovraTestCase, Site, SmtpServer, config_text,
                           dialogue, error_page, main, redirect)
from multipart_form import FileField, multipart, post_multipart, post_urlencoded, urlencoded

UNREADABLE_MESSAGE = b"The form's data could not be read.\n"

ENTRIES = [
    {"SERVER": "127.0.0.1", "FROM": "Web <web@example.org>", "TO": "Sales <sales@example.org>",
     "SUBJECT": "Order from &name;", "SUCCESS": "/thanks.html", "LOG": "order by &name; &cv;",
     "REQUIRED": "name,Email", "HONEYPOT": "website",
     "BODY": "Name: &name;\nMail: &Email;\nNote: &note;\nCV: &cv;\n&na me;\n.\nend"},
    {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
     "SUBJECT": "&name;", "CHARSET": "utf-8"},
    # The expanded body fills the room that the request's length gives the sender.
    {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
     "BODY": "&v;&v;&v;&v;&v;&v;"},
]

BASE = [(b"Config", b"1"), (b"name", b"Ann"), (b"Email", b"ann@example.org"),
        (b"EmailDoubleCheck", b"ann@example.org")]


def log_without_stamp(site):
    """Each log line without its minute stamp, which may differ between two runs."""
    lines = []
    for content in site.log_files().values():
        for line in content.splitlines():
            address, _, rest = line.partition(b" ")
            lines.append(address + b" " + rest.partition(b" ")[2])
    return lines


class OracleTest(DovraTestCase):
    """Each case is sent both ways to a site of its own; everything must agree."""

    CASES = [
        ("plain fields", BASE + [(b"note", b"hello")]),
        ("signs that URL encoding escapes",
         BASE + [(b"note", b"a&b=c%41+d;e &name; 100%"), (b"na me", b"x=y")]),
        ("line ends and a line of one dot", BASE + [(b"note", b"one\r\n.\r\ntwo\r\n\r\n")]),
        ("UTF-8", BASE + [(b"note", "Grüße, €, 日本".encode())]),
        ("empty values and names", BASE + [(b"note", b""), (b"", b"x"), (b"", b"")]),
        ("the first of two fields of a name", BASE + [(b"note", b"first"), (b"NOTE", b"second")]),
        ("a file field gives the file's name", BASE + [(b"cv", FileField(b"cv.pdf", b"%PDF"))]),
        ("an empty file field", BASE + [(b"cv", FileField(b"", b""))]),
        ("the field list of the second entry, with CHARSET",
         [(b"Config", b"2"), (b"name", "Zoë".encode()), (b"note", b"a\r\nb"),
          (b"cv", FileField(b"x.txt", b"x"))]),
        ("a required field missing", BASE[:1] + [(b"Email", b"ann@example.org")]),
        ("a required field blank", [(b"name", b" \t ")] + BASE[2:]),
        ("an invalid address", BASE[:2] + [(b"Email", b"ann@"), (b"EmailDoubleCheck", b"ann@")]),
        ("a mismatch", BASE[:3] + [(b"EmailDoubleCheck", b"bob@example.org")]),
        ("the trap", BASE + [(b"website", b"http://spam.example")]),
        ("no Config field", BASE[1:]),
        ("a body as long as the room of the URL-encoded request",
         [(b"Config", b"3"), (b"v", "é".encode() * 3000)]),
    ]

    def run_both(self, fields, server_replies=None):
        results = []
        for post in (post_urlencoded, post_multipart):
            site = Site(self, config=config_text(*ENTRIES).encode("utf-8"))
            with SmtpServer(self, server_replies) as server:
                result = post(site, fields)
            results.append((result, server.sessions, log_without_stamp(site)))
        return results

    def test_the_same_fields_both_ways(self):
        for title, fields in self.CASES:
            with self.subTest(case=title):
                (url, url_wire, url_log), (form, form_wire, form_log) = self.run_both(fields)
                self.assertEqual(form.stderr, b"")
                self.assertEqual(form.status, 1)
                self.assertEqual(form.stdout, url.stdout)
                self.assertEqual(form_wire, url_wire)
                self.assertEqual(form_log, url_log)

    def test_the_oracle_sees_what_it_compares(self):
        """The URL-encoded side delivers what the entry says: the comparison above has teeth."""
        fields = BASE + [(b"note", b"a&b"), (b"cv", FileField(b"cv.pdf", b"data"))]
        (url, wire, log), _ = self.run_both(fields)
        self.assertEqual(url.stdout, redirect(b"/thanks.html"))
        self.assertEqual(wire, [dialogue(
            b"web@example.org", b"sales@example.org",
            b"From: Web <web@example.org>\r\nTo: Sales <sales@example.org>\r\n"
            b"Subject: Order from Ann\r\n",
            b"Name: Ann\r\nMail: ann@example.org\r\nNote: a&b\r\nCV: cv.pdf\r\n&na me;\r\n..\r\n"
            b"end")])
        self.assertEqual(log, [b"192.0.2.7 (1) order by Ann cv.pdf"])


class MultipartTest(DovraTestCase):
    ENTRY = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
             "BODY": "[&a;] [&f;]"}

    def deliver(self, body, content_type, env=None):
        site = Site(self, config=config_text(self.ENTRY))
        environment = {"CONTENT_TYPE": content_type}
        environment.update(env or {})
        with SmtpServer(self) as server:
            result = site.run(post=body, env=environment)
        return site, server, result

    def assertBody(self, body, content_type, text):
        site, server, result = self.deliver(body, content_type)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(server.sessions, [dialogue(b"web@example.org", b"sales@example.org",
                                                    b"From: web@example.org\r\n"
                                                    b"To: sales@example.org\r\n", text)])

    def test_boundaries_and_part_headers(self):
        part = b'Content-Disposition: form-data; name="a"\r\n\r\nA\r\n'
        cases = [
            ("quoted boundary", 'multipart/form-data; boundary="b c"',
             b"--b c\r\n" + part + b"--b c--\r\n"),
            ("bare boundary", "multipart/form-data; boundary=xyz",
             b"--xyz\r\n" + part + b"--xyz--"),
            ("type and parameter in any case, blanks", " Multipart/Form-Data ;  BOUNDARY = xyz ",
             b"--xyz\r\n" + part + b"--xyz--\r\n"),
            ("a parameter before the boundary", "multipart/form-data; charset=utf-8; boundary=q",
             b"--q\r\n" + part + b"--q--\r\n"),
            ("preamble, padding after a delimiter, epilogue", "multipart/form-data; boundary=q",
             b"ignored\r\n--q \t\r\n" + part + b"--q--\r\nignored too"),
            ("header names in any case, other headers, unquoted name",
             "multipart/form-data; boundary=q",
             b"--q\r\nX-Other: 1\r\ncontent-disposition: FORM-DATA;name=a\r\n"
             b"Content-Type: text/plain\r\n\r\nA\r\n--q--\r\n"),
            ("a boundary of 70 characters", "multipart/form-data; boundary=" + "b" * 70,
             b"--" + b"b" * 70 + b"\r\n" + part + b"--" + b"b" * 70 + b"--\r\n"),
            ("the boundary's text inside a value", "multipart/form-data; boundary=q",
             b'--q\r\nContent-Disposition: form-data; name="a"\r\n\r\nx--q\r\n--qq\r\n--q-y'
             b"\r\n--q--\r\n"),
        ]
        for title, content_type, body in cases:
            with self.subTest(case=title):
                value = b"x--q\r\n--qq\r\n--q-y" if "inside" in title else b"A"
                self.assertBody(body, content_type, b"[" + value + b"] [&f;]")

    def test_values_are_taken_as_they_come(self):
        # No percent-decoding, no "+" as a blank; bare line ends stay line ends.
        body = (b'--q\r\nContent-Disposition: form-data; name="a"\r\n\r\n%41+%2B\nx\ry'
                b'\r\n--q--\r\n')
        self.assertBody(body, "multipart/form-data; boundary=q", b"[%41+%2B\r\nx\r\ny] [&f;]")

    def test_file_names_lose_their_path(self):
        cases = [(b"C:\\Users\\ann\\cv.pdf", b"cv.pdf"), (b"/home/ann/cv.pdf", b"cv.pdf"),
                 (b"dir/sub\\cv.pdf", b"cv.pdf"), (b"cv.pdf", b"cv.pdf"), (b"", b""),
                 (b"C:\\folder\\", b"")]
        for filename, shown in cases:
            with self.subTest(filename=filename):
                content_type, body = multipart([(b"a", b"A"),
                                                (b"f", FileField(filename, b"content"))])
                self.assertBody(body, content_type, b"[A] [" + shown + b"]")

    def test_the_text_cap(self):
        """The text fields, written name=value&..., may take 51,200 bytes; one more is page C."""
        name_part = len(b"a=") + len(b"&f=") + len(b"cv.pdf")
        for extra, answer in ((0, error_page(SENT_MESSAGE)), (1, PAGE_C)):
            with self.subTest(length=51200 + extra):
                value = b"v" * (51200 + extra - name_part)
                fields = [(b"a", value), (b"f", FileField(b"cv.pdf", b"x" * 30000))]
                self.assertEqual(len(urlencoded(fields)), 51200 + extra)
                content_type, body = multipart(fields)
                site, server, result = self.deliver(body, content_type)
                self.assertAnswer(result, answer)
                self.assertEqual(len(server.sessions), 1 - extra)
                self.assertEqual(len(site.log_files()), 1 - extra)

    def test_bodies_that_do_not_parse(self):
        good = b'--q\r\nContent-Disposition: form-data; name="a"\r\n\r\nA\r\n--q--\r\n'
        cases = [
            ("no boundary", "multipart/form-data", good, None),
            ("an empty boundary", 'multipart/form-data; boundary=""', good, None),
            ("a boundary of 71 characters", "multipart/form-data; boundary=" + "q" * 71,
             good.replace(b"--q", b"--" + b"q" * 71), None),
            ("a part without a name", "multipart/form-data; boundary=q",
             b'--q\r\nContent-Disposition: form-data; filename="x"\r\n\r\nA\r\n--q--\r\n', None),
            ("a part without Content-Disposition", "multipart/form-data; boundary=q",
             b"--q\r\nContent-Type: text/plain\r\n\r\nA\r\n--q--\r\n", None),
            ("a part that is not form-data", "multipart/form-data; boundary=q",
             b'--q\r\nContent-Disposition: attachment; name="a"\r\n\r\nA\r\n--q--\r\n', None),
            ("the body ends before the closing boundary", "multipart/form-data; boundary=q",
             good[:-8], None),
            ("the body ends in the headers", "multipart/form-data; boundary=q",
             b'--q\r\nContent-Disposition: form-data; name="a"\r\n', None),
            ("no delimiter at all", "multipart/form-data; boundary=q", b"a=1&b=2", None),
            ("no part", "multipart/form-data; boundary=q", b"--q--\r\n", None),
            ("another boundary", "multipart/form-data; boundary=other", good, None),
            ("CONTENT_LENGTH larger than the body", "multipart/form-data; boundary=q", good,
             str(len(good) + 1)),
            ("a large CONTENT_LENGTH, a short body", "multipart/form-data; boundary=q",
             good * 20, str(len(good) * 20 + 5)),
        ]
        for title, content_type, body, length in cases:
            with self.subTest(case=title):
                site = Site(self, config=config_text(self.ENTRY))
                with SmtpServer(self) as server:
                    result = site.run(post=body, content_length=length,
                                      env={"CONTENT_TYPE": content_type})
                self.assertAnswer(result, error_page(UNREADABLE_MESSAGE))
                self.assertEqual(server.sessions, [])
                self.assertNoLog(site)

    def test_other_types_stay_url_encoded(self):
        for content_type in ("application/x-www-form-urlencoded", "text/plain",
                             "multipart/mixed; boundary=q", "multipart/form-datax; boundary=q"):
            with self.subTest(content_type=content_type):
                self.assertBody(b"a=1&f=%41", content_type, b"[1] [A]")

    def test_a_get_with_the_type_reads_its_query(self):
        site = Site(self, config=config_text(self.ENTRY))
        with SmtpServer(self) as server:
            result = site.run(query="a=1", env={"CONTENT_TYPE": "multipart/form-data; boundary=q"})
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)


if __name__ == "__main__":
    main()
