"""cgi-log, its day files - the clean-up line for old day files in
docs/logs-and-troubleshooting.md, run as written there on a log folder of files
of chosen ages: it removes the day files older than its days, and nothing else.

    test_log_housekeeping.py [unittest options]
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import peers

GUIDE = peers.REPOSITORY / "docs" / "logs-and-troubleshooting.md"
GUIDE_LOGS = "/usr/lib/cgi-bin/dovradata/logs"

DAY = 24 * 3600

# name, kind, age in days; and whether the line must remove it. find's
# -mtime +90 counts whole days, so 90.9 days is not yet over 90.
ENTRIES = [
    ("12312024.log", "file", 400, True),
    ("09012025.log", "file", 91.1, True),
    ("09022025.log", "file", 90.9, False),
    ("11202025.log", "file", 30, False),
    ("12222026.log", "file", 0, False),
    ("notes.txt", "file", 400, False),
    ("1231202.log", "file", 400, False),
    ("123120245.log", "file", 400, False),
    ("12312024.log.gz", "file", 400, False),
    ("01012024.log", "directory", 400, False),
    ("02012024.log", "symlink", 400, False),
    ("archive/03012024.log", "file", 400, False),
]


def guide_command():
    lines = [line.strip() for line in GUIDE.read_text().splitlines()
             if line.startswith("    find ")]
    if len(lines) != 1:
        raise AssertionError("the guide must show one find line, shows %d" % len(lines))
    return lines[0]


def make(path, kind, age):
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "file":
        path.write_text("203.0.113.7 01D51E2C (1) contact from Ann <ann@example.org>\n")
    elif kind == "directory":
        path.mkdir()
    else:
        path.symlink_to(path.parent / "12312024.log")
    stamp = time.time() - age * DAY
    os.utime(path, (stamp, stamp), follow_symlinks=False)


class LogHousekeepingTest(unittest.TestCase):
    def test_guide_line_removes_old_day_files_only(self):
        command = guide_command()
        self.assertIn(GUIDE_LOGS, command)
        self.assertIsNotNone(re.search(r"-mtime \+90\b", command), command)
        logs = Path(tempfile.mkdtemp(prefix="dovra-logs-"))
        self.addCleanup(shutil.rmtree, logs, ignore_errors=True)
        for name, kind, age, _ in ENTRIES:
            make(logs / name, kind, age)
        subprocess.run(["sh", "-c", command.replace(GUIDE_LOGS, str(logs))], check=True)
        for name, kind, age, removed in ENTRIES:
            with self.subTest(name=name, kind=kind, age=age):
                self.assertEqual(not os.path.lexists(logs / name), removed)


if __name__ == "__main__":
    peers.enter_private_network()
    unittest.main()
