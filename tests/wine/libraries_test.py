"""platform-win32-library - which DLLs the Windows programs load, and when.

dovra.exe and dovra-check.exe import only kernel32 and the C runtime; the
platform layer loads user32 for a failure report's message box, wsock32
for the network, and SChannel's secur32 and crypt32 only for an entry with
TLS (tests/program/test_submission.py sends through them), and releases
wsock32 when the network is ended. Wine's
loader tells what a run loads and unloads (WINEDEBUG=+loaddll), and a DLL
override set to "d" makes a DLL fail to load, as a missing one would.

    libraries_test.py OBJDUMP DOVRA DOVRA_CHECK RUNTIME_PROBE
"""
import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
import dovra_harness  # noqa: E402
from dovra_harness import (PAGE_B, REQUIRED_MESSAGE, UNSENT_MESSAGE,  # noqa: E402
                           DovraTestCase, Site, SmtpServer, config_text, error_page, redirect,
                           text_written, wine_command)

OBJDUMP = DOVRA = DOVRA_CHECK = PROBE = None
PATIENCE = 60

AT_START = {"kernel32.dll", "msvcrt.dll"}
LATE = ("user32.dll", "wsock32.dll", "secur32.dll", "crypt32.dll")
TRACE_LOADS = "+pid,+loaddll"
WITHOUT_WSOCK32 = "wsock32=d"
WITHOUT_USER32 = "user32=d"

ORDER = {"SERVER": "127.0.0.1", "FROM": "website", "TO": "sales", "SUBJECT": "Order",
         "SUCCESS": "/thanks.html", "REQUIRED": "name"}
# A trace longer than 4096 characters is a failure report; flag 1 puts it on the console.
REPORT_ARGUMENTS = ["1", "debug.log", "x" * 4096]
REPORT = b"\n\nABORT: Last string too large (4097 > 4096)\n       (Unknown/0)\n"


def imported(program):
    dump = subprocess.run([OBJDUMP, "-p", program], capture_output=True, check=True).stdout
    return {name.decode().lower() for name in re.findall(rb"DLL Name: (\S+)", dump)}


def loader_events(trace):
    """(event, DLL) of the program's own process, in order: ("Loaded", "user32.dll"), ...

    The first line is the load of the program itself; lines of other
    processes (the desktop that Wine starts for a message box) are left out.
    """
    lines = trace.decode("latin-1").splitlines()
    events = []
    process = None
    for line in lines:
        found = re.match(r'([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ (Loaded|Unloaded module) '
                         r'L"(?:[^"]*\\)?([^"\\]+)"', line)
        if not found:
            continue
        process = process or found.group(1)
        if found.group(1) == process:
            events.append((found.group(2).split()[0], found.group(3).lower()))
    return events


def late_events(events):
    return [event for event in events if event[1] in LATE]


def run_probe(args, overrides=None):
    environment = {"WINEDEBUG": TRACE_LOADS}
    if overrides:
        environment["WINEDLLOVERRIDES"] = overrides
    command = wine_command(PROBE, args, environment)
    return subprocess.run(command, env=environment, capture_output=True, timeout=PATIENCE)


class ImportTest(unittest.TestCase):
    def test_the_programs_import_only_kernel32_and_the_c_runtime(self):
        for program in (DOVRA, DOVRA_CHECK):
            with self.subTest(program=os.path.basename(program)):
                self.assertEqual(imported(program), AT_START)


class LoadTest(DovraTestCase):
    def run_site(self, site, overrides=None, **request):
        """One request with the loader's trace on; the answer and the loads of the run."""
        environment = {"WINEDEBUG": TRACE_LOADS}
        if overrides:
            environment["WINEDLLOVERRIDES"] = overrides
        process, stdin = site.start(env=environment, **request)
        stdout, stderr = process.communicate(stdin, timeout=PATIENCE)
        self.assertEqual(process.returncode, 1)
        events = loader_events(stderr)
        self.assertEqual(events[0][0], "Loaded", stderr[:300])
        return text_written(stdout), late_events(events)

    def test_each_request_loads_only_what_it_uses(self):
        delivered = [("Loaded", "wsock32.dll"), ("Unloaded", "wsock32.dll")]
        cases = [
            ("page B", {}, PAGE_B, []),
            ("failed check", {"post": "Email=a%40b.cc"}, error_page(REQUIRED_MESSAGE), []),
            ("delivery", {"post": "name=Ann"}, redirect(b"/thanks.html"), delivered),
        ]
        for name, request, answer, late in cases:
            with self.subTest(case=name):
                site = Site(self, config=config_text(ORDER))
                with SmtpServer(self) as server:
                    stdout, loads = self.run_site(site, **request)
                self.assertEqual(stdout, answer)
                self.assertEqual(loads, late)
                self.assertEqual(len(server.sessions), 1 if late else 0)

    def test_without_wsock32_a_delivery_fails_as_a_failed_network_start_does(self):
        site = Site(self, config=config_text(ORDER))
        with SmtpServer(self) as server:
            stdout, loads = self.run_site(site, overrides=WITHOUT_WSOCK32, post="name=Ann")
        self.assertEqual(stdout, error_page(UNSENT_MESSAGE))
        self.assertEqual(loads, [])
        self.assertEqual(server.sessions, [])
        # The line is written before the send, whatever becomes of it.
        self.assertEqual(len(site.log_files()), 1)


class ProbeTest(unittest.TestCase):
    def test_the_network_start_up_names_a_missing_wsock32(self):
        cases = [
            ("wsock32 there", None, b"", [("Loaded", "wsock32.dll"),
                                          ("Unloaded", "wsock32.dll")]),
            ("wsock32 missing", WITHOUT_WSOCK32,
             b"WSAStartup failed (Network subsystem is unavailable)\n"
             b"WSACleanup failed (Successful WSAStartup not yet performed)\n", []),
        ]
        for name, overrides, console, late in cases:
            with self.subTest(case=name):
                done = run_probe(["net"], overrides)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, console)
                self.assertEqual(late_events(loader_events(done.stderr)), late)

    def test_a_failure_report_loads_user32_and_without_it_reaches_the_console(self):
        # Wine keeps user32 mapped when the program releases it at its exit; only the loads count.
        cases = [("user32 there", None, [("Loaded", "user32.dll")]),
                 ("user32 missing", WITHOUT_USER32, [])]
        for name, overrides, loads in cases:
            with self.subTest(case=name):
                done = run_probe(REPORT_ARGUMENTS, overrides)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stdout.endswith(REPORT), done.stdout[-200:])
                late = late_events(loader_events(done.stderr))
                self.assertEqual([event for event in late if event[0] == "Loaded"], loads)
                self.assertNotIn("wsock32.dll", [event[1] for event in late])

    def test_the_debug_console_needs_no_user32(self):
        done = run_probe(["1", "debug.log", "hello"])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"hello\n")
        self.assertEqual(late_events(loader_events(done.stderr)), [])


if __name__ == "__main__":
    OBJDUMP, DOVRA, DOVRA_CHECK, PROBE = sys.argv[1:5]
    del sys.argv[1:5]
    dovra_harness.PROGRAM = DOVRA
    unittest.main(verbosity=2)
