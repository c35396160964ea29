"""platform-win32 - the real message box under Wine: a failure report shows
MessageBoxA(), which returns at once where there is no display, and the program
still ends with status 1, its report on the debug console (its standard
output).

    message_box_test.py RUNTIME_PROBE
"""
import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import wine_command  # noqa: E402

PROBE = None
PATIENCE = 30


class MessageBoxTest(unittest.TestCase):
    def test_a_failure_report_does_not_wait_for_the_box(self):
        # A trace of 4097 characters is a failure; flag 1 (the console) leaves the box on.
        environment = {}
        command = wine_command(PROBE, ["1", "debug.log", "x" * 4096], environment)
        started = time.time()
        done = subprocess.run(command, env=environment, capture_output=True, timeout=PATIENCE)
        self.assertLess(time.time() - started, PATIENCE)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"\n\nABORT: Last string too large (4097 > 4096)\n       (Unknown/0)\n",
                      done.stdout)
        self.assertEqual(done.stderr, b"")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
