"""platform-win32 - the real message box under Wine: a failure report shows
MessageBoxA(), which returns at once where there is no display, and the program
still ends with status 1, its report on the debug console (its standard
output). In a window station that nobody sees, as IIS runs a CGI program,
a box would wait for ever: there the report goes to the debug outputs alone.

    message_box_test.py RUNTIME_PROBE HIDDEN_STATION
"""
import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import wine_command  # noqa: E402

PROBE = HIDDEN_STATION = None
PATIENCE = 30
# A trace of 4097 characters is a failure; flag 1 (the console) leaves the box on.
REPORT_ARGUMENTS = ["1", "debug.log", "x" * 4096]
REPORT = b"\n\nABORT: Last string too large (4097 > 4096)\n       (Unknown/0)\n"


def windows_path(path):
    """Wine's drive Z: is the root of the Linux file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class MessageBoxTest(unittest.TestCase):
    def run_report(self, command, environment):
        started = time.time()
        try:
            done = subprocess.run(command, env=environment, capture_output=True,
                                  timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            done = None
        self.assertIsNotNone(done, "the failure report still waits after %d s" % PATIENCE)
        self.assertLess(time.time() - started, PATIENCE)
        self.assertEqual(done.returncode, 1, done)
        self.assertIn(REPORT, done.stdout)
        self.assertEqual(done.stderr, b"")

    def test_a_failure_report_does_not_wait_for_the_box(self):
        environment = {}
        self.run_report(wine_command(PROBE, REPORT_ARGUMENTS, environment), environment)

    def test_no_box_in_a_window_station_that_nobody_sees(self):
        environment = {}
        command = wine_command(HIDDEN_STATION, [windows_path(PROBE)] + REPORT_ARGUMENTS,
                               environment)
        self.run_report(command, environment)


if __name__ == "__main__":
    HIDDEN_STATION = sys.argv.pop(2)
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
