"""cgi-log - a log that a full disk cuts short, and a log that cannot be written
at all.

A write that the disk cuts short is taken back, so that the day's file holds
whole lines only, one submission each. A log that cannot be written costs no
waiting, and the page says so in a comment where it has a body; a redirect
stays exactly as it is. The faults are made in a private mount namespace of
the test's own (a small tmpfs, a read-only bind mount) or with a user who may
not write, so nothing on the machine is touched.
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


def run(site, prefix, query):
    """One request as Site.run() makes it, started behind prefix (a namespace, a user)."""
    if not prefix:
        return site.run(query=query)
    started = time.time()
    done = subprocess.run(prefix + [site.program], cwd=site.elsewhere, capture_output=True,
                          env={"TZ": TIME_ZONE, "QUERY_STRING": query, "REQUEST_METHOD": "GET",
                               "REMOTE_ADDR": "192.0.2.7"},
                          timeout=LOG_TIMEOUT)
    return Result(done.stdout, done.stderr, done.returncode, started, time.time())


def todays_log(site):
    return os.path.join(site.logs_dir(), log_file_name(local_time(time.time())))


class FullDiskTest(DovraTestCase):
    @posix_only(NAMESPACE_ONLY)
    def test_a_line_cut_short_is_taken_back(self):
        site = Site(self, config=LOGGING)
        logs = site.logs_dir()
        disk = MountNamespace(self, 'mount -t tmpfs -o size=64k tmpfs "%s"' % logs)
        # Whole lines that leave 10 bytes of the file's first page: the next line is cut there.
        earlier = b"192.0.2.1 00000000 (1) earlier\n"
        lines = earlier * (4086 // len(earlier) - 1)
        lines += earlier[:-1] + b"x" * (4086 - len(lines) - len(earlier)) + b"\n"
        day = todays_log(site)
        disk.shell('cat > "$1"', day, data=lines)
        disk.shell('cat /dev/zero > "$1"', os.path.join(logs, "fill"))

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
