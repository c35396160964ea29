"""rate-limit - RATELIMIT as a web server sees it: the 429 page and JSON with
Retry-After, the [limit] line in the day's log, and nothing sent past the
limit; IPv6 visitors by their /64; a window that ends; 50 requests at once
from one address that send exactly as many as the limit allows; and a state
file that cannot be read or written, which lets every request through with
a comment on the page. An entry without RATELIMIT makes no state file."""

import json
import os
import struct
import subprocess
import time

from dovra_harness import (LOG_FAILED, LOG_TIMEOUT, ON_WINE, SENT_MESSAGE, DovraTestCase, Site,
                           SmtpServer, config_text, error_page, main, posix_only, text_written)

ENTRY = {"SERVER": "127.0.0.1", "FROM": "web@example.org", "TO": "sales@example.org",
         "LOG": "&n;", "RATELIMIT": "2/10", "BODY": "&n;"}
TOO_MANY = b"Too many messages. Please try again later.\n"
STATE_FAILED = b"<!-- Unable to update the rate limit\n -->\n\n"
HEADER = b"DovraRL1"
VISITOR = "192.0.2.7"


def too_many_page(seconds):
    return (b"Status: 429\nRetry-After: %d\n" % seconds) + error_page(TOO_MANY)


def state_path(site):
    return os.path.join(site.logs_dir(), "ratelimit.dat")


def record(ipv4, entry, end):
    """One record of the state file: the IPv4 visitor's key, the entry, the end."""
    return b"\0\0\0\0" + bytes(int(part) for part in ipv4.split(".")) + struct.pack("<II", entry,
                                                                                   end)


class RateLimitTest(DovraTestCase):
    def send(self, site, address=VISITOR, n="x", accept=None):
        env = {"HTTP_ACCEPT": accept} if accept else None
        return site.run(query="n=" + n, remote_addr=address, env=env)

    def log_lines(self, site):
        return [line.split(b" ", 2)[2] for name, text in site.log_files().items()
                if name.endswith(".log") for line in text.splitlines()]

    def assertTooMany(self, result, window):
        """The 429 page, its wait at most the window and within a second of it."""
        head = result.stdout.split(b"\n", 2)
        self.assertEqual(head[0], b"Status: 429")
        seconds = int(head[1].split(b": ")[1])
        self.assertTrue(window - 2 <= seconds <= window, seconds)
        self.assertAnswer(result, too_many_page(seconds))

    def test_past_the_limit_a_429_its_log_line_and_nothing_sent(self):
        site = Site(self, config=config_text(ENTRY))
        with SmtpServer(self) as server:
            sent = [self.send(site, n="first"), self.send(site, n="second")]
            refused = self.send(site, n="third")
            json_refused = self.send(site, n="fourth", accept="application/json")
        for result in sent:
            self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 2)
        self.assertTooMany(refused, 600)
        head, _, body = json_refused.stdout.partition(b"\n\n")
        lines = head.split(b"\n")
        self.assertEqual(lines[0], b"Status: 429")
        self.assertEqual(lines[2], b"Content-Type: application/json; charset=utf-8")
        answer = json.loads(body)
        self.assertEqual(lines[1], b"Retry-After: %d" % answer["retry"])
        self.assertEqual(answer, {"ok": False, "error": TOO_MANY.decode().strip(),
                                  "retry": answer["retry"]})
        self.assertTrue(598 <= answer["retry"] <= 600)
        self.assertEqual(self.log_lines(site), [b"(1) first", b"(1) second", b"(1) [limit] third",
                                                b"(1) [limit] fourth"])

    def test_visitors_entries_and_ipv6_networks_count_apart(self):
        """A table of addresses under 1/10: who is let through after whom."""
        entries = [dict(ENTRY, RATELIMIT="1/10"), dict(ENTRY, RATELIMIT="1/10")]
        site = Site(self, config=config_text(*entries))
        steps = [
            ("192.0.2.7", 1, True),
            ("192.0.2.7", 1, False),
            ("192.0.2.8", 1, True),
            ("192.0.2.7", 2, True),            # another entry counts apart
            ("::ffff:192.0.2.7", 1, False),    # the IPv4 visitor in IPv6 form
            ("2001:db8:1:2::1", 1, True),
            ("2001:db8:1:2:ab:cd:ef:1", 1, False),  # the same /64
            ("2001:DB8:1:2::", 1, False),
            ("2001:db8:1:3::1", 1, True),      # the next /64
            ("2001:db8::1", 1, True),
        ]
        with SmtpServer(self) as server:
            for address, entry, allowed in steps:
                with self.subTest(address=address, entry=entry):
                    result = site.run(query="Config=%d&n=x" % entry, remote_addr=address)
                    if allowed:
                        self.assertAnswer(result, error_page(SENT_MESSAGE))
                    else:
                        self.assertTooMany(result, 600)
        self.assertEqual(len(server.sessions), sum(1 for *_, allowed in steps if allowed))

    def test_a_window_ends(self):
        """Under 1/1 a visitor whose submission ends in two seconds waits them, then sends."""
        site = Site(self, config=config_text(dict(ENTRY, RATELIMIT="1/1")))
        with open(state_path(site), "wb") as state:
            state.write(HEADER + record(VISITOR, 1, int(time.time()) + 2))
        with SmtpServer(self) as server:
            refused = self.send(site)
            time.sleep(2.5)
            sent = self.send(site)
        self.assertTooMany(refused, 2)
        self.assertAnswer(sent, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        # The ended record went as the file was pruned; the new one counts a minute.
        with open(state_path(site), "rb") as state:
            data = state.read()
        self.assertEqual(len(data), len(HEADER) + 16)
        self.assertTrue(data.startswith(HEADER + record(VISITOR, 1, 0)[:12]))
        end = struct.unpack("<I", data[-4:])[0]
        self.assertTrue(sent.started + 59 <= end <= sent.ended + 61)

    def test_fifty_at_once_from_one_address_send_exactly_the_limit(self):
        site = Site(self, config=config_text(dict(ENTRY, RATELIMIT="5/10")))
        with SmtpServer(self) as server:
            processes = [site.start(query="n=r%02d" % number, remote_addr=VISITOR)
                         for number in range(50)]
            outputs = [text_written(process.communicate(stdin, timeout=LOG_TIMEOUT)[0])
                       for process, stdin in processes]
        sent = [output for output in outputs if output == error_page(SENT_MESSAGE)]
        refused = [output for output in outputs if output.startswith(b"Status: 429\n")]
        self.assertEqual(len(sent), 5)
        self.assertEqual(len(refused), 45)
        self.assertEqual(len(server.sessions), 5)
        lines = self.log_lines(site)
        self.assertEqual(len(lines), 50)
        self.assertEqual(len([line for line in lines if b"[limit]" in line]), 45)
        with open(state_path(site), "rb") as state:
            self.assertEqual(len(state.read()), len(HEADER) + 5 * 16)

    def assertLetThrough(self, site, extra_comments=b""):
        with SmtpServer(self) as server:
            results = [self.send(site) for _ in range(3)]
        for result in results:
            self.assertAnswer(result, error_page(SENT_MESSAGE) + STATE_FAILED + extra_comments)
        self.assertEqual(len(server.sessions), 3)

    def test_a_state_file_that_cannot_be_opened_lets_every_request_through(self):
        """No logs folder: the state and the log fail, and the page says so for each."""
        site = Site(self, config=config_text(ENTRY), logs=False)
        self.assertLetThrough(site, LOG_FAILED)
        site = Site(self, config=config_text(ENTRY))
        os.mkdir(state_path(site))
        self.assertLetThrough(site)

    @posix_only("Wine's server opens the program's files outside the test's private mount "
                "namespace, and as root Wine writes where the Unix rights forbid it")
    def test_a_full_or_unwritable_state_file_lets_every_request_through(self):
        for fault in ("full disk", "no permission", "read-only file system"):
            with self.subTest(fault=fault):
                site = Site(self, config=config_text(ENTRY))
                logs = site.logs_dir()
                with open(state_path(site), "wb") as state:
                    state.write(HEADER)
                os.chmod(logs, 0o777)
                prefix = []
                if fault == "full disk":
                    # Other visitors' records up to 8 bytes short of the file's first
                    # page: the next record crosses into a page the disk has no room for.
                    full = os.path.join(site.root, "full.dat")
                    with open(full, "wb") as state:
                        state.write(HEADER + b"".join(record("10.0.0.%d" % number, 1,
                                                             int(time.time()) + 3600)
                                                      for number in range(255)))
                    prefix = self.namespace('mount -t tmpfs -o size=64k tmpfs "$0" && '
                                            'cp "$1" "$0/ratelimit.dat" && chmod 666 "$0/"* && '
                                            '(cat /dev/zero > "$0/fill" 2>/dev/null || true) && '
                                            'chmod 777 "$0"', logs, full)
                    comments = LOG_FAILED
                elif fault == "no permission":
                    os.chmod(state_path(site), 0o444)
                    comments = b""
                else:
                    prefix = self.namespace('mount --bind "$0" "$0" && '
                                            'mount -o remount,bind,ro "$0"', logs)
                    comments = LOG_FAILED
                for directory in (site.root, site.dir, os.path.dirname(logs)):
                    os.chmod(directory, 0o755)
                with SmtpServer(self) as server:
                    results = [self.run_as_nobody(site, prefix) for _ in range(3)]
                for result in results:
                    self.assertEqual(result, error_page(SENT_MESSAGE) + STATE_FAILED + comments)
                self.assertEqual(len(server.sessions), 3)
                if fault == "full disk":
                    # The record cut short was taken back: the file holds whole records.
                    size = subprocess.run(prefix + ["stat", "-c", "%s", state_path(site)],
                                          capture_output=True, check=True).stdout
                    self.assertEqual(int(size), len(HEADER) + 255 * 16)

    def namespace(self, setup, *arguments):
        """A private mount namespace set up by the shell command (arguments are $0, $1, ...)."""
        holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             setup + " && echo ready && exec sleep %d" % (LOG_TIMEOUT * 10)] + list(arguments),
            stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"ready\n", setup)
        return ["nsenter", "-t", str(holder.pid), "-m", "--"]

    def run_as_nobody(self, site, prefix):
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        environment = {"TZ": "UTC", "QUERY_STRING": "n=x", "REQUEST_METHOD": "GET",
                       "REMOTE_ADDR": VISITOR}
        completed = subprocess.run(prefix + nobody + [site.program], cwd=site.elsewhere,
                                   capture_output=True, env=environment, timeout=LOG_TIMEOUT)
        self.assertEqual(completed.stderr, b"")
        return completed.stdout

    def test_without_ratelimit_no_state_file(self):
        entry = dict(ENTRY)
        del entry["RATELIMIT"]
        site = Site(self, config=config_text(entry))
        with SmtpServer(self) as server:
            for _ in range(4):
                self.assertAnswer(self.send(site), error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 4)
        self.assertFalse(os.path.exists(state_path(site)))

    def test_a_ratelimit_that_is_no_rule_limits_nothing(self):
        for value in ("5", "5/0", "0/10", "five/10", "5/10 minutes"):
            with self.subTest(value=value):
                site = Site(self, config=config_text(dict(ENTRY, RATELIMIT=value)))
                with SmtpServer(self) as server:
                    for _ in range(2):
                        self.assertAnswer(self.send(site), error_page(SENT_MESSAGE))
                self.assertEqual(len(server.sessions), 2)
                self.assertFalse(os.path.exists(state_path(site)))


if __name__ == "__main__":
    main()
