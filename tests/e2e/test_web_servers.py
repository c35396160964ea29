"""dovra, the whole program - the program installed in a site's cgi-bin behind
a real web server, with the recipe from deploy/, mailing through a private
Postfix.

    test_web_servers.py PROGRAM lighttpd|apache|nginx [unittest options]
"""

import email
import email.policy
import json
import os
import sys
import unittest

import peers
import sample

SERVERS = {"lighttpd": peers.Lighttpd, "apache": peers.Apache, "nginx": peers.Nginx}

CGI = "/cgi-bin/dovra"

# lighttpd answers 400 to a URL that holds an encoded line break (or any
# control character), so GET submissions carry a message of one line; text
# areas need POST.
ONE_LINE = "A message on one line"

# Configuration 2 takes files of up to 4 MB; configuration 1, which the other tests use, none.
ATTACH_LINE = "ATTACH: 4096\r\n"
UPLOAD_SIZE = 2 * 1024 * 1024
# A site whose pages may post to configuration 2 from another origin.
ORIGINS_LINE = "ORIGINS: https://shop.example.com\r\n"


class WebServerTest(unittest.TestCase):
    program = None
    server = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", cls.program)
        cls.site.write_config(sample.CONFIG + ATTACH_LINE)
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix"))
        cls.web = peers.start(cls, cls.server(cls.site))

    def tearDown(self):
        self.assertEqual(self.web.sanitizer_reports(), [])

    def log_lines(self):
        return self.site.log_text().splitlines()

    def assert_delivered(self, reply, values):
        # Each server passes the program's "Status: 302" and its local
        # Location on to the browser instead of serving the page itself.
        self.assertEqual(reply.status, 302, reply.text())
        self.assertEqual(reply.headers["Location"], sample.SUCCESS)
        subject = "Order from " + values["name"]
        data = peers.wait_until(lambda: sample.find_message(self.mail.messages(), subject), 30,
                                lambda: "the mail '%s'; mail log:\n%s" % (subject, self.mail.log()))
        message = sample.parse_message(data)
        self.assertEqual(message["X-Mailer"], sample.X_MAILER)
        self.assertEqual(message.get_payload(), sample.expected_body(values))

    def assert_logged(self, lines_before):
        lines = self.log_lines()
        self.assertEqual(len(lines), lines_before + 1, lines)
        entry = sample.LOG_LINE.match(lines[-1])
        self.assertIsNotNone(entry, lines[-1])
        self.assertEqual(entry["address"], peers.LOOPBACK)
        self.assertEqual(entry["text"], sample.LOG_TEXT)

    def test_get_submission_is_delivered_and_redirected(self):
        values = sample.fields(name="Ann Get", message=ONE_LINE)
        lines_before = len(self.log_lines())
        reply = peers.http_request("GET", CGI + "?" + sample.encode(values))
        self.assert_delivered(reply, values)
        self.assert_logged(lines_before)

    def test_post_submission_is_delivered_and_redirected(self):
        values = sample.fields(name="Ann Post")
        lines_before = len(self.log_lines())
        reply = peers.http_request("POST", CGI, sample.encode(values))
        self.assert_delivered(reply, values)
        self.assert_logged(lines_before)

    def test_redirect_leads_to_the_success_page(self):
        values = sample.fields(name="Ann Follows")
        reply = peers.http_request("POST", CGI, sample.encode(values))
        self.assertEqual(reply.status, 302, reply.text())
        thanks = peers.http_request("GET", reply.headers["Location"])
        self.assertEqual(thanks.status, 200)
        self.assertIn("Thank you", thanks.text())

    def test_each_check_refuses_with_its_page(self):
        for check, changes, message in sample.REFUSALS:
            for method in ("GET", "POST"):
                with self.subTest(check=check, method=method):
                    lines_before = len(self.log_lines())
                    if method == "GET":
                        values = sample.fields(**dict(changes, message=ONE_LINE))
                        reply = peers.http_request("GET", CGI + "?" + sample.encode(values))
                    else:
                        reply = peers.http_request("POST", CGI,
                                                   sample.encode(sample.fields(**changes)))
                    self.assertEqual(reply.status, 200)
                    self.assertTrue(reply.headers["Content-Type"].startswith("text/html"))
                    self.assertEqual(sample.normalised(reply.text()), sample.page(message))
                    # Refused before the log line, so before any mail.
                    self.assertEqual(len(self.log_lines()), lines_before)

    def test_a_file_upload_is_attached_and_answered_in_json(self):
        """A form with a 2 MB file, as a script sends a FormData: the server passes the body
        whole, the answer is JSON, and the file arrives as it was sent."""
        content = os.urandom(UPLOAD_SIZE)
        boundary = b"----DovraE2e" + os.urandom(8).hex().encode()
        parts = [b'Content-Disposition: form-data; name="Config"\r\n\r\n2',
                 b'Content-Disposition: form-data; name="name"\r\n\r\nAnn Upload',
                 b'Content-Disposition: form-data; name="cv"; filename="cv.bin"\r\n'
                 b"Content-Type: application/octet-stream\r\n\r\n" + content]
        body = b"".join(b"--" + boundary + b"\r\n" + part + b"\r\n" for part in parts)
        body += b"--" + boundary + b"--\r\n"
        lines_before = len(self.log_lines())
        reply = peers.http_request("POST", CGI, body, headers={
            "Content-Type": "multipart/form-data; boundary=" + boundary.decode(),
            "Accept": "application/json"})
        self.assertEqual(reply.status, 200, reply.text()[:300])
        self.assertTrue(reply.headers["Content-Type"].startswith("application/json"))
        self.assertEqual(json.loads(reply.text()), {"ok": True})
        self.assertEqual(len(self.log_lines()), lines_before + 1)
        data = peers.wait_until(lambda: sample.find_message(self.mail.messages(), "Question"), 30,
                                lambda: "the mail with the file; mail log:\n" + self.mail.log())
        message = email.message_from_bytes(data, policy=email.policy.default)
        text, attached = message.iter_parts()
        self.assertIn("name: Ann Upload", text.get_content())
        self.assertEqual(attached.get_filename(), "cv.bin")
        self.assertEqual(attached.get_payload(decode=True), content)

    def test_a_preflight_reaches_the_program(self):
        """The server hands a browser's OPTIONS to the program, which answers it."""
        self.site.write_config(sample.CONFIG + ATTACH_LINE + ORIGINS_LINE)
        self.addCleanup(self.site.write_config, sample.CONFIG + ATTACH_LINE)
        lines_before = len(self.log_lines())
        for origin, status in (("https://shop.example.com", 204), ("https://evil.example", 403)):
            with self.subTest(origin=origin):
                reply = peers.http_request("OPTIONS", CGI, headers={
                    "Origin": origin, "Access-Control-Request-Method": "POST",
                    "Access-Control-Request-Headers": "accept"})
                self.assertEqual(reply.status, status, reply.text())
                allowed = reply.headers.get("Access-Control-Allow-Origin")
                self.assertEqual(allowed, origin if status == 204 else None)
                if status == 204:
                    self.assertEqual(reply.headers["Access-Control-Allow-Methods"], "POST")
                    self.assertEqual(reply.body, b"")
        self.assertEqual(len(self.log_lines()), lines_before)

    def test_data_files_are_not_served(self):
        # A submission first, so that today's log file exists and has a line.
        reply = peers.http_request("POST", CGI, sample.encode(sample.fields(name="Ann Logged")))
        self.assertEqual(reply.status, 302, reply.text())
        log_file = self.site.log_files()[-1]
        secrets = [sample.CONFIG.splitlines()[3].encode(), b"Sales Desk", b"SERVER:",
                   self.site.log_text().splitlines()[-1].encode()]
        paths = ["/cgi-bin/dovradata/config.txt",
                 "/cgi-bin/dovradata/logs/" + log_file.name,
                 "/cgi-bin/dovradata/", "/cgi-bin/dovradata/logs/",
                 "/cgi-bin/%64ovradata/config.txt", "/cgi-bin/dovradata/%63onfig.txt",
                 "/cgi-bin//dovradata/config.txt", "/cgi-bin/./dovradata/config.txt",
                 "/cgi-bin/x/../dovradata/config.txt", "/cgi-bin/dovra/../dovradata/config.txt",
                 "/cgi-bin/dovradata%2fconfig.txt", "/cgi-bin/dovradata/config.txt/",
                 "/cgi-bin/dovradata/config.txt?x=1"]
        for path in paths:
            with self.subTest(path=path):
                status, reply = peers.raw_http_request("GET %s HTTP/1.1" % path)
                self.assertIn(status, (403, 404), reply[:300])
                # The server's own error page: fcgiwrap refuses to run a data
                # file too, but with a text/plain reply, and must not be the
                # only guard.
                head = reply.split(b"\r\n\r\n", 1)[0].lower()
                self.assertIn(b"content-type: text/html", head, reply[:300])
                for secret in secrets:
                    self.assertNotIn(secret, reply)


def main():
    WebServerTest.program = sample.program_argument()
    if len(sys.argv) < 2 or sys.argv[1] not in SERVERS:
        sys.exit("usage: test_web_servers.py PROGRAM %s" % "|".join(SERVERS))
    WebServerTest.server = SERVERS[sys.argv.pop(1)]
    unittest.main()


if __name__ == "__main__":
    peers.enter_private_network()
    main()
