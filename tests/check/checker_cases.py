"""Runs the built dovra-check on small files in a throw-away directory.

The tests run inside a private network namespace (see CMakeLists.txt), so
that name lookups of SERVER never leave the machine: 127.0.0.1 resolves and
any other name does not.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = None  # set by main()

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "program"))
from dovra_harness import ON_WINE, text_written, wine_command  # noqa: E402

DEMO = os.path.join(REPOSITORY, "demo")

TIMEOUT = 60

# The finding on line 1 of a config.txt that begins with a byte order mark.
BOM_WARNING = ("1: warning: a UTF-8 byte order mark begins the file; Dovra passes over it, but "
               "other programs may take it for a part of the first key: save the file without it")


def stream_written(data):
    """The checker's standard output as written, trace and its own lines alike.

    Under Wine its own lines go through the C library's text mode and end in
    CR LF, while the debug console's trace of a send writes the same handle
    past the C library: its lines end in a bare LF, and a server's reply
    that it quotes keeps its own CR LF. The trace lies between the checker's
    lines that come before it and after it.
    """
    if not ON_WINE:
        return data
    lines = data.splitlines(keepends=True)
    start, end = 0, len(lines)
    while start < end and lines[start].endswith(b"\r\n"):
        start += 1
    while end > start and lines[end - 1].endswith(b"\r\n"):
        end -= 1
    return (text_written(b"".join(lines[:start])) + b"".join(lines[start:end]) +
            text_written(b"".join(lines[end:])))


class Run:
    def __init__(self, completed):
        self.stdout = completed.stdout.decode("latin-1")
        self.stderr = completed.stderr.decode("latin-1")
        self.status = completed.returncode
        self.lines = self.stdout.splitlines()


class CheckerTestCase(unittest.TestCase):
    maxDiff = None

    def directory(self):
        path = tempfile.mkdtemp(prefix="dovra-check-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def write(self, directory, name, data):
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)
        return path

    def check(self, *arguments, cwd=None, stdin=b""):
        command, environment = [CHECKER] + list(arguments), None
        if ON_WINE:
            environment = {}
            command = wine_command(CHECKER, arguments, environment)
        completed = subprocess.run(command, cwd=cwd, env=environment, capture_output=True,
                                   input=stdin, timeout=TIMEOUT)
        completed.stdout = stream_written(completed.stdout)
        completed.stderr = text_written(completed.stderr)
        return Run(completed)

    def findings(self, run, name):
        """The lines about the file name, and the closing line."""
        finding = re.compile(re.escape(name) + r":(\d+:)? (note|warning|error): ")
        return [line for line in run.lines if finding.match(line)] + run.lines[-1:]


def main():
    global CHECKER
    if len(sys.argv) < 2:
        sys.exit("usage: %s DOVRA-CHECK [unittest arguments]" % sys.argv[0])
    CHECKER = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__")
