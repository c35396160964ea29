"""cgi, file-access, cgi-log, program-directory - the CGI gateway run the way a web server
runs the form mailer.

Each test starts cgi-probe (path in CGI_PROBE) with a clean environment holding
only the CGI variables of the case, the request on standard input and an
argv[0] of its choosing, then compares the exact bytes on standard output, the
debug log and the files left on disk. The probe's arguments name the gateway
operations to run, in order; see cgi-probe.cpp.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing of the harness is left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import ON_WINE, posix_only, text_written, wine_command  # noqa: E402

PROBE = os.environ["CGI_PROBE"]
SANITIZER_SETTINGS = ("ASAN_", "UBSAN_", "LSAN_")
LOGS = "dovradata\\logs\\"
ARGUMENT_0 = "Wine hands a program its own full path as argument 0, whatever name it was given"


def run(steps, env=None, stdin=b"", argv0=None, cwd=None, debug=False):
    """Runs the probe; returns its standard output. A non-zero exit fails the test."""
    environment = {k: v for k, v in os.environ.items() if k.startswith(SANITIZER_SETTINGS)}
    environment.update(env or {})
    args = [argv0 or PROBE] + (["--debug"] if debug else []) + steps
    executable = PROBE
    if ON_WINE:
        # The program's path is argument 0 under Wine: a copy of the probe lies where it names.
        if argv0 and not os.path.exists(argv0):
            shutil.copy(PROBE, argv0)
        args, executable = wine_command(argv0 or PROBE, args[1:], environment), None
    done = subprocess.run(args, executable=executable, input=stdin, env=environment, cwd=cwd,
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("probe exited with %d: %r" % (done.returncode, done.stderr))
    return text_written(done.stdout)


class ProgramDir:
    """A temporary program directory; argv0 names the program inside it."""

    def __init__(self):
        self.holder = tempfile.TemporaryDirectory(prefix="cgi-gateway-")
        self.path = self.holder.name
        self.argv0 = os.path.join(self.path, "cgi-probe")

    def file(self, *names):
        return os.path.join(self.path, *names)

    def read(self, *names):
        with open(self.file(*names), "rb") as f:
            return text_written(f.read())

    def debug_log(self):
        return self.read("debug.log")

    def close(self):
        self.holder.cleanup()


class Intake(unittest.TestCase):
    def setUp(self):
        self.dir = ProgramDir()
        self.addCleanup(self.dir.close)

    def probe(self, steps, env=None, stdin=b"", debug=True):
        return run(["init"] + steps, env=env, stdin=stdin, argv0=self.dir.argv0, debug=debug)

    def test_without_any_request_there_is_no_text(self):
        self.assertEqual(self.probe(["query"]), b"query 0 0 (none)\n")

    def test_a_query_string_is_the_request_without_a_positive_content_length(self):
        for length in [None, "0", "abc", "-5", ""]:
            with self.subTest(length=length):
                env = {"QUERY_STRING": "a=1&b=2"}
                if length is not None:
                    env["CONTENT_LENGTH"] = length
                self.assertEqual(self.probe(["query", "rest"], env, b"c=3"),
                                 b"query 1 7 [a=1&b=2]\nrest 3\n")

    def test_an_empty_query_string_is_no_request(self):
        self.assertEqual(self.probe(["query"], {"QUERY_STRING": ""}), b"query 0 0 []\n")

    def test_a_body_of_512_bytes_is_read_at_once(self):
        body = b"x" * 512
        out = self.probe(["query", "rest"], {"CONTENT_LENGTH": "512"}, body + b"overflow")
        self.assertEqual(out, b"query 1 512 [" + body + b"]\nrest 8\n")
        self.assertNotIn(b"Query too large", self.dir.debug_log())

    def test_a_body_of_513_bytes_waits_on_standard_input(self):
        out = self.probe(["query", "rest"], {"CONTENT_LENGTH": "513"}, b"y" * 513)
        self.assertEqual(out, b"query 1 513 (none)\nrest 513\n")
        self.assertEqual(self.dir.debug_log(), b"Query too large, will no be qued (513 > 512)\n")

    def test_a_short_body_gives_what_arrived(self):
        out = self.probe(["query"], {"CONTENT_LENGTH": "100"}, b"z" * 60)
        self.assertEqual(out, b"query 1 60 [" + b"z" * 60 + b"]\n")

    def test_a_body_arrives_byte_for_byte(self):
        # In text mode a C library of Windows turns CR LF into LF and stops at byte 26.
        for body in [b"a=1\r\nb=\x1a2\r\n", b"c=\r\n\x1a" * 200]:
            with self.subTest(size=len(body)):
                out = self.probe(["read", str(len(body))], {"CONTENT_LENGTH": str(len(body))},
                                 body, debug=False)
                self.assertEqual(out, b"read 1 [" + body + b"]\n")

    def test_a_positive_content_length_wins_over_the_query_string(self):
        env = {"CONTENT_LENGTH": " 5", "QUERY_STRING": "from=get"}
        self.assertEqual(self.probe(["query"], env, b"a=bcd"), b"query 1 5 [a=bcd]\n")

    def test_a_content_length_beyond_int_saturates_and_nothing_is_read(self):
        env = {"CONTENT_LENGTH": "99999999999999999999"}
        out = self.probe(["query", "fields", "rest"], env, b"a=1")
        self.assertEqual(out, b"query 1 2147483647 (none)\nfields 0 0 0\nrest 3\n")
        self.assertEqual(self.dir.debug_log(),
                         b"Query too large, will no be qued (2147483647 > 512)\n")

    def test_reading_the_request_text_in_memory(self):
        out = self.probe(["read", "3", "read", "4", "read", "0", "read", "3", "read", "1"],
                         {"QUERY_STRING": "abcdef"})
        self.assertEqual(out, b"read 1 [abc]\nread 0 []\nread 1 []\nread 1 [def]\nread 0 []\n")
        self.assertEqual(self.dir.debug_log(),
                         b"Request too large (4 / 6 / 3)\nRequest too large (1 / 6 / 6)\n")

    def test_reading_a_deferred_body(self):
        body = b"q" * 600
        out = self.probe(["read", "601", "read", "600", "rest"], {"CONTENT_LENGTH": "600"},
                         body + b"!")
        self.assertEqual(out, b"read 0 []\nread 1 [" + body + b"]\nrest 1\n")
        self.assertIn(b"Request too large (601 / 600 / 0)\n", self.dir.debug_log())

    def test_a_short_deferred_body_counts_what_arrived(self):
        out = self.probe(["read", "600", "read", "501"], {"CONTENT_LENGTH": "600"}, b"s" * 100)
        self.assertEqual(out, b"read 0 [" + b"s" * 100 + b"]\nread 0 []\n")
        self.assertIn(b"Request too large (501 / 600 / 100)\n", self.dir.debug_log())

    def test_fields_of_a_small_and_a_deferred_post(self):
        for size in [512, 513, 5000]:
            with self.subTest(size=size):
                body = b"a=1&big=" + b"v" * (size - 8)
                # Traced, a field this long would exceed the trace's own limit.
                out = self.probe(["fields"], {"CONTENT_LENGTH": str(size)}, body, debug=False)
                self.assertEqual(out, b"fields 1 2 %d\n[a]=[1]\n[big]=[%s]\n"
                                 % (size + 100, b"v" * (size - 8)))

    def test_fields_of_a_short_deferred_post(self):
        out = self.probe(["fields"], {"CONTENT_LENGTH": "1000"}, b"a=1&b=2")
        self.assertEqual(out, b"fields 1 2 1100\n[a]=[1]\n[b]=[2]\n")

    def test_each_field_is_traced(self):
        self.probe(["fields"], {"QUERY_STRING": "a=1&full+name=A%20b"})
        self.assertEqual(self.dir.debug_log(), b"0: a = 1\n1: full name = A b\n")

    def test_the_remote_address_as_the_web_server_gave_it(self):
        for env, shown in [({}, b"(none)"), ({"REMOTE_ADDR": ""}, b""),
                           ({"REMOTE_ADDR": "192.0.2.7"}, b"192.0.2.7")]:
            with self.subTest(env=env):
                self.assertEqual(self.probe(["remote"], env), b"remote " + shown + b"\n")


REDIRECT = (b"Status: 302\nCache-Control: no-cache\nPragma: no-cache\nLocation: /thanks.html\n\n"
            b"<HTML><HEAD><meta http-equiv=refresh content=\"0; URL=/thanks.html\"></HEAD>"
            b"<BODY>\n<A HREF=\"/thanks.html\">Click here</A> to continue\n</BODY></HTML>")
HEADER = b"Content-Type: text/html\n\n"


class Output(unittest.TestCase):
    def output(self, steps):
        return run(["init"] + steps)

    def test_the_content_type_header(self):
        self.assertEqual(self.output(["contenttype"]), HEADER)

    def test_the_redirect_byte_for_byte(self):
        self.assertEqual(self.output(["redirect", "/thanks.html"]), REDIRECT)

    def test_a_redirect_sends_no_header_so_comments_stay_silent(self):
        self.assertEqual(self.output(["redirect", "/thanks.html", "comment", "line"]), REDIRECT)

    def test_comments_are_silent_before_the_header(self):
        self.assertEqual(self.output(["comment", "line", "comment", "two-lines"]), b"")

    def test_comments_after_the_header(self):
        cases = [
            (["comment", "line"], b"<!-- x -->\n\n"),
            (["comment", "two-lines"], b"<!-- Unable to update log\n -->\n\n"),
            (["comment", "plain"], b"<!-- no line end -->\n\n"),
            (["comment", "empty"], b"<!--  -->\n\n"),
            (["comment", "only-line-end"], b"<!--  -->\n\n"),
            (["comment", "argument", "a\n"], b"<!-- a\n -->\n\n"),
        ]
        for steps, comment in cases:
            with self.subTest(steps=steps):
                self.assertEqual(self.output(["contenttype"] + steps), HEADER + comment)

    def test_a_header_of_another_type(self):
        cases = [
            (["200", "application/json", "-"], b"Content-Type: application/json\n\n"),
            (["422", "application/json", "utf-8"],
             b"Status: 422\nContent-Type: application/json; charset=utf-8\n\n"),
            (["502", "text/plain", "-"], b"Status: 502\nContent-Type: text/plain\n\n"),
        ]
        for arguments, header in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.output(["header"] + arguments), header)

    def test_comments_stay_silent_after_a_header_of_another_type(self):
        out = self.output(["header", "400", "application/json", "utf-8", "comment", "line",
                           "text", "{}"])
        self.assertEqual(out, b"Status: 400\nContent-Type: application/json; charset=utf-8\n\n{}")

    def test_text_and_write_send_their_bytes_unchanged_in_order(self):
        out = self.output(["contenttype", "text", "50% <b>", "write", "off%s</b>", "3",
                           "print", "|", "write", "tail", "0", "text", ""])
        self.assertEqual(out, HEADER + b"50% <b>off|")

    def test_print_writes_exactly_its_expansion_in_order(self):
        out = self.output(["contenttype", "print", "50% <b>off</b>\n", "comment", "line",
                           "print", "tail"])
        self.assertEqual(out, HEADER + b"50% <b>off</b>\n<!-- x -->\n\ntail")


def minute_stamp(seconds, offset_hours):
    """DateToMinutes of the local time: whole minutes since 1970, plus one day."""
    return int(seconds + offset_hours * 3600) // 60 + 1440


def day_file_name(seconds, offset_hours):
    local = time.gmtime(seconds + offset_hours * 3600)
    return "%02d%02d%04d.log" % (local.tm_mon, local.tm_mday, local.tm_year)


class Log(unittest.TestCase):
    def setUp(self):
        self.dir = ProgramDir()
        self.addCleanup(self.dir.close)
        os.makedirs(self.dir.file("dovradata", "logs"))

    def log(self, steps, env=None, offset_hours=0, **options):
        """Runs the steps; returns the time window for the expected names and stamps."""
        zone = "UTC%+d" % -offset_hours if offset_hours else "UTC0"
        before = time.time()
        out = run(["init"] + steps, dict(env or {}, TZ=zone), argv0=self.dir.argv0, **options)
        return out, before, time.time()

    def assertLogged(self, window, offset_hours, line_of_stamp):
        """The day's file holds exactly the line built from the stamp of the run's minute."""
        _, before, after = window
        for moment in {before, after}:
            name = day_file_name(moment, offset_hours)
            path = self.dir.file("dovradata", "logs", name)
            expected = line_of_stamp(b"%08X" % minute_stamp(moment, offset_hours))
            if os.path.exists(path) and self.dir.read("dovradata", "logs", name) == expected:
                return
        self.fail("no log file with %r; found %r" % (
            line_of_stamp(b"%08X" % minute_stamp(before, offset_hours)), self.logged_files()))

    def logged_files(self):
        folder = self.dir.file("dovradata", "logs")
        return {name: self.dir.read("dovradata", "logs", name) for name in os.listdir(folder)}

    def test_the_line_begins_with_the_remote_address_and_the_stamp(self):
        window = self.log(["log", LOGS, "(1) web->sales [Order]\n"], {"REMOTE_ADDR": "192.0.2.7"})
        self.assertEqual(window[0], b"")
        self.assertLogged(window, 0, lambda stamp: b"192.0.2.7 " + stamp + b" (1) web->sales [Order]\n")

    def test_without_a_remote_address_the_line_begins_with_zeros(self):
        window = self.log(["log", LOGS, "(2) x\n"])
        self.assertLogged(window, 0, lambda stamp: b"0.0.0.0 " + stamp + b" (2) x\n")

    def test_an_empty_remote_address_leaves_the_blank(self):
        window = self.log(["log", LOGS, "(1) x\n"], {"REMOTE_ADDR": ""})
        self.assertLogged(window, 0, lambda stamp: b" " + stamp + b" (1) x\n")

    def test_the_local_date_and_time_decide(self):
        window = self.log(["log", LOGS, "(1) east\n"], offset_hours=13)
        self.assertLogged(window, 13, lambda stamp: b"0.0.0.0 " + stamp + b" (1) east\n")

    def test_lines_are_appended_and_a_format_without_line_end_runs_on(self):
        window = self.log(["log", LOGS, "first", "log", LOGS, "second\n", "log", LOGS, "third\n"])
        self.assertLogged(window, 0, lambda stamp: b"0.0.0.0 %s first0.0.0.0 %s second\n"
                          b"0.0.0.0 %s third\n" % (stamp, stamp, stamp))

    def test_a_missing_log_directory_is_silent_before_the_header(self):
        os.rmdir(self.dir.file("dovradata", "logs"))
        out, _, _ = self.log(["log", LOGS, "(1) x\n"])
        self.assertEqual(out, b"")
        self.assertEqual(os.listdir(self.dir.file("dovradata")), [])

    def test_an_unwritable_log_before_the_header_is_a_comment_at_the_end_of_the_page(self):
        os.rmdir(self.dir.file("dovradata", "logs"))
        comment = b"<!-- Unable to update log\n -->\n\n"
        cases = [
            (["contenttype", "print", "page\n"], HEADER + b"page\n" + comment),
            (["redirect", "/thanks.html"], REDIRECT),
            ([], b""),
        ]
        for answer, out in cases:
            with self.subTest(answer=answer):
                self.assertEqual(self.log(["log", LOGS, "(1) x\n"] + answer)[0], out)

    def test_an_unwritable_log_is_a_comment_after_the_header(self):
        os.rmdir(self.dir.file("dovradata", "logs"))
        out, _, _ = self.log(["contenttype", "log", LOGS, "(1) x\n"])
        self.assertEqual(out, HEADER + b"<!-- Unable to update log\n -->\n\n")

    def deep_log_directory(self, path_length):
        """A directory text, made to exist on disk, giving the day's file path this length."""
        program_dir = self.dir.path + "/"
        room = path_length - len(program_dir) - len("MMDDYYYY.log") - len(LOGS)
        parts = []
        while room > 0:
            part = min(room, 200)
            if room - part == 1:
                part -= 2  # every part needs a separator after it
            parts.append("d" * (part - 1))
            room -= part
        os.makedirs(os.path.join(self.dir.file("dovradata", "logs"), *parts))
        return LOGS + "".join(p + "\\" for p in parts)

    @posix_only("the paths tested are longer than Windows' MAX_PATH")
    def test_a_path_of_511_characters_is_written_and_one_of_512_is_not(self):
        for length, written in [(511, True), (512, False)]:
            with self.subTest(length=length):
                directory = self.deep_log_directory(length)
                out, before, _ = self.log(["contenttype", "log", directory, "(1) deep\n"])
                folder = os.path.join(self.dir.path, directory.replace("\\", "/"))
                self.assertEqual(len(folder) + len("MMDDYYYY.log"), length)
                self.assertEqual(bool(os.listdir(folder)), written)
                self.assertEqual(out, HEADER if written else
                                 HEADER + b"<!-- Unable to update log\n -->\n\n")

    def test_a_line_of_511_characters_is_written_and_one_of_512_is_not(self):
        prefix = len("0.0.0.0 00000000 ")
        for length, written in [(511, True), (512, False)]:
            with self.subTest(length=length):
                text = "L" * (length - prefix - 1) + "\n"
                window = self.log(["log", LOGS, text])
                if written:
                    self.assertLogged(window, 0,
                                      lambda stamp: b"0.0.0.0 " + stamp + b" " + text.encode())
                    for name in os.listdir(self.dir.file("dovradata", "logs")):
                        os.remove(self.dir.file("dovradata", "logs", name))
                else:
                    self.assertEqual(self.logged_files(), {})

    @posix_only(ARGUMENT_0)
    def test_a_program_path_too_long_for_the_work_buffer_is_not_logged(self):
        # Cut short, the path would name another directory; here the current one.
        argv0 = "/" + "p" * 600 + "/cgi-probe"
        out = run(["init", "contenttype", "log", LOGS, "(1) x\n"], {"TZ": "UTC0"}, argv0=argv0,
                  cwd=self.dir.path)
        self.assertEqual(out, HEADER + b"<!-- Unable to update log\n -->\n\n")
        self.assertEqual(self.logged_files(), {})


@posix_only(ARGUMENT_0)
class ProgramDirectory(unittest.TestCase):
    def directory(self, argv0, capacity=320):
        return run(["programdir", str(capacity)], argv0=argv0)

    def test_the_directory_of_argument_0(self):
        cases = [
            ("/srv/cgi-bin/dovra", b"\\srv\\cgi-bin\\"),
            ("dovra", b""),
            ("./dovra", b".\\"),
            ("/my dir/sub dir/dovra", b"\\my dir\\sub dir\\"),
            ("C:\\web\\cgi-bin\\form.exe", b"C:\\web\\cgi-bin\\"),
            ("C:form.exe", b"C:\\"),
        ]
        for argv0, directory in cases:
            with self.subTest(argv0=argv0):
                self.assertEqual(self.directory(argv0),
                                 b"programdir 1 [" + directory + b"] intact\n")

    def test_a_program_path_that_does_not_fit_gives_no_directory(self):
        for capacity in [320, 512]:
            fits = "/" + "f" * (capacity - 8) + "/dovra"
            with self.subTest(capacity=capacity):
                self.assertEqual(len(fits), capacity - 1)
                self.assertEqual(self.directory(fits, capacity),
                                 b"programdir 1 [\\" + b"f" * (capacity - 8) + b"\\] intact\n")
                self.assertEqual(self.directory(fits + "x", capacity), b"programdir 0 [] intact\n")


class ConfigReports(unittest.TestCase):
    def setUp(self):
        self.dir = ProgramDir()
        self.addCleanup(self.dir.close)

    def load(self, steps):
        return run(["init"] + steps, argv0=self.dir.argv0)

    def test_reports_are_silent_before_the_header(self):
        missing = self.dir.file("missing.txt")
        self.assertEqual(self.load(["config", missing]), b"config 0 1\n")

    def test_a_missing_file(self):
        missing = self.dir.file("missing.txt")
        self.assertEqual(self.load(["contenttype", "config", missing]),
                         HEADER + b"<!-- Unable to load config file '%s' -->\n\nconfig 0 1\n"
                         % missing.encode())

    def test_a_file_too_large(self):
        path = self.dir.file("config.txt")
        with open(path, "wb") as f:
            f.write(b"\n" * 1024001)
        self.assertEqual(self.load(["contenttype", "config", path]),
                         HEADER + b"<!-- Config too large (1024001) -->\n\nconfig 0 1\n")

    def test_every_count_line_and_each_valid_choice_is_traced(self):
        path = self.dir.file("config.txt")
        with open(path, "wb") as f:
            f.write(b"CONFIGCOUNT: 3\nCONFIGCOUNT: 0\nCONFIG: 2\nCONFIG: 4\nCONFIG: x\n"
                    b"CONFIGCOUNT: 3\nCONFIGCOUNT: 2\nCONFIG: 1\n")
        out = run(["init", "config", path], argv0=self.dir.argv0, debug=True)
        self.assertEqual(out, b"config 1 2\n")
        self.assertEqual(self.dir.debug_log(),
                         b"Config Count 3\nConfig Count 3\nSelect Config 2\n"
                         b"Config Count 3\nConfig Count 2\nSelect Config 1\n")

    def test_a_file_that_gives_less_than_its_size(self):
        # A kernel attribute file seeks to a page's size but reads a few bytes.
        path = "/sys/devices/system/cpu/online"
        if not os.path.exists(path):
            self.skipTest("no " + path)
        with open(path, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            f.seek(0)
            got = len(f.read())
        out = self.load(["contenttype", "config", path])
        self.assertEqual(out, HEADER + b"<!-- Unable to read Config (%d != %d) -->\n\nconfig 0 1\n"
                         % (got, size))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
