"""cgi-log - a log that a full disk cuts short, and a log that cannot be written
at all.

A write that the disk cuts short is taken back, so that the day's file holds
whole lines only, one submission each. Requests side by side never remove or
tear each other's lines while one takes back, and each request whose line is
missing says so. A log that cannot be written costs no waiting, and the page
says so in a comment where it has a body; a redirect stays exactly as it is.
The faults are made in a private mount namespace of the test's own (a small
tmpfs, a read-only bind mount) or with a user who may not write, so nothing
on the machine is touched; strace holds one request up at the step where
another one's line used to come between.
"""

import os
import re
import shutil
import subprocess
import time

from dovra_harness import (LOG_FAILED, LOG_TIMEOUT, SENT_MESSAGE, TIME_ZONE,
                           UNSENT_MESSAGE, DovraTestCase, Result, Site, config_text, error_page,
                           local_time, log_file_name, main, posix_only, redirect)

NAMESPACE_ONLY = ("Wine's server opens the program's files outside the test's private mount "
                  "namespace, so the fault made there never reaches it")
# An unprivileged user: the logs folder, owned by root, is not writable for it.
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]

# Logged as "&n;", never sent (no SERVER): the answer is the unsent page.
LOGGING = config_text({"LOG": "&n;"})
# A robot in the trap is answered with the SUCCESS redirect, without the network.
TRAP = config_text({"LOG": "&n;", "HONEYPOT": "website", "SUCCESS": "/thanks.html"})

# A refused log once cost 100 tries 10 ms apart; now it costs no more than a written one.
RETRIES_COST = 1.0
SLACK = 0.7

WHOLE_LINE = re.compile(rb"[0-9.]+ [0-9A-F]{8} \(1\) [a-z]+\n")


class MountNamespace:
    """A private mount namespace, set up by a shell command, held open by a sleeping process."""

    def __init__(self, test, setup):
        self.holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             setup + " && echo ready && exec sleep %d" % (LOG_TIMEOUT * 10)],
            stdout=subprocess.PIPE)
        test.addCleanup(self.close)
        if self.holder.stdout.readline() != b"ready\n":
            raise AssertionError("the mount namespace was not set up: " + setup)

    def prefix(self):
        return ["nsenter", "-t", str(self.holder.pid), "-m", "--"]

    def shell(self, command, *arguments, data=None):
        return subprocess.run(self.prefix() + ["sh", "-c", command, "sh"] + list(arguments),
                              input=data, capture_output=True, timeout=LOG_TIMEOUT)

    def close(self):
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


def start(site, prefix, query, env=None):
    """One request as Site.start() makes it, behind prefix (a namespace, a user, strace)."""
    environment = {"TZ": TIME_ZONE, "QUERY_STRING": query, "REQUEST_METHOD": "GET",
                   "REMOTE_ADDR": "192.0.2.7"}
    environment.update(env or {})
    return subprocess.Popen(prefix + [site.program], cwd=site.elsewhere, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment)


def finish(process, started):
    stdout, stderr = process.communicate(timeout=LOG_TIMEOUT)
    return Result(stdout, stderr, process.returncode, started, time.time())


def run(site, prefix, query):
    """One request as Site.run() makes it, started behind prefix (a namespace, a user)."""
    if not prefix:
        return site.run(query=query)
    started = time.time()
    return finish(start(site, prefix, query), started)


def todays_log(site):
    return os.path.join(site.logs_dir(), log_file_name(local_time(time.time())))


def full_disk_but_ten_bytes(test, site):
    """A 64 KB tmpfs over the logs folder, full, with the day's file of whole lines
    ending 10 bytes short of its first page: the next line is cut there.
    Returns the namespace and the file's lines."""
    logs = site.logs_dir()
    disk = MountNamespace(test, 'mount -t tmpfs -o size=64k tmpfs "%s"' % logs)
    earlier = b"192.0.2.1 00000000 (1) earlier\n"
    lines = earlier * (4086 // len(earlier) - 1)
    lines += earlier[:-1] + b"x" * (4086 - len(lines) - len(earlier)) + b"\n"
    disk.shell('cat > "$1"', todays_log(site), data=lines)
    disk.shell('cat /dev/zero > "$1"', os.path.join(logs, "fill"))
    return disk, lines


class FullDiskTest(DovraTestCase):
    @posix_only(NAMESPACE_ONLY)
    def test_a_line_cut_short_is_taken_back(self):
        site = Site(self, config=LOGGING)
        logs = site.logs_dir()
        disk, lines = full_disk_but_ten_bytes(self, site)
        day = todays_log(site)

        answers = [run(site, disk.prefix(), "n=first")]
        disk.shell('rm "$1"', os.path.join(logs, "fill"))
        answers += [run(site, disk.prefix(), "n=second"), run(site, disk.prefix(), "n=third")]
        content = disk.shell('cat "$1"', day).stdout

        # The line that did not fit is taken back whole, and the page says it is lost.
        self.assertEqual(content[:len(lines)], lines)
        added = content[len(lines):].splitlines(keepends=True)
        self.assertEqual(len(added), 2, content[len(lines) - 40:])
        for line in content.splitlines(keepends=True):
            self.assertIsNotNone(WHOLE_LINE.fullmatch(line), line)
        for line, text in zip(added, [b"second", b"third"]):
            self.assertTrue(line.startswith(b"192.0.2.7 ") and line.endswith(b" " + text + b"\n"),
                            line)
        self.assertAnswer(answers[0], error_page(UNSENT_MESSAGE) + LOG_FAILED)
        for answer in answers[1:]:
            self.assertAnswer(answer, error_page(UNSENT_MESSAGE))


# How long strace holds the one request up: time enough for a second request
# to run meanwhile, and well within the second's second of tries at the file.
HOLD_UP = 0.3
# LeakSanitizer (in the sanitizers' build) stops the process with ptrace, which strace holds.
UNDER_STRACE = {"ASAN_OPTIONS": "detect_leaks=0"}
# A write in strace's trace: the descriptor, the count and what it returned.
TRACED_WRITE = re.compile(rb"^write\((\d+), .*, (\d+)\) += (-?\d+)", re.MULTILINE)


def traced_writes(trace):
    """The writes to files (not to standard output or error) that the trace shows so far."""
    if not os.path.exists(trace):
        return []
    with open(trace, "rb") as f:
        return [(int(count), int(result)) for fd, count, result in TRACED_WRITE.findall(f.read())
                if int(fd) > 2]


def wait_for_short_write(test, trace):
    """Waits until strace's trace shows a write that the disk cut short."""
    deadline = time.time() + LOG_TIMEOUT
    while time.time() < deadline:
        if any(0 < result < count for count, result in traced_writes(trace)):
            return
        time.sleep(0.01)
    test.fail("no write was cut short")


class SideBySideTest(DovraTestCase):
    """A second request appends while the first, cut short by a full disk, is
    held up by strace in the call named: the second's line is neither removed
    nor torn, and the first's page says that its line is lost."""

    # The call held up, and what it let the second request do before.
    CASES = [
        ("ftruncate", "the take-back, cut where the first line began, took the second's with it"),
        ("write", "the rest of the first line, written in a second call, landed behind the second"),
    ]

    @posix_only(NAMESPACE_ONLY)
    def test_a_line_taken_back_never_takes_or_tears_another(self):
        for call, fault in self.CASES:
            with self.subTest(held_up=call, fault=fault):
                site = Site(self, config=LOGGING)
                disk, lines = full_disk_but_ten_bytes(self, site)
                trace = os.path.join(site.root, "trace")
                held = ["strace", "-qq", "-o", trace, "-e", "trace=write,ftruncate",
                        "-e", "inject=%s:delay_enter=%d" % (call, HOLD_UP * 1e6)]
                started = time.time()
                first = start(site, disk.prefix() + held, "n=first", UNDER_STRACE)
                self.addCleanup(first.kill)
                wait_for_short_write(self, trace)
                disk.shell('rm "$1"', os.path.join(site.logs_dir(), "fill"))
                second = run(site, disk.prefix(), "n=second")
                first = finish(first, started)

                content = disk.shell('cat "$1"', todays_log(site)).stdout
                self.assertEqual(content[:len(lines)], lines)
                added = content[len(lines):]
                self.assertIsNotNone(WHOLE_LINE.fullmatch(added),
                                     "not the second line alone: %r" % added)
                self.assertTrue(added.endswith(b" second\n"), added)
                self.assertAnswer(first, error_page(UNSENT_MESSAGE) + LOG_FAILED)
                self.assertAnswer(second, error_page(UNSENT_MESSAGE))
                self.assertEqual(len(traced_writes(trace)), 1, "the line went out in pieces")


# Appenders side by side, each making its requests one after the other, on a
# disk that a helper keeps filling and freeing. Each request logs its own name,
# padded so that about one line in fifteen crosses a page of the tmpfs, where a
# full disk cuts it short.
APPENDERS = 50
REQUESTS = 40
PADDING = b"x" * 240
APPENDER_LINE = re.compile(rb"192\.0\.2\.7 [0-9A-F]{8} \(1\) (a\d+r\d+)" + PADDING + rb"\n")
APPENDERS_SCRIPT = r"""
logs=$1 program=$2 pages=$3 appenders=$4 requests=$5 padding=$6 zone=$7
# Full for 5 ms, then room for 10 ms, until the appenders are done.
while [ ! -e "$pages/done" ]; do
    cat /dev/zero > "$logs/fill" 2>/dev/null; sleep 0.005; rm -f "$logs/fill"; sleep 0.01
done &
filler=$!
appender() {
    for r in $(seq "$requests"); do
        env -i TZ="$zone" REQUEST_METHOD=GET REMOTE_ADDR=192.0.2.7 \
            QUERY_STRING="n=a$1r$r$padding" "$program" > "$pages/a$1r$r"
    done
}
pids=
for a in $(seq "$appenders"); do
    appender "$a" & pids="$pids $!"
done
wait $pids
touch "$pages/done"
wait $filler
"""


class AppendersTest(DovraTestCase):
    @posix_only(NAMESPACE_ONLY)
    def test_appenders_on_a_disk_that_fills_and_frees_keep_every_line_whole(self):
        site = Site(self, config=LOGGING)
        disk = MountNamespace(self, 'mount -t tmpfs -o size=1m tmpfs "%s"' % site.logs_dir())
        pages = os.path.join(site.root, "pages")
        os.mkdir(pages)
        done = disk.shell(APPENDERS_SCRIPT, site.logs_dir(), site.program, pages, str(APPENDERS),
                          str(REQUESTS), PADDING.decode(), TIME_ZONE)
        self.assertEqual(done.returncode, 0, done.stderr)
        content = disk.shell('cat "$1"', todays_log(site)).stdout

        logged = []
        for line in content.splitlines(keepends=True):
            whole = APPENDER_LINE.fullmatch(line)
            self.assertIsNotNone(whole, line)
            logged.append(whole.group(1).decode())
        self.assertEqual(len(logged), len(set(logged)), "a line logged twice")
        names = {"a%dr%d" % (a, r) for a in range(1, APPENDERS + 1) for r in range(1, REQUESTS + 1)}
        lost = set()
        for name in names:
            with open(os.path.join(pages, name), "rb") as f:
                page = f.read()
            self.assertIn(page, [error_page(UNSENT_MESSAGE),
                                 error_page(UNSENT_MESSAGE) + LOG_FAILED], name)
            if page.endswith(LOG_FAILED):
                lost.add(name)
        # Every line missing is said to be so, and every line said to be missing is.
        self.assertEqual(set(logged), names - lost)
        self.assertTrue(lost, "the disk was never full when a line crossed a page")


class UnwritableLogTest(DovraTestCase):
    def break_logs(self, site, fault):
        """Makes the logs folder unwritable in the way named; returns the prefix of a run."""
        logs = site.logs_dir()
        if fault == "no such directory":
            os.rmdir(logs)
        elif fault == "not a directory":
            os.rmdir(logs)
            with open(logs, "w") as f:
                f.write("in the folder's place\n")
        elif fault == "read-only file system":
            return MountNamespace(self, 'mount --bind "%s" "%s" && '
                                        'mount -o remount,bind,ro "%s"' % (logs, logs, logs)).prefix()
        elif fault == "no space for a new file":
            return MountNamespace(self, 'mount -t tmpfs -o size=64k,nr_inodes=1 tmpfs "%s"'
                                  % logs).prefix()
        elif fault == "no permission":
            for directory in (site.root, site.dir, os.path.dirname(logs)):
                os.chmod(directory, 0o755)
            return NOBODY
        else:
            raise ValueError(fault)
        return []

    def assertRefusedQuickly(self, config, query, answer, faults):
        for fault in faults:
            with self.subTest(fault=fault):
                site = Site(self, config=config)
                logged = [site.run(query=query) for _ in range(2)]
                self.assertAnswer(logged[0], answer.replace(LOG_FAILED, b""))
                written = min(result.ended - result.started for result in logged)
                shutil.rmtree(site.logs_dir())
                os.mkdir(site.logs_dir())
                prefix = self.break_logs(site, fault)
                result = run(site, prefix, query)
                self.assertLess(result.ended - result.started, written + SLACK)
                self.assertAnswer(result, answer)
                self.assertFalse(os.path.isdir(site.logs_dir()) and os.listdir(site.logs_dir()))

    def test_a_refused_log_costs_no_waiting_and_the_page_says_so(self):
        self.assertRefusedQuickly(LOGGING, "n=lost", error_page(UNSENT_MESSAGE) + LOG_FAILED,
                                  ["no such directory", "not a directory"])

    @posix_only(NAMESPACE_ONLY + ", and as root Wine writes where the Unix rights forbid it. "
                "The one refusal that is waited for, another process holding the file, is "
                "tried in tests/wine/platform_test.cpp")
    def test_a_read_only_full_or_forbidden_log_costs_no_waiting_either(self):
        self.assertRefusedQuickly(LOGGING, "n=lost", error_page(UNSENT_MESSAGE) + LOG_FAILED,
                                  ["read-only file system", "no space for a new file",
                                   "no permission"])

    def test_a_redirect_stays_as_it_is(self):
        self.assertRefusedQuickly(TRAP, "n=robot&website=x", redirect(b"/thanks.html"),
                                  ["no such directory"])

    def test_a_page_of_success_carries_the_comment_too(self):
        self.assertRefusedQuickly(config_text({"LOG": "&n;", "HONEYPOT": "website"}),
                                  "n=robot&website=x", error_page(SENT_MESSAGE) + LOG_FAILED,
                                  ["no such directory"])


if __name__ == "__main__":
    main()
