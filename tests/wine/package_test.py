"""The Windows package (cmake/package-windows.cmake): what dovra-windows.zip
holds, and both programs run from it once unpacked, under Wine, as a site
owner runs them: dovra-check.exe on the sample configuration, and dovra.exe
started as a web server starts it, mailing one form to the tests' scripted
SMTP server on 127.0.0.1:25 and logging it in the empty logs folder.

    package_test.py ZIP
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import (BANNER, LOG_TIMEOUT, TIME_ZONE, X_MAILER, SmtpServer,  # noqa: E402
                           redirect, text_written, wine_command)

ZIP = None
REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOP = "dovra-windows/"
GUIDES = ["README.md"] + ["docs/" + name for name in sorted(os.listdir(
    os.path.join(REPOSITORY, "docs"))) if name.endswith(".md")]
# The sample's form, as the comment at the top of its config.txt describes it.
FORM = "name=Ann+Example&Email=ann%40example.org&message=Hello+from+the+package"


class PackageTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="dovra-package-")
        self.addCleanup(shutil.rmtree, self.root, True)
        with zipfile.ZipFile(ZIP) as archive:
            self.names = archive.namelist()
            archive.extractall(self.root)
        self.top = os.path.join(self.root, TOP)
        self.cgi_bin = os.path.join(self.top, "cgi-bin")

    def run_program(self, program, args=(), environment=None, cwd=None):
        environment = dict(environment or {})
        command = wine_command(os.path.join(self.top, program), args, environment)
        done = subprocess.run(command, env=environment, cwd=cwd or self.top,
                              capture_output=True, timeout=LOG_TIMEOUT)
        return text_written(done.stdout), text_written(done.stderr), done.returncode

    def test_what_the_zip_holds(self):
        expected = {TOP, TOP + "cgi-bin/", TOP + "cgi-bin/dovra.exe", TOP + "dovra-check.exe",
                    TOP + "cgi-bin/dovradata/", TOP + "cgi-bin/dovradata/config.txt",
                    TOP + "cgi-bin/dovradata/logs/", TOP + "docs/"}
        expected.update(TOP + guide for guide in GUIDES)
        self.assertEqual(sorted(self.names), sorted(expected))
        self.assertEqual(os.listdir(os.path.join(self.cgi_bin, "dovradata", "logs")), [])
        for guide in GUIDES:
            with self.subTest(guide=guide):
                with open(os.path.join(self.top, guide), "rb") as packed, \
                        open(os.path.join(REPOSITORY, guide), "rb") as source:
                    self.assertEqual(packed.read(), source.read())

    def test_the_sample_is_the_one_of_the_source_with_windows_line_ends(self):
        with open(os.path.join(REPOSITORY, "deploy", "windows", "config.txt"), "rb") as f:
            source = f.read()
        with open(os.path.join(self.cgi_bin, "dovradata", "config.txt"), "rb") as f:
            self.assertEqual(f.read(), source.replace(b"\n", b"\r\n"))

    def test_the_check_finds_nothing_in_the_sample(self):
        stdout, stderr, status = self.run_program("dovra-check.exe", ["cgi-bin"])
        lines = stdout.decode("latin-1").splitlines()
        self.assertEqual((status, stderr), (0, b""), stdout)
        self.assertEqual(lines[0], "cgi-bin/dovradata/config.txt: 1 configuration")
        self.assertIn("cgi-bin/dovradata/config.txt: note: the lines end in CR LF, as Windows "
                      "writes them: that is fine", lines)
        self.assertEqual(lines[-1], "no findings")

    def test_the_program_tells_its_version(self):
        self.assertEqual(self.run_program("cgi-bin/dovra.exe", ["/?"]), (BANNER, b"", 0))

    def test_the_program_mails_a_form_and_logs_it(self):
        environment = {"REQUEST_METHOD": "GET", "QUERY_STRING": FORM,
                       "REMOTE_ADDR": "192.0.2.7", "TZ": TIME_ZONE}
        with SmtpServer(self) as server:
            answer = self.run_program("cgi-bin/dovra.exe", environment=environment,
                                      cwd=self.root)
        self.assertEqual(answer, (redirect(b"/thanks.html"), b"", 1))
        self.assertEqual(len(server.sessions), 1)
        session = server.sessions[0]
        self.assertIn(b"MAIL From: <website@example.com>\r\nRCPT TO: <me@example.com>\r\n",
                      session)
        self.assertIn(b"Subject: Message from Ann Example\r\n", session)
        self.assertIn(X_MAILER, session)
        self.assertIn(b"\r\nFrom: Ann Example <ann@example.org>\r\n\r\n"
                      b"Hello from the package\r\n", session)
        logs = os.path.join(self.cgi_bin, "dovradata", "logs")
        (name,) = os.listdir(logs)
        with open(os.path.join(logs, name), "rb") as f:
            line = text_written(f.read())
        self.assertRegex(line, rb"^192\.0\.2\.7 [0-9A-F]{8} \(1\) message from Ann Example "
                               rb"<ann@example\.org>\n$")


if __name__ == "__main__":
    ZIP = sys.argv.pop(1)
    unittest.main(verbosity=2)
