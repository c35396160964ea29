"""checker - the guide's dovra-check examples are the checker's real output.

docs/installing.md shows it on the demo's file and on a broken file given
with `cat -A`; docs/logs-and-troubleshooting.md shows test deliveries, whose
server replies (the lines "< ...") the tests' scripted SMTP server plays
back, and the archive's modes on an archive made of its example lines. Runs in a private network namespace, as test_send.py does.
"""

import json
import os
import shutil
import subprocess
import sys

from checker_cases import DEMO, REPOSITORY, TIMEOUT, CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import SmtpServer  # noqa: E402

import checker_cases  # noqa: E402

INSTALLING = os.path.join(REPOSITORY, "docs", "installing.md")
TROUBLESHOOTING = os.path.join(REPOSITORY, "docs", "logs-and-troubleshooting.md")
STAGES = {"HELO": "HELO", "MAIL": "MAIL", "RCPT": "RCPT", "DATA": "DATA", ".": "END",
          "QUIT": "QUIT"}


def blocks(path):
    """The guide's indented blocks, each as its lines without the indent."""
    found, block = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("    ") or (line == "" and block is not None):
                block = (block or []) + [line[4:]]
            elif block is not None:
                found.append(block)
                block = None
    if block is not None:
        found.append(block)
    return [b[:len(b) - next(i for i, line in enumerate(reversed(b)) if line)] for b in found]


def block_starting(path, first):
    return next(b for b in blocks(path) if b[0] == first)


def replies(lines):
    """The scripted server's reply to each stage, from the trace lines."""
    stage, heard = "greeting", {}
    for line in lines:
        if line.startswith("> "):
            stage = STAGES.get(line[2:].split(" ")[0])
        elif line.startswith("< ") and stage is not None:
            heard[stage] = heard.get(stage, b"") + line[2:].encode() + b"\r\n"
    return heard


# The guide's test delivery: the command in two lines, then what the terminal shows.
SEND = block_starting(TROUBLESHOOTING, "$ build/dovra-check /usr/lib/cgi-bin --send 1 "
                                       "--field name=Ann \\")


class GuideTest(CheckerTestCase):
    def test_the_demo_file(self):
        block = block_starting(INSTALLING, "$ cd demo && ../build/dovra-check .")
        run = self.check(".", cwd=DEMO)
        self.assertEqual(run.lines, block[1:])
        self.assertEqual(run.status, 0)

    def test_the_broken_file(self):
        block = block_starting(INSTALLING, "$ cat -A cgi-bin/dovradata/config.txt")
        command = block.index("$ build/dovra-check cgi-bin")
        text = "".join(line[:-1] + "\n" if line.endswith("$") else line
                       for line in block[1:command])
        directory = self.directory()
        self.write(directory, "cgi-bin/dovradata/config.txt", text)
        run = self.check("cgi-bin", cwd=directory)
        self.assertEqual(run.lines, block[command + 1:])
        self.assertEqual(run.status, 1)

    def send(self, heard):
        """The terminal's lines of the guide's test delivery against the replies heard."""
        arguments = (SEND[0][2:-1] + SEND[1]).split()[1:]
        directory = self.directory()
        shutil.copytree(os.path.join(DEMO, "dovradata"),
                        os.path.join(directory, "cgi-bin", "dovradata"))
        self.assertEqual(arguments[0], "/usr/lib/cgi-bin")
        with SmtpServer(self, heard):
            completed = subprocess.run([checker_cases.CHECKER, "cgi-bin"] + arguments[1:],
                                       cwd=directory, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return completed.stdout.decode("latin-1").splitlines(), completed.returncode

    def test_the_refused_recipient(self):
        lines, status = self.send(replies(SEND[2:]))
        self.assertEqual(lines, SEND[2:])
        self.assertEqual(status, 1)

    def test_the_message_taken_and_refused(self):
        taken = block_starting(TROUBLESHOOTING, "> RCPT TO: <owner@example.com>")
        refused = block_starting(TROUBLESHOOTING, "> (message of 429 bytes)")
        for part, end, status in [(taken, {}, 0), (refused, replies(["> ."] + refused[2:]), 1)]:
            with self.subTest(part=part[-1]):
                heard = replies(SEND[2:])
                heard.update(replies(taken))
                heard.update(end)
                lines, code = self.send(heard)
                self.assertTrue(any(lines[i:i + len(part)] == part for i in range(len(lines))),
                                "\n".join(part) + "\n--- is not part of ---\n" + "\n".join(lines))
                self.assertEqual(code, status)

    def test_the_archives_examples(self):
        """The archive's line, --undelivered and --resend, on an archive made of the guide's
        own lines: a submission refused at AUTH, one without an outcome and one sent."""
        outcome = block_starting(TROUBLESHOOTING, '{"id":"02112025-140512-4242-01f3",'
                                                  '"time":"2025-02-11T13:05:13Z",'
                                                  '"outcome":"not sent: AUTH refused (535): 535 '
                                                  '5.7.8 Error: authentication failed"}')
        listed = block_starting(TROUBLESHOOTING,
                                "$ build/dovra-check /usr/lib/cgi-bin --undelivered 02112025")
        resent = block_starting(TROUBLESHOOTING,
                                "$ build/dovra-check /usr/lib/cgi-bin --resend 02112025")
        directory = self.directory()
        shutil.copytree(os.path.join(DEMO, "dovradata"),
                        os.path.join(directory, "cgi-bin", "dovradata"))
        records = []
        for line in listed[1:-1] + ["02112025-141900-4305-0b31 2025-02-11T13:19:00Z (2) sent"]:
            id, time, configuration = line.split(" ")[:3]
            records.append(json.dumps({
                "id": id, "time": time, "address": "203.0.113.7",
                "configuration": int(configuration[1:-1]), "length": 12,
                "fields": [{"name": "Config", "value": configuration[1:-1]},
                           {"name": "name", "value": "Ann"}], "files": []}))
        sent = json.dumps({"id": "02112025-141900-4305-0b31", "time": "2025-02-11T13:19:01Z",
                           "outcome": "sent"})
        self.write(directory, "cgi-bin/dovradata/logs/02112025.archive.jsonl",
                   "\n".join(records + outcome + [sent]) + "\n")
        run = self.check("cgi-bin", *listed[0].split()[3:], cwd=directory)
        self.assertEqual((run.lines, run.status), (listed[1:], 1))
        with SmtpServer(self) as server:
            run = self.check("cgi-bin", *resent[0].split()[3:], cwd=directory)
        self.assertEqual((run.lines, run.status), (resent[1:], 0))
        self.assertEqual(len(server.sessions), 2)


if __name__ == "__main__":
    main()
