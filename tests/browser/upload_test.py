"""dovra, the whole program - a visitor in a real browser at a form with a file
field.

Headless Chromium (upload.mjs, through playwright-core) fills in the same
form twice, once sent with the default encoding and once as
multipart/form-data, served by lighttpd with the program in its cgi-bin and
a private Postfix on port 25, in a network namespace of the test's own.
Without ATTACH both give the same message and the same log line, the file
shown by its name. With ATTACH the file arrives as an attachment, equal
byte for byte to the file chosen, and the message's text is the same.

Usage: upload_test.py PROGRAM ARTIFACT_DIR
"""

import email
import email.policy
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))

import peers  # noqa: E402

BASE_URL = "http://%s:%d/" % (peers.LOOPBACK, peers.HTTP_PORT)
BROWSER_TIMEOUT = 120
MAIL_SETTINGS = {"virtual_mailbox_domains": "example.com"}

ENTRY = """SERVER: 127.0.0.1
FROM: Web site <website@example.com>
TO: Owner <owner@example.com>
SUBJECT: Upload from &name;
LOG: upload from &name; <&Email;>: &cv;
REQUIRED: name,Email
CHARSET: utf-8
SUCCESS: /thanks.html
"""
BODY = "BODY\nName: &name;\nMessage:\n&message;\nFile: &cv;\n:BODY\n"
CONFIG = ("CONFIGCOUNT: 2\nCONFIG: 1\n" + ENTRY + BODY + "CONFIG: 2\n" + ENTRY +
          "ATTACH: 64\n" + BODY)

FORM = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Upload</title></head><body>
<form method="post" action="/cgi-bin/dovra"%s>
  <input type="hidden" name="Config" value="%d">
  <input type="text" name="name">
  <input type="text" name="Email">
  <textarea name="message"></textarea>
  <input type="file" name="cv">
  <button type="submit">Send</button>
</form>
</body></html>
"""
PAGES = {"plain.html": FORM % ("", 1),
         "multipart.html": FORM % (' enctype="multipart/form-data"', 1),
         "attach.html": FORM % (' enctype="multipart/form-data"', 2)}

VISITOR = {"name": "Zoë Example", "Email": "zoe@example.org",
           "message": "Hello,\n.\nthe file & my notes: 100% mine."}
FILE_NAME = "Lebenslauf Zoë.bin"
FILE_CONTENT = bytes(range(256)) * 8

# Headers that Postfix adds on the way into the Maildir.
ADDED_HEADERS = {"return-path", "x-original-to", "delivered-to", "received", "message-id",
                 "date"}

PROGRAM = None
ARTIFACTS = None


def own_headers_and_body(message):
    """The program's header lines (unfolded, in order) and the body, of a
    message as Postfix stores it (LF line ends)."""
    head, _, body = message.partition(b"\n\n")
    lines = []
    for line in head.split(b"\n"):
        if line[:1] in (b" ", b"\t") and lines:
            lines[-1] += b"\n" + line
        else:
            lines.append(line)
    kept = [line for line in lines
            if line.split(b":", 1)[0].decode().lower() not in ADDED_HEADERS]
    return kept, body


def log_without_stamp(line):
    address, _, rest = line.partition(" ")
    return address + " " + rest.partition(" ")[2]


class UploadFormInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", PROGRAM)
        for name, text in PAGES.items():
            cls.site.write_page(name, text)
        cls.site.write_config(CONFIG.encode("utf-8"))
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix", MAIL_SETTINGS))
        cls.web = peers.start(cls, peers.Lighttpd(cls.site))
        cls.files = Path(tempfile.mkdtemp(prefix="dovra-upload-"))
        cls.addClassCleanup(shutil.rmtree, cls.files, True)
        cls.file = cls.files / FILE_NAME
        cls.file.write_bytes(FILE_CONTENT)

    def setUp(self):
        self.mail.clear_messages()
        self.site.clear_logs()

    def tearDown(self):
        self.assertEqual(self.web.sanitizer_reports(), [])

    def send(self, page_name):
        """The form of the page filled in and sent; the message and the log line it gave."""
        screenshot = ARTIFACTS / ("upload-%s.png" % page_name.split(".")[0])
        run = subprocess.run(["node", str(HERE / "upload.mjs"), BASE_URL + page_name,
                              json.dumps(VISITOR), str(self.file), str(screenshot)],
                             capture_output=True, text=True, timeout=BROWSER_TIMEOUT)
        self.assertEqual(run.returncode, 0, "browser run failed:\n" + run.stderr + run.stdout)
        page = json.loads(run.stdout.strip().splitlines()[-1])
        self.assertEqual(page["url"], BASE_URL + "thanks.html")
        message = self.mail.wait_for_messages(1)[0]
        (ARTIFACTS / ("upload-%s.eml" % page_name.split(".")[0])).write_bytes(message)
        log_lines = self.site.log_text().splitlines()
        self.assertEqual(len(log_lines), 1)
        self.mail.clear_messages()
        self.site.clear_logs()
        return message, log_without_stamp(log_lines[0])

    def test_both_encodings_give_the_same_message_and_log_line(self):
        plain, plain_log = self.send("plain.html")
        multipart, multipart_log = self.send("multipart.html")
        self.assertEqual(own_headers_and_body(multipart), own_headers_and_body(plain))
        self.assertEqual(multipart_log, plain_log)
        self.assertEqual(plain_log, "127.0.0.1 (1) upload from Zoë Example <zoe@example.org>: "
                         + FILE_NAME)
        headers, body = own_headers_and_body(plain)
        self.assertIn(b"Subject: =?utf-8?Q?Upload_from_Zo=C3=AB_Example?=", headers)
        self.assertIn(b"File: Lebenslauf Zo=C3=AB.bin", body)

    def test_with_attach_the_file_arrives_as_it_was_chosen(self):
        plain, _ = self.send("plain.html")
        attached, attached_log = self.send("attach.html")
        self.assertEqual(attached_log, "127.0.0.1 (2) upload from Zoë Example "
                         "<zoe@example.org>: " + FILE_NAME)
        message = email.message_from_bytes(attached, policy=email.policy.default)
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        text, file = message.iter_parts()
        self.assertEqual(file.get_filename(), FILE_NAME)
        self.assertEqual(file.get_content_disposition(), "attachment")
        self.assertEqual(file.get_payload(decode=True), FILE_CONTENT)
        expected = email.message_from_bytes(plain, policy=email.policy.default)
        self.assertEqual(text.get_content(), expected.get_content())
        self.assertEqual(text["Content-Type"], expected["Content-Type"])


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
