"""dovra, the whole program - a visitor in a real browser at the demo site.

Headless Chromium (form.mjs, through playwright-core) fills in the demo's
contact form served by lighttpd with the program in its cgi-bin, in a
network namespace of the test's own, with a private Postfix on port 25:
a complete form lands on the thanks page and its mail is in the Maildir,
while the form's hidden robot trap stays untouched; a form without its
required name gets the program's page and no mail. A scripted robot that
fills in every field of the form, the trap too, gets the same redirect as
a visitor, and no mail arrives. The final page of each run is kept as a
screenshot in the artifacts folder.

Usage: browser_test.py PROGRAM ARTIFACT_DIR
"""

import html.parser
import json
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
sys.path.insert(0, str(REPOSITORY / "tests" / "e2e"))

import peers  # noqa: E402

DEMO = REPOSITORY / "demo"
BASE_URL = "http://%s:%d/" % (peers.LOOPBACK, peers.HTTP_PORT)
BROWSER_TIMEOUT = 120

# The demo's configuration sends to example.com; this Postfix keeps mail
# for that domain in its Maildir.
MAIL_SETTINGS = {"virtual_mailbox_domains": "example.com"}

# What the visitor types. The message has a line of a single "." and an
# ampersand, which must reach the mailbox as they were typed.
VISITOR_NAME = "Ann Example"
VISITOR_EMAIL = "ann@example.org"
VISITOR_MESSAGE_LINES = ["Hello,", ".", "please call me back & soon."]
VISITOR = {"name": VISITOR_NAME, "Email": VISITOR_EMAIL,
           "message": "\n".join(VISITOR_MESSAGE_LINES)}

# The name of the demo's trap field, as its forms and configuration give it.
TRAP_FIELD = "website"

# How long the robot's mail would take to arrive, if one were sent.
ROBOT_MAIL_WAIT = 3

PROGRAM = None
ARTIFACTS = None


class FormFields(html.parser.HTMLParser):
    """The names of a page's form fields and the values they come with, in
    the order of the page, as a robot reads them."""

    def __init__(self):
        super().__init__()
        self.fields = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag in ("input", "textarea", "select") and attributes.get("name"):
            self.fields.append((attributes["name"], attributes.get("type", tag),
                                attributes.get("value") or ""))


def headers_and_body(message):
    """Splits a delivered message (bytes with LF line ends, as Postfix
    stores it) into its header lines and its body lines."""
    head, _, body = message.decode("utf-8").partition("\n\n")
    return head.split("\n"), body.split("\n")


class ContactFormInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", PROGRAM)
        for page in (DEMO / "htdocs").iterdir():
            cls.site.write_page(page.name, page.read_text())
        cls.site.write_config((DEMO / "dovradata" / "config.txt").read_bytes())
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix", MAIL_SETTINGS))
        cls.web = peers.start(cls, peers.Lighttpd(cls.site))

    def setUp(self):
        self.mail.clear_messages()
        self.site.clear_logs()

    def tearDown(self):
        self.assertEqual(self.web.sanitizer_reports(), [])

    def visit(self, scenario, fields):
        """Runs one visitor who types fields into the contact form; returns
        the final page as {url, title, text}."""
        screenshot = ARTIFACTS / ("contact-%s.png" % scenario)
        if screenshot.exists():
            screenshot.unlink()
        run = subprocess.run(["node", str(HERE / "form.mjs"), BASE_URL, json.dumps(fields),
                              str(screenshot)],
                             capture_output=True, text=True, timeout=BROWSER_TIMEOUT)
        self.assertEqual(run.returncode, 0, "browser run failed:\n" + run.stderr + run.stdout)
        self.assertTrue(screenshot.is_file(), "no screenshot of the final page")
        return json.loads(run.stdout.strip().splitlines()[-1])

    def test_complete_form_lands_on_thanks_page_and_mail_is_delivered(self):
        page = self.visit("complete", VISITOR)

        # The trap was on the page, off the screen, and left empty.
        self.assertEqual(page["trap"], {"present": True, "value": "", "offScreen": True})
        self.assertEqual(page["url"], BASE_URL + "thanks.html")
        self.assertIn("Thank you!", page["text"])
        message = self.mail.wait_for_messages(1)[0]
        (ARTIFACTS / "contact-complete.eml").write_bytes(message)
        headers, body = headers_and_body(message)
        for line in ("From: Demo web site <website@example.com>",
                     "To: Site owner <owner@example.com>",
                     "Subject: Contact form: message from " + VISITOR_NAME,
                     "Reply-To: %s <%s>" % (VISITOR_NAME, VISITOR_EMAIL),
                     "Content-Type: text/plain; charset=utf-8",
                     "X-Mailer: Korvane Dovra v2.00 (https://dovra.korvane.example/)"):
            self.assertIn(line, headers)
        expected_body = ["Message sent with the contact form of the demo site.", "",
                         "Name:    " + VISITOR_NAME, "E-mail:  " + VISITOR_EMAIL, ""]
        expected_body += VISITOR_MESSAGE_LINES
        self.assertEqual(body[:len(expected_body)], expected_body)
        self.assertEqual([line for line in body[len(expected_body):] if line], [])
        log_lines = self.site.log_text().splitlines()
        self.assertEqual(len(log_lines), 1)
        self.assertRegex(log_lines[0], r"^127\.0\.0\.1 [0-9A-F]{8} \(1\) contact from %s <%s>$" %
                         (VISITOR_NAME, VISITOR_EMAIL))

    def test_robot_filling_every_field_gets_the_redirect_and_no_mail_is_sent(self):
        reader = FormFields()
        reader.feed(peers.http_request("GET", "/contact.html").text())
        self.assertIn(TRAP_FIELD, [name for name, _, _ in reader.fields])
        # The robot keeps hidden values and fills in everything else.
        values = [(name, value if kind == "hidden" else
                   "robot@example.net" if "mail" in name.lower() else "Buy now " + name)
                  for name, kind, value in reader.fields]
        log_before = len(self.mail.log())
        reply = peers.http_request("POST", "/cgi-bin/dovra", urllib.parse.urlencode(values))

        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.headers["Location"], "/thanks.html")
        time.sleep(ROBOT_MAIL_WAIT)
        self.assertEqual(self.mail.messages(), [])
        # No connection reached the mail server at all.
        self.assertNotIn("connect from", self.mail.log()[log_before:])
        log_lines = self.site.log_text().splitlines()
        self.assertEqual(len(log_lines), 1)
        self.assertRegex(log_lines[0], r"^127\.0\.0\.1 [0-9A-F]{8} \(1\) \[trap\] contact from "
                         r"Buy now name <robot@example\.net>$")

    def test_form_without_required_name_shows_the_error_page(self):
        page = self.visit("no-name", dict(VISITOR, name=""))

        self.assertEqual(page["url"], BASE_URL + "cgi-bin/dovra")
        self.assertEqual(page["text"].strip().splitlines(),
                         ["All required fields must be filled in!", "",
                          "Press your browsers 'Back' button to continue..."])
        self.assertEqual(self.mail.messages(), [])
        self.assertEqual(self.site.log_files(), [])


def main():
    global PROGRAM, ARTIFACTS
    peers.enter_private_network()
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PROGRAM = Path(sys.argv[1]).resolve()
    ARTIFACTS = Path(sys.argv[2]).resolve()
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    if shutil.which("chromium") is None:
        sys.exit("chromium is not installed (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
