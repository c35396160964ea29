"""archive - ARCHIVE: the record of each submission written before its
delivery and the outcome after it, the files kept with ATTACH, ARCHIVEDAYS,
and dovra-check's --undelivered, --resend and --export on what the program
wrote.

Every request is the built program run as a web server runs it; every
archive is read back with Python's json, every export with its csv and
json. The checker is the one built beside the program. Under Wine
(DOVRA_ON_WINE=1) both are the Windows builds, and the archive must hold the
same bytes as on Linux: LF line ends, UTF-8.
"""

import base64
import csv
import datetime
import hashlib
import io
import json
import os
import re
import subprocess
import threading
import time
import urllib.parse

import dovra_harness
from dovra_harness import (LOG_FAILED, LOG_TIMEOUT, SENT_MESSAGE, TIME_ZONE, UNSENT_MESSAGE,
                           DovraTestCase, LoopbackListener, Site, SmtpServer, config_text,
                           error_page, local_time, log_file_name, main, posix_only, redirect,
                           text_written, wine_command)
from multipart_form import FileField, multipart

ARCHIVE_FAILED = b"<!-- Unable to update archive\n -->\n\n"
EVERY_BYTE = bytes(range(256)) * 3
# What a field of a request can hold: every byte but NUL, which ends a decoded value.
EVERY_TEXT_BYTE = bytes(range(1, 256))
NO_OUTCOME = "no outcome: the program ended during the delivery, or is still delivering"
# A moment in the record's time, which is UTC to the second.
UTC_FORMAT = "%Y-%m-%dT%H:%M:%SZ"

ENTRY = {"SERVER": "127.0.0.1", "FROM": "Web <web@example.org>", "TO": "sales@example.org",
         "SUBJECT": "From &name;", "LOG": "&name;", "ARCHIVE": "yes"}


def config(*entries, **keys):
    """The entries (ENTRY with keys changed when none are given); a key given None is left out."""
    if not entries:
        entry = dict(ENTRY)
        entry.update(keys)
        entries = (entry,)
    return config_text(*[{k: v for k, v in e.items() if v is not None} for e in entries]
                       ).encode("utf-8")


def checker_path():
    name = "dovra-check.exe" if dovra_harness.ON_WINE else "dovra-check"
    return os.path.join(os.path.dirname(dovra_harness.PROGRAM), name)


def decoded(text):
    """A text of the archive as the bytes it stands for."""
    if isinstance(text, dict):
        return base64.b64decode(text["base64"], validate=True)
    return text.encode("utf-8")


def query(fields):
    return urllib.parse.urlencode(fields, quote_via=urllib.parse.quote)


def today():
    tm = local_time(time.time())
    return "%02d%02d%04d" % (tm.tm_mon, tm.tm_mday, tm.tm_year)


def day_before(day, days):
    moment = datetime.date(int(day[4:]), int(day[:2]), int(day[2:4])) - datetime.timedelta(days)
    return moment.strftime("%m%d%Y")


class Archive:
    """What the archive files of a site hold, read as a reader of the format would."""

    def __init__(self, test, site):
        self.lines = {}  # day -> the objects of its file, in order
        self.files = {}  # day -> the bytes of its kept files
        for name in sorted(os.listdir(site.logs_dir())):
            path = os.path.join(site.logs_dir(), name)
            match = re.fullmatch(r"(\d{8})\.archive\.(jsonl|files)", name)
            if not match:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if match.group(2) == "files":
                self.files[match.group(1)] = data
                continue
            test.assertNotIn(b"\r", data, "the archive is the same on every system: LF only")
            test.assertTrue(data.endswith(b"\n"), data[-200:])
            self.lines[match.group(1)] = [json.loads(line.decode("utf-8"))
                                          for line in data.splitlines()]

    def all(self):
        return [line for day in sorted(self.lines) for line in self.lines[day]]

    def records(self):
        return [line for line in self.all() if "fields" in line]

    def outcomes(self, id):
        return [line for line in self.all() if line["id"] == id and "fields" not in line]


class ArchiveTestCase(DovraTestCase):
    def check(self, site, *arguments, binary=False):
        """dovra-check on the site's folder; stdout as written (bytes)."""
        command = [checker_path(), "cgi-bin"] + list(arguments)
        environment = {"TZ": TIME_ZONE, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if dovra_harness.ON_WINE:
            command = wine_command(command[0], command[1:], environment)
        done = subprocess.run(command, cwd=site.root, env=environment, capture_output=True,
                              timeout=LOG_TIMEOUT)
        stdout = done.stdout if binary else text_written(done.stdout)
        return stdout, text_written(done.stderr), done.returncode

    def lines_of(self, site, *arguments):
        stdout, stderr, status = self.check(site, *arguments)
        return stdout.decode("utf-8").splitlines(), status

    def archive(self, site):
        return Archive(self, site)

    def only_record(self, site):
        records = self.archive(site).records()
        self.assertEqual(len(records), 1, records)
        return records[0]

    def assertRecord(self, record, result, fields, configuration=1):
        """The record says what the request sent, when and from where."""
        self.assertEqual([(decoded(f["name"]), decoded(f["value"])) for f in record["fields"]],
                         fields)
        self.assertEqual(record["address"], "192.0.2.7")
        self.assertEqual(record["configuration"], configuration)
        written = datetime.datetime.strptime(record["time"], UTC_FORMAT).replace(
            tzinfo=datetime.timezone.utc).timestamp()
        # time() may read a coarse clock a moment behind Python's.
        self.assertTrue(int(result.started) - 1 <= written <= result.ended + 1, record["time"])
        tm = local_time(written)
        self.assertTrue(record["id"].startswith("%02d%02d%04d-" % (
            tm.tm_mon, tm.tm_mday, tm.tm_year)), record["id"])

    def assertOutcomes(self, site, id, expected):
        """The outcome lines of the record, without their times: (outcome, refused, resend)."""
        found = [(o["outcome"], o.get("refused"), o.get("resend", False))
                 for o in self.archive(site).outcomes(id)]
        self.assertEqual(found, expected)


class RoundTripTest(ArchiveTestCase):
    """A submission with every byte is archived, read back and resent: the resent
    message is the one the request sent, byte for byte (no time headers go
    out without TLS)."""

    def test_every_byte_and_a_file_come_back_and_are_sent_again_as_they_were(self):
        fields = [(b"name", b"Ann"), (b"every", EVERY_TEXT_BYTE), (b"utf8", "Grüße € 😀".encode()),
                  (b"latin1", b"caf\xe9 cr\xe8me"), (b"=cmd", b"@SUM(1)")]
        upload = FileField(b"r\xe9sum\xe9.pdf", EVERY_BYTE, b"application/pdf")
        # A browser sends a text's line ends as CR LF in a multipart form.
        crlf = EVERY_TEXT_BYTE.replace(b"\n", b"").replace(b"\r", b"\r\n")
        multipart_fields = [(n, crlf if v == EVERY_TEXT_BYTE else v) for n, v in fields]
        cases = [("URL-encoded", fields, None),
                 ("multipart with a file", multipart_fields + [(b"cv", upload)], upload)]
        for title, sent, file in cases:
            with self.subTest(case=title):
                self.roundTrip(sent, file)

    def roundTrip(self, fields, file):
        site = Site(self, config=config(ATTACH="64", BODY="From &name;: &every;\n&cv;\n.\nend"))
        refusing = {"END": b"554 5.7.1 not today\r\n"}
        with SmtpServer(self, refusing) as first:
            if file:
                content_type, body = multipart(fields)
                result = site.run(post=body, env={"CONTENT_TYPE": content_type})
            else:
                result = site.run(query=query(fields))
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        texts = [(name, value.filename if isinstance(value, FileField) else value)
                 for name, value in fields]
        self.assertRecord(record, result, texts)
        self.assertOutcomes(site, record["id"],
                            [("not sent: Invalid DATA complete '554 5.7.1 not today'", None,
                              False)])
        if file:
            kept, = self.archive(site).files.values()
            listed, = record["files"]
            self.assertEqual(listed["field"], len(fields) - 1)
            self.assertEqual(decoded(listed["name"]), file.filename)
            self.assertEqual(decoded(listed["type"]), file.content_type)
            self.assertEqual(listed["size"], len(file.content))
            self.assertEqual(listed["sha256"], hashlib.sha256(file.content).hexdigest())
            self.assertEqual(kept[listed["at"]:listed["at"] + listed["size"]], file.content)
        else:
            self.assertEqual(record["files"], [])

        with SmtpServer(self) as second:
            lines, status = self.lines_of(site, "--resend", record["id"])
        self.assertEqual((lines, status), ([record["id"] + ": sent"], 0))
        # The same dialogue and message; this time the server takes it, and hears QUIT.
        session, = second.sessions
        self.assertEqual(first.sessions, [session[:-len(b"QUIT\r\n")]])
        self.assertTrue(session.endswith(b"\r\n.\r\nQUIT\r\n"))
        self.assertOutcomes(site, record["id"], [
            ("not sent: Invalid DATA complete '554 5.7.1 not today'", None, False),
            ("sent", None, True)])
        # Sent once, never again.
        with SmtpServer(self) as third:
            lines, status = self.lines_of(site, "--resend", record["id"])
        self.assertEqual((lines, status), ([record["id"] + ": already sent, not sent again"], 1))
        self.assertEqual(third.sessions, [])
        lines, status = self.lines_of(site, "--undelivered", record["id"][:8])
        self.assertEqual((lines, status), ([record["id"][:8] + ": 0 of 1 submission not delivered"],
                                           0))


class OutcomeTest(ArchiveTestCase):
    """Each outcome: the archive, the log and the visitor's answer agree."""

    CASES = [
        # title, keys, server replies (None: no server), answer, outcome, refused
        ("sent, to the success page", {"SUCCESS": "/thanks.html"}, {},
         redirect(b"/thanks.html"), "sent", None),
        ("sent", {}, {}, error_page(SENT_MESSAGE), "sent", None),
        ("one refused recipient among several", {"TO": "a@example.org, b@example.org"},
         {"RCPT": [b"250 ok\r\n", b"550 5.1.1 no such user\r\n"]}, error_page(SENT_MESSAGE),
         "sent", "RCPT TO failed (550) for b@example.org"),
        ("every recipient refused", {"TO": "a@example.org, b@example.org"},
         {"RCPT": b"550 5.1.1 no such user\r\n"}, error_page(UNSENT_MESSAGE),
         "not sent: RCPT TO failed (550) for b@example.org",
         "RCPT TO failed (550) for a@example.org; RCPT TO failed (550) for b@example.org"),
        ("the sender refused", {}, {"MAIL": b"553 5.7.1 not from you\r\n"},
         error_page(UNSENT_MESSAGE), "not sent: MAIL FROM failed (553)", None),
        ("a server that will not talk", {}, {"greeting": b"554 go away\r\n"},
         error_page(UNSENT_MESSAGE), "not sent: Invalid header '554 go away'", None),
        ("connection refused", {}, None, error_page(UNSENT_MESSAGE),
         "not sent: connection failed: Connection refused", None),
        ("a visitor's text that is no address", {"TO": "owner@example.org, &name;"}, {},
         error_page(UNSENT_MESSAGE), "not sent: TO: 'Ann' is no single address: not sent", None),
        ("an entry that must not be sent", {"USER": "web", "PASSWORD": "x"}, {},
         error_page(UNSENT_MESSAGE),
         "not sent: USER without TLS: a login is never sent in the clear, so nothing is sent",
         None),
    ]

    def test_each_outcome_is_in_the_archive_the_log_and_the_answer(self):
        for title, keys, replies, answer, outcome, refused in self.CASES:
            with self.subTest(case=title):
                site = Site(self, config=config(**keys))
                if replies is None:
                    result = site.run(query="name=Ann")
                else:
                    with SmtpServer(self, replies):
                        result = site.run(query="name=Ann")
                self.assertAnswer(result, answer)
                self.assertLogLine(LogOnly(site), result, b"192.0.2.7", b"(1) Ann")
                record = self.only_record(site)
                self.assertRecord(record, result, [(b"name", b"Ann")])
                self.assertOutcomes(site, record["id"], [(outcome, refused, False)])
                lines, status = self.lines_of(site, "--undelivered", record["id"][:8])
                if outcome == "sent":
                    self.assertEqual(status, 0)
                else:
                    self.assertEqual(lines[0], "%s %s (1) %s" % (record["id"], record["time"],
                                                                 outcome))
                    self.assertEqual(status, 1)


class LogOnly:
    """A site as assertLogLine() sees it: the day's log file alone, without the archive's."""

    def __init__(self, site):
        self.site = site

    def log_files(self):
        files = {}
        for name in os.listdir(self.site.logs_dir()):
            if name.endswith(".log"):
                with open(os.path.join(self.site.logs_dir(), name), "rb") as f:
                    files[name] = text_written(f.read())
        return files


class ResendTest(ArchiveTestCase):
    def test_a_server_down_then_up_then_resend(self):
        site = Site(self, config=config())
        results = [site.run(query="name=%s" % name) for name in ("Ann", "Bob")]
        for result in results:
            self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        records = self.archive(site).records()
        day = records[0]["id"][:8]
        lines, status = self.lines_of(site, "--undelivered", day)
        self.assertEqual(lines, ["%s %s (1) not sent: connection failed: Connection refused" % (
            r["id"], r["time"]) for r in records] + [day + ": 2 of 2 submissions not delivered"])
        self.assertEqual(status, 1)

        with SmtpServer(self) as server:
            lines, status = self.lines_of(site, "--resend", day)
        self.assertEqual(lines, [r["id"] + ": sent" for r in records] +
                         [day + ": 2 sent again, 0 not sent"])
        self.assertEqual(status, 0)
        self.assertEqual(len(server.sessions), 2)
        for name, session in zip((b"Ann", b"Bob"), server.sessions):
            self.assertIn(b"Subject: From " + name + b"\r\n", session)
        for record in records:
            self.assertOutcomes(site, record["id"], [
                ("not sent: connection failed: Connection refused", None, False),
                ("sent", None, True)])
        self.assertEqual(self.lines_of(site, "--undelivered", day),
                         ([day + ": 0 of 2 submissions not delivered"], 0))
        with SmtpServer(self) as again:
            self.assertEqual(self.lines_of(site, "--resend", day),
                             ([day + ": 0 sent again, 0 not sent"], 0))
        self.assertEqual(again.sessions, [])

    def test_a_resend_takes_the_configuration_as_it_is_now(self):
        site = Site(self, config=config(SERVER="127.0.0.2"))
        result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        record = self.only_record(site)
        # Still unreachable: the cause of the resend is its own.
        lines, status = self.lines_of(site, "--resend", record["id"])
        self.assertEqual((lines, status),
                         ([record["id"] + ": not sent: connection failed: Connection refused"], 1))
        site.write_config(config(SUBJECT="Mended for &name;"))
        with SmtpServer(self) as server:
            self.assertEqual(self.lines_of(site, "--resend", record["id"]),
                             ([record["id"] + ": sent"], 0))
        self.assertIn(b"Subject: Mended for Ann\r\n", server.sessions[0])
        self.assertOutcomes(site, record["id"], [
            ("not sent: connection failed: Connection refused", None, False),
            ("not sent: connection failed: Connection refused", None, True),
            ("sent", None, True)])

    def test_what_a_resend_refuses(self):
        site = Site(self, config=config())
        day = today()
        cases = [
            (["--resend", "13452025"], "is neither a day (MMDDYYYY) nor a submission's id"),
            (["--resend", "x"], "is neither a day (MMDDYYYY) nor a submission's id"),
            (["--resend", day], "there is no archive of " + day),
            (["--undelivered", "02302025"], "02302025 is no day (MMDDYYYY)"),
            (["--export", "xml"], "--export takes csv or json"),
            (["--export", "csv", "02302025"], "02302025 is no day (MMDDYYYY)"),
        ]
        for arguments, said in cases:
            with self.subTest(arguments=arguments):
                stdout, stderr, status = self.check(site, *arguments)
                self.assertIn(said, stderr.decode())
                self.assertEqual(status, 2)
        site.run(query="name=Ann")
        stdout, stderr, status = self.check(site, "--resend", day + "-000000-1-0000")
        self.assertIn("holds no submission %s-000000-1-0000" % day, stderr.decode())
        self.assertEqual(status, 2)
        for arguments in (["--undelivered", "--send", "1"], ["--resend"],
                          ["--export", "csv", "--undelivered"]):
            with self.subTest(arguments=arguments):
                stdout, stderr, status = self.check(site, *arguments)
                self.assertIn(b"usage: dovra-check", stderr)
                self.assertEqual(status, 2)


class Silent(LoopbackListener):
    """Takes connections on port 25 and never greets: the dialogue waits."""

    def __init__(self, test):
        self.connected = threading.Event()
        super().__init__(test, 25)

    def serve(self, connection):
        self.connected.set()
        with connection:
            connection.settimeout(LOG_TIMEOUT)
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                pass


class KilledTest(ArchiveTestCase):
    def test_a_process_killed_in_the_dialogue_leaves_the_record_alone(self):
        site = Site(self, config=config())
        with Silent(self) as silent:
            process, stdin = site.start(query="name=Ann")
            process.stdin.close()
            self.assertTrue(silent.connected.wait(LOG_TIMEOUT))
            process.kill()
            process.wait()
            process.stdout.close()
            process.stderr.close()
        record = self.only_record(site)
        self.assertOutcomes(site, record["id"], [])
        day = record["id"][:8]
        self.assertEqual(self.lines_of(site, "--undelivered", day), ([
            "%s %s (1) %s" % (record["id"], record["time"], NO_OUTCOME),
            day + ": 1 of 1 submission not delivered"], 1))
        # Its request may still be delivering: not within the hour.
        under_way = (record["id"] + ": its delivery may still be under way (no outcome yet); "
                     "try again in an hour")
        with SmtpServer(self) as server:
            self.assertEqual(self.lines_of(site, "--resend", record["id"]), ([under_way], 1))
            self.assertEqual(self.lines_of(site, "--resend", day),
                             ([under_way, day + ": 0 sent again, 0 not sent"], 1))
        self.assertEqual(server.sessions, [])
        # An hour and more later, it is sent.
        path = os.path.join(site.logs_dir(), day + ".archive.jsonl")
        with open(path, "rb") as f:
            data = f.read()
        earlier = time.strftime(UTC_FORMAT, time.gmtime(time.time() - 3700)).encode()
        with open(path, "wb") as f:
            f.write(data.replace(record["time"].encode(), earlier))
        with SmtpServer(self) as server:
            self.assertEqual(self.lines_of(site, "--resend", day),
                             ([record["id"] + ": sent", day + ": 1 sent again, 0 not sent"], 0))
        self.assertEqual(len(server.sessions), 1)


class MarkTest(ArchiveTestCase):
    def test_a_robot_in_the_trap_is_kept_with_its_mark(self):
        site = Site(self, config=config(HONEYPOT="website", SUCCESS="/thanks.html"))
        with SmtpServer(self) as server:
            result = site.run(query="name=Bot&website=spam.example")
        self.assertAnswer(result, redirect(b"/thanks.html"))
        self.assertEqual(server.sessions, [])
        record = self.only_record(site)
        self.assertEqual(record["mark"], "trap")
        self.assertRecord(record, result, [(b"name", b"Bot"), (b"website", b"spam.example")])
        self.assertOutcomes(site, record["id"], [("not sent: trap", None, False)])
        day = record["id"][:8]
        with SmtpServer(self) as server:
            self.assertEqual(self.lines_of(site, "--resend", day), ([
                record["id"] + ": marked by the program, not sent (--resend with its id sends it)",
                day + ": 0 sent again, 0 not sent"], 1))
            self.assertEqual(self.lines_of(site, "--resend", record["id"]),
                             ([record["id"] + ": sent"], 0))
        self.assertEqual(len(server.sessions), 1)


    def test_a_submission_past_the_rate_limit_is_kept_with_its_mark(self):
        site = Site(self, config=config(RATELIMIT="1/10"))
        with SmtpServer(self) as server:
            site.run(query="name=Ann")
            result = site.run(query="name=Bob")
        self.assertTrue(result.stdout.startswith(b"Status: 429\n"), result.stdout)
        self.assertEqual(len(server.sessions), 1)
        records = self.archive(site).records()
        self.assertEqual([r.get("mark") for r in records], [None, "limit"])
        self.assertRecord(records[1], result, [(b"name", b"Bob")])
        self.assertOutcomes(site, records[1]["id"], [("not sent: limit", None, False)])


class InertTest(ArchiveTestCase):
    def test_without_archive_nothing_is_kept(self):
        for value in (None, "no", "", "yess"):
            for title, keys, request in (
                    ("delivered", {}, "name=Ann"),
                    ("trapped", {"HONEYPOT": "website"}, "name=Bot&website=x")):
                with self.subTest(archive=value, case=title):
                    site = Site(self, config=config(ARCHIVE=value, **keys))
                    with SmtpServer(self):
                        site.run(query=request)
                    self.assertEqual([n for n in site.log_files() if not n.endswith(".log")], [])

    def test_an_archive_that_cannot_be_written_costs_a_comment(self):
        # No logs folder: neither the log nor the archive; the mail goes all the same.
        site = Site(self, config=config(), logs=False)
        with SmtpServer(self) as server:
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(SENT_MESSAGE) + LOG_FAILED + ARCHIVE_FAILED)
        self.assertEqual(len(server.sessions), 1)
        # The day's archive file is a folder: the log is written, the archive not.
        site = Site(self, config=config())
        os.makedirs(os.path.join(site.logs_dir(), today() + ".archive.jsonl"))
        with SmtpServer(self) as server:
            result = site.run(query="name=Ann")
        self.assertAnswer(result, error_page(SENT_MESSAGE) + ARCHIVE_FAILED)
        self.assertEqual(len(server.sessions), 1)
        self.assertLogLine(LogOnly(site), result, b"192.0.2.7", b"(1) Ann")


class ConcurrencyTest(ArchiveTestCase):
    def test_fifty_requests_at_once_leave_whole_lines(self):
        count = 50
        site = Site(self, config=config())
        with SmtpServer(self) as server:
            started = [site.start(query="name=n%d&text=%s" % (i, "x" * (i * 97)))
                       for i in range(count)]
            for process, stdin in started:
                process.communicate(stdin, timeout=LOG_TIMEOUT)
        self.assertEqual(len(server.sessions), count)
        archive = self.archive(site)
        records = archive.records()
        self.assertEqual(sorted(decoded(r["fields"][0]["value"]) for r in records),
                         sorted(b"n%d" % i for i in range(count)))
        self.assertEqual(len({r["id"] for r in records}), count)
        for record in records:
            self.assertOutcomes(site, record["id"], [("sent", None, False)])
        self.assertEqual(len(archive.all()), 2 * count)


def lines_short_of_a_page(short):
    """Whole outcome lines of another request that end short bytes before 4096."""
    line = b'{"id":"x-1","time":"t","outcome":"sent","pad":"%s"}\n'
    lines = line % (b"x" * 100) * 20
    lines += line % (b"x" * (4096 - short - len(lines) - len(line % b"")))
    assert len(lines) == 4096 - short
    return lines


class FullDiskTest(ArchiveTestCase):
    @posix_only("Wine's server opens the program's files outside the test's mount namespace")
    def test_a_line_cut_short_is_taken_back(self):
        from test_log_faults import MountNamespace
        site = Site(self, config=config())
        logs = site.logs_dir()
        disk = MountNamespace(self, 'mount -t tmpfs -o size=64k tmpfs "%s"' % logs)
        archive = os.path.join(logs, today() + ".archive.jsonl")
        before = lines_short_of_a_page(10)
        disk.shell('cat > "$1"', archive, data=before)
        disk.shell('cat /dev/zero > "$1"', os.path.join(logs, "fill"))
        environment = {"TZ": TIME_ZONE, "REQUEST_METHOD": "GET", "REMOTE_ADDR": "192.0.2.7"}
        answers = []
        with SmtpServer(self) as server:
            for name in ("first", "second", "third"):
                done = subprocess.run(disk.prefix() + [site.program], capture_output=True,
                                      env=dict(environment, QUERY_STRING="name=" + name),
                                      timeout=LOG_TIMEOUT)
                answers.append(done.stdout)
                if name == "first":
                    disk.shell('rm "$1"', os.path.join(logs, "fill"))
        self.assertEqual(len(server.sessions), 3)
        content = disk.shell('cat "$1"', archive).stdout
        self.assertEqual(content[:len(before)], before)
        added = [json.loads(line) for line in content[len(before):].splitlines()]
        self.assertEqual([decoded(line["fields"][0]["value"]) for line in added
                          if "fields" in line], [b"second", b"third"])
        self.assertEqual([line["outcome"] for line in added if "fields" not in line],
                         ["sent", "sent"])
        self.assertEqual(answers, [error_page(SENT_MESSAGE) + LOG_FAILED + ARCHIVE_FAILED,
                                   error_page(SENT_MESSAGE), error_page(SENT_MESSAGE)])


class PruneTest(ArchiveTestCase):
    def test_a_new_days_file_removes_the_days_no_longer_kept(self):
        # The smallest ARCHIVEDAYS of the file counts: the files are every configuration's.
        site = Site(self, config=config(dict(ENTRY, ARCHIVEDAYS="10"),
                                        dict(ENTRY, ARCHIVEDAYS="3")))
        now = today()
        names = {}
        for days in (1, 3, 4, 40):
            for suffix in (".archive.jsonl", ".archive.files"):
                names[day_before(now, days) + suffix] = days <= 3
        names[day_before(now, 40) + ".log"] = True
        names["notes.txt"] = True
        names["99999999.archive.jsonl"] = True
        for name in names:
            with open(os.path.join(site.logs_dir(), name), "wb") as f:
                f.write(b"kept?\n")
        with SmtpServer(self):
            site.run(query="name=Ann")
        left = set(os.listdir(site.logs_dir()))
        self.assertEqual({n for n in names if n in left}, {n for n, kept in names.items() if kept})
        # The day's second line leaves the folder as it is.
        older = day_before(now, 50) + ".archive.jsonl"
        with open(os.path.join(site.logs_dir(), older), "wb") as f:
            f.write(b"kept\n")
        with SmtpServer(self):
            site.run(query="name=Bob")
        self.assertIn(older, os.listdir(site.logs_dir()))


class ExportTest(ArchiveTestCase):
    FIELDS = [
        [("name", "=1+2"), ("Phone", "+1 555"), ("note", "x, -y, @z"),
         ("topping", "cheese"), ("topping", "ham"), ("quote", 'say "hi"\r\nbye')],
        [("name", "-5"), ("phone", "@bob"), ("latin", b"caf\xe9"), ("tab", "\tx")],
    ]

    def test_csv_and_json_read_back(self):
        site = Site(self, config=config(TO="a@example.org, b@example.org"))
        with SmtpServer(self, {"RCPT": [b"250 ok\r\n", b"550 no\r\n"]}):
            for fields in self.FIELDS:
                site.run(query=query([(n, v) for n, v in fields]))
        archive = self.archive(site)
        day = archive.records()[0]["id"][:8]
        # A second day: the same lines under an earlier day's name.
        earlier = day_before(day, 2)
        with open(os.path.join(site.logs_dir(), day + ".archive.jsonl"), "rb") as f:
            lines = f.read()
        with open(os.path.join(site.logs_dir(), earlier + ".archive.jsonl"), "wb") as f:
            f.write(lines)

        stdout, stderr, status = self.check(site, "--export", "csv", earlier, day, binary=True)
        self.assertEqual(status, 0, stderr)
        self.assertTrue(stdout.endswith(b"\r\n"))
        self.assertNotIn(b"\n", stdout.replace(b"\r\n", b""), stdout)
        rows = list(csv.reader(io.StringIO(stdout.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], ["id", "time", "address", "configuration", "outcome",
                                   "refused", "name", "Phone", "note", "topping", "quote",
                                   "latin", "tab"])
        self.assertEqual(len(rows), 5)
        first, second = rows[1], rows[2]
        self.assertEqual(first[2:6], ["192.0.2.7", "1", "sent",
                                      "RCPT TO failed (550) for b@example.org"])
        self.assertEqual(first[6:], ["'=1+2", "'+1 555", "x, -y, @z", "cheese, ham",
                                     'say "hi"\r\nbye', "", ""])
        self.assertEqual(second[6:], ["'-5", "'@bob", "", "", "", "caf\ufffd", "'\tx"])
        self.assertEqual(rows[3:], rows[1:3])

        stdout, stderr, status = self.check(site, "--export", "json", day, binary=True)
        self.assertEqual(status, 0, stderr)
        exported = json.loads(stdout.decode("utf-8"))
        expected = []
        for record in archive.records():
            outcome, = archive.outcomes(record["id"])
            merged = dict(record, outcome=outcome["outcome"], refused=outcome["refused"])
            expected.append(merged)
        self.assertEqual(exported, expected)
        self.assertEqual(decoded(exported[1]["fields"][2]["value"]), b"caf\xe9")
        # Without a day, today; a day without an archive is left out.
        stdout, stderr, status = self.check(site, "--export", "json", binary=True)
        self.assertEqual(json.loads(stdout.decode()), expected if day == today() else [])
        stdout, stderr, status = self.check(site, "--export", "json", "01011990", binary=True)
        self.assertEqual((json.loads(stdout.decode()), status), ([], 0))
        self.assertIn(b"nothing was archived on 01011990", stderr)


class CheckerTest(ArchiveTestCase):
    def test_the_keys_values_are_checked_and_shown(self):
        site = Site(self, config=config(ARCHIVE="maybe", ARCHIVEDAYS="3x"))
        stdout, stderr, status = self.check(site)
        text = stdout.decode()
        self.assertIn('ARCHIVE "maybe" is neither "yes" nor "no", so Dovra keeps no archive', text)
        self.assertIn('ARCHIVEDAYS "3x" is no number of days from 0 to 36600', text)
        self.assertIn("  ARCHIVE   maybe\n", text)
        self.assertIn("  ARCHIVEDAYS 3x\n", text)
        site = Site(self, config=config(ARCHIVE=None))
        stdout, stderr, status = self.check(site)
        self.assertNotIn("ARCHIVE", stdout.decode())


if __name__ == "__main__":
    main()
