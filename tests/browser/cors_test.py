"""dovra, the whole program - a page of one site sends its form with fetch()
to Dovra on another, in a real browser.

lighttpd serves the page on port 8081 and the program on port 8080, in a
network namespace of the test's own, with a private Postfix on port 25; the
entry lists http://127.0.0.1:8081 under ORIGINS. Headless Chromium
(cors.mjs) opens the page and posts the form with fetch(): from the listed
origin its script reads the JSON answer and the mail arrives, with a
request that the browser sends at once and with one that it asks about
first (a preflight, OPTIONS). From http://localhost:8081, another origin,
the browser keeps the answer from the script, and nothing is logged or
sent.

Usage: cors_test.py PROGRAM ARTIFACT_DIR
"""

import json
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
sys.path.insert(0, str(REPOSITORY / "tests" / "e2e"))

import peers  # noqa: E402

PAGE_PORT = 8081
LISTED = "http://127.0.0.1:%d" % PAGE_PORT
ELSEWHERE = "http://localhost:%d" % PAGE_PORT
PROGRAM_URL = "http://127.0.0.1:%d/cgi-bin/dovra" % peers.HTTP_PORT
BROWSER_TIMEOUT = 120
# How long a mail would take to arrive, if one were sent.
MAIL_WAIT = 3
ACCESS_LOG_FLUSH = 1.5

MAIL_SETTINGS = {"virtual_mailbox_domains": "example.com"}
CONFIG = "\n".join([
    "SERVER: 127.0.0.1",
    "FROM: Web site <website@example.com>",
    "TO: Site owner <owner@example.com>",
    "SUBJECT: Message from &name;",
    "LOG: from &name;",
    "REQUIRED: name,message",
    "ORIGINS: https://www.example.com " + LISTED,
    "BODY",
    "&message;",
    ":BODY",
    "",
])
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Contact</title></head>
<body>
<form id="contact" method="post" action="%s">
  <input type="text" name="name">
  <textarea name="message"></textarea>
</form>
</body></html>
""" % PROGRAM_URL

# The page's own web server: static files of the same htdocs, on another port.
PAGE_SERVER_CONFIG = """
server.bind = "127.0.0.1"
server.port = %d
server.username = "www-data"
server.groupname = "www-data"
server.document-root = "%s"
server.errorlog = "%s"
mimetype.assign = (".html" => "text/html; charset=utf-8")
"""

# What reached the program's web server, one request a line: method, path and query, status.
ACCESS_LOG = """
server.modules += ("mod_accesslog")
accesslog.filename = "%s"
accesslog.format = "%%m %%U?%%q %%s"
"""

PROGRAM = None


class LoggingLighttpd(peers.Lighttpd):
    """The recipe's lighttpd, with an access log of its requests."""

    def launch(self):
        self.access_log = self.site.run / "access.log"
        with open(self.config, "a") as config:
            config.write(ACCESS_LOG % self.access_log)
        return super().launch()

    def requests(self):
        """The requests so far, each "METHOD PATH STATUS"; lighttpd writes them as they end."""
        if not self.access_log.exists():
            return []
        return self.access_log.read_text().splitlines()


class PageServer(peers.Process):
    def __init__(self, site):
        config = site.run / "page-lighttpd.conf"
        config.write_text(PAGE_SERVER_CONFIG % (PAGE_PORT, site.htdocs,
                                               site.run / "page-lighttpd-error.log"))
        super().__init__(["lighttpd", "-D", "-f", str(config)], site.run / "page-lighttpd.out",
                         ready=lambda: peers.port_open(PAGE_PORT))


class CorsInBrowser(unittest.TestCase):
    marks = 0

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", PROGRAM)
        cls.site.write_page("cors.html", PAGE)
        cls.site.write_config(CONFIG)
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix", MAIL_SETTINGS))
        cls.web = peers.start(cls, LoggingLighttpd(cls.site))
        cls.page_server = peers.start(cls, PageServer(cls.site))

    def setUp(self):
        self.mail.clear_messages()
        self.site.clear_logs()

    def tearDown(self):
        self.assertEqual(self.web.sanitizer_reports(), [])

    def assertProgramRequests(self, mark, expected):
        """The requests of one case, told apart by its mark. lighttpd writes its access
        log now and then, so they are waited for, and a while more for any other."""
        def seen():
            return [line.replace("?case=%d" % mark, "") for line in self.web.requests()
                    if "?case=%d " % mark in line]
        peers.wait_until(lambda: len(seen()) >= len(expected), 20,
                         lambda: "the requests %s, seen %s" % (expected, seen()))
        time.sleep(ACCESS_LOG_FLUSH)
        self.assertEqual(seen(), expected)

    def send(self, origin, name, preflight):
        """Sends the form from a page of origin; returns what its script saw, and the mark."""
        CorsInBrowser.marks += 1
        fields = {"name": name, "message": "Hello from " + origin}
        run = subprocess.run(["node", str(HERE / "cors.mjs"), origin + "/cors.html",
                              json.dumps(fields), "1" if preflight else "0", str(self.marks)],
                             capture_output=True, text=True, timeout=BROWSER_TIMEOUT)
        self.assertEqual(run.returncode, 0, "browser run failed:\n" + run.stderr + run.stdout)
        return json.loads(run.stdout.strip().splitlines()[-1]), self.marks

    def test_the_listed_origin_reads_the_answer_and_the_mail_goes_out(self):
        for preflight in (False, True):
            with self.subTest(preflight=preflight):
                self.mail.clear_messages()
                self.site.clear_logs()
                name = "Ann preflight" if preflight else "Ann"
                seen, mark = self.send(LISTED, name, preflight)
                self.assertEqual(seen, {"status": 200, "body": {"ok": True}})
                self.assertProgramRequests(mark, (["OPTIONS /cgi-bin/dovra 204"] if preflight
                                                   else []) + ["POST /cgi-bin/dovra 200"])
                message = self.mail.wait_for_messages(1)[0]
                self.assertIn(b"Subject: Message from " + name.encode(), message)
                self.assertRegex(self.site.log_text(),
                                 r"^127\.0\.0\.1 [0-9A-F]{8} \(1\) from %s\n$" % name)

    def test_a_failed_check_is_readable_too(self):
        seen, _ = self.send(LISTED, "", False)
        self.assertEqual(seen["status"], 422)
        self.assertEqual(seen["body"]["missing"], ["name"])

    def test_another_origin_cannot_read_the_answer_and_nothing_is_sent(self):
        for preflight in (False, True):
            with self.subTest(preflight=preflight):
                seen, mark = self.send(ELSEWHERE, "Eve", preflight)
                self.assertEqual(list(seen), ["error"])
                self.assertIn("Failed to fetch", seen["error"])
                # Asked first, the browser never sends the form at all.
                self.assertProgramRequests(mark, ["OPTIONS /cgi-bin/dovra 403"] if preflight
                                           else ["POST /cgi-bin/dovra 403"])
        time.sleep(MAIL_WAIT)
        self.assertEqual(self.mail.messages(), [])
        self.assertEqual(self.site.log_files(), [])


def main():
    global PROGRAM
    peers.enter_private_network()
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PROGRAM = Path(sys.argv[1]).resolve()
    Path(sys.argv[2]).mkdir(parents=True, exist_ok=True)
    if shutil.which("chromium") is None:
        sys.exit("chromium is not installed (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
