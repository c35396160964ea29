"""Runs the built dovra program the way a web server does.

A Site is a throw-away program directory: a copy of the program,
dovradata/config.txt and dovradata/logs/. Site.run() starts the copy with a
clean environment (the CGI variables of the case and a fixed TZ), the request
on standard input and argv[0] in one of the forms a web server uses.
SmtpServer is a scripted SMTP server on 127.0.0.1:25; the tests run inside a
private network namespace, so the port is theirs alone.

The test modules take the path of the built program as their first argument.

With DOVRA_ON_WINE=1 in the environment (tests/wine/run-tests) the program is
the Windows build, started under Wine. Its standard output and its log files
are in text mode there: every line end must arrive as CR LF, and the tests
see the text with LF line ends, as the program wrote it.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None  # set by main()

ON_WINE = os.environ.get("DOVRA_ON_WINE") == "1"
# What Wine itself needs to start a program, passed on beside the CGI variables.
WINE_SETTINGS = ("WINE", "PATH", "HOME")


def posix_only(reason):
    """Skips a test of behaviour that the Windows program does not have."""
    return unittest.skipIf(ON_WINE, reason)


def wine_command(program, args, environment):
    """The command that starts program under Wine; adds to environment Wine's
    settings that it does not set itself.

    Wine hands the program its full Z:\\ path as argument 0, whatever name it was started by.
    """
    environment.update({k: v for k, v in os.environ.items()
                        if k.startswith(WINE_SETTINGS) and k not in environment})
    return ["wine", program] + list(args)


def text_written(data):
    """The bytes the program wrote, from those that reached the reader.

    On Linux they are the same. Under Wine, text mode has turned every LF
    into CR LF, so a bare LF is a fault, and CR LF is turned back.
    """
    if not ON_WINE:
        return data
    bare = re.search(rb"(?<!\r)\n", data)
    if bare:
        raise AssertionError("a line end without CR at %d in %r" % (bare.start(), data[:300]))
    return data.replace(b"\r\n", b"\n")

# Local time of every run: nine hours east of UTC, so that a stamp or a
# file name taken from UTC instead of the local time shows.
TIME_ZONE = "KVT-9"

WEB_ADDRESS = b"https://dovra.korvane.example/"
BANNER = (b"\nKorvane Dovra version 2.00 (Release)\n"
          b"The latest version can always be found at " + WEB_ADDRESS + b"\n")
X_MAILER = b"X-Mailer: Korvane Dovra v2.00 (" + WEB_ADDRESS + b")\r\n\r\n"

CONTENT_TYPE = b"Content-Type: text/html\n\n"
PAGE_B = CONTENT_TYPE + b"Unable to locate any paramters!<BR>\n"
PAGE_C = CONTENT_TYPE + b"CGI response too long!<BR>\n"

REQUIRED_MESSAGE = b"All required fields must be filled in!\n"
EMAIL_MESSAGE = b"The Email specified is invalid, please doublecheck it and try again.\n"
MISMATCH_MESSAGE = b"The information you entered does not match, please doublecheck try again.\n"
UNSENT_MESSAGE = b"Unable to send message\n"
SENT_MESSAGE = b"Message sent successfully\n"
# What a page with a body says at its end when the log line could not be written.
LOG_FAILED = b"<!-- Unable to update log\n -->\n\n"

LOG_TIMEOUT = 60


def error_page(message):
    return (CONTENT_TYPE + b"<HTML><BODY><PRE>\n" + message +
            b"\nPress your browsers 'Back' button to continue...\n"
            b"</PRE></BODY></HTML>\n")


def redirect(url):
    return (b"Status: 302\nCache-Control: no-cache\nPragma: no-cache\n"
            b"Location: " + url + b"\n\n"
            b"<HTML><HEAD><meta http-equiv=refresh content=\"0; URL=" + url +
            b"\"></HEAD><BODY>\n"
            b"<A HREF=\"" + url + b"\">Click here</A> to continue\n</BODY></HTML>")


MONTH_STARTS = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)


def local_time(seconds):
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    return time.localtime(seconds)


def minute_stamp(tm):
    """The log's minute stamp of a local time, 1 January 1970 00:00 being 1440."""
    years = tm.tm_year - 1900
    month = tm.tm_mon - 1
    days = 365 * (years - 70) + (years - 68) // 4 + MONTH_STARTS[month] + tm.tm_mday
    if years % 4 == 0 and month < 2:
        days -= 1
    return days * 1440 + tm.tm_hour * 60 + tm.tm_min


def log_file_name(tm):
    return "%02d%02d%04d.log" % (tm.tm_mon, tm.tm_mday, tm.tm_year)


def config_text(*entries, line_end="\n"):
    """A config.txt holding the entries, each a dict of KEY -> value.

    The key "BODY" gives a BODY block; "REQUIRED" may be a list of lines.
    """
    lines = []
    if len(entries) > 1:
        lines.append("CONFIGCOUNT: %d" % len(entries))
    for number, entry in enumerate(entries, 1):
        if len(entries) > 1:
            lines.append("CONFIG: %d" % number)
        for key, value in entry.items():
            if key == "BODY":
                lines.append("BODY")
                lines.append(value + ":BODY")
            elif isinstance(value, list):
                lines.extend("%s: %s" % (key, item) for item in value)
            else:
                lines.append("%s: %s" % (key, value))
    # The loader leaves out the file's last byte, so the file ends in a line end.
    return line_end.join(lines) + line_end


class Result:
    def __init__(self, stdout, stderr, status, started, ended):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.started = started
        self.ended = ended


class Site:
    """A program directory of its own, under a fresh temporary directory,
    with a copy of the program under test (or of the program given)."""

    def __init__(self, test, config=None, logs=True, program_dir=None, program=None):
        self.root = tempfile.mkdtemp(prefix="dovra-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.dir = program_dir(self.root) if program_dir else os.path.join(self.root, "cgi-bin")
        os.makedirs(os.path.join(self.dir, "dovradata"))
        self.program = os.path.join(self.dir, "dovra")
        shutil.copy2(program or PROGRAM, self.program)
        if config is not None:
            self.write_config(config)
        if logs:
            os.makedirs(self.logs_dir())
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(self.elsewhere)

    def write_config(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        with open(os.path.join(self.dir, "dovradata", "config.txt"), "wb") as f:
            f.write(data)

    def logs_dir(self):
        return os.path.join(self.dir, "dovradata", "logs")

    def command(self, argv0):
        """argv[0], the executable and the working directory for one form."""
        if argv0 == "full":
            return self.program, self.program, self.elsewhere
        if argv0 == "relative":
            return os.path.relpath(self.program, self.root), self.program, self.root
        if argv0 == "bare":
            return "dovra", self.program, self.dir
        raise ValueError(argv0)

    def start(self, query=None, post=None, remote_addr="192.0.2.7", argv0="full", args=(),
              env=None, content_length=None):
        name, executable, cwd = self.command(argv0)
        environment = {"TZ": TIME_ZONE}
        if query is not None:
            environment["QUERY_STRING"] = query
        if post is not None:
            environment["CONTENT_LENGTH"] = str(len(post))
            environment["REQUEST_METHOD"] = "POST"
        elif query is not None:
            environment["REQUEST_METHOD"] = "GET"
        if content_length is not None:
            environment["CONTENT_LENGTH"] = content_length
        if remote_addr is not None:
            environment["REMOTE_ADDR"] = remote_addr
        if env:
            environment.update(env)
        command = [name] + list(args)
        if ON_WINE:
            command, executable = wine_command(executable, args, environment), None
        process = subprocess.Popen(command, executable=executable, cwd=cwd,
                                   env=environment, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return process, post.encode("latin-1") if isinstance(post, str) else (post or b"")

    def run(self, **request):
        started = time.time()
        process, stdin = self.start(**request)
        try:
            stdout, stderr = process.communicate(stdin, timeout=LOG_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        return Result(text_written(stdout), text_written(stderr), process.returncode, started,
                      time.time())

    def log_files(self):
        if not os.path.isdir(self.logs_dir()):
            return {}
        files = {}
        for name in os.listdir(self.logs_dir()):
            with open(os.path.join(self.logs_dir(), name), "rb") as f:
                files[name] = text_written(f.read())
        return files


class DovraTestCase(unittest.TestCase):
    maxDiff = None

    def assertAnswer(self, result, stdout):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.status, 1)

    def assertNoLog(self, site):
        self.assertEqual(site.log_files(), {})

    def assertLogLine(self, site, result, address, text):
        """The day's file holds exactly one line: address, minute stamp, text."""
        first, last = local_time(result.started), local_time(result.ended)
        files = site.log_files()
        self.assertEqual(len(files), 1, files)
        (name, content), = files.items()
        self.assertIn(name, {log_file_name(first), log_file_name(last)})
        prefix = address + b" "
        self.assertTrue(content.startswith(prefix), content)
        stamp = content[len(prefix):len(prefix) + 8]
        expected = {b"%08X" % minute_stamp(first), b"%08X" % minute_stamp(last)}
        self.assertIn(stamp, expected, content)
        self.assertEqual(content[len(prefix) + 8:], b" " + text + b"\n")


class LoopbackListener:
    """Accepts connections on 127.0.0.1:port while a test runs, each served by
    the subclass's serve(connection) in a thread of its own. Subclasses set
    what serve() needs before they call this constructor, since the first
    connection may come at once."""

    def __init__(self, test, port, backlog=64):
        self.sessions = []  # bytes sent by each client, in order of arrival
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(backlog)
        self.handlers = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Stops listening and waits until every session so far has ended."""
        if self.listener.fileno() < 0:
            return
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()
        self.thread.join(LOG_TIMEOUT)
        self.wait()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            handler = threading.Thread(target=self.serve, args=(connection,), daemon=True)
            self.handlers.append(handler)
            handler.start()

    def wait(self):
        """Waits until every session so far has ended."""
        for handler in list(self.handlers):
            handler.join(LOG_TIMEOUT)


class SmtpServer(LoopbackListener):
    """A scripted SMTP server on 127.0.0.1:25 that records what clients send.

    replies maps a stage ("greeting", "HELO", "MAIL", "RCPT", "DATA", "END",
    "QUIT") to the reply sent in one piece; a stage mapped to None closes the
    connection instead of answering, and one mapped to a function hands the
    connection to it, to talk as it likes until the client goes. A stage
    mapped to a list answers its commands in turn, the last item again and
    again (several RCPTs).
    """

    DEFAULT_REPLIES = {
        "greeting": b"220 mail.test ready\r\n",
        "HELO": b"250 mail.test\r\n",
        "MAIL": b"250 sender ok\r\n",
        "RCPT": b"250 recipient ok\r\n",
        "DATA": b"354 go ahead\r\n",
        "END": b"250 queued\r\n",
        "QUIT": b"221 bye\r\n",
    }

    def __init__(self, test, replies=None):
        self.replies = dict(self.DEFAULT_REPLIES)
        self.replies.update(replies or {})
        super().__init__(test, 25)

    def serve(self, connection):
        with self.lock:
            index = len(self.sessions)
            self.sessions.append(b"")
        received = bytearray()
        turns = {}

        def reply(stage):
            with self.lock:
                self.sessions[index] = bytes(received)
            answer = self.replies[stage]
            if isinstance(answer, list):
                turn = turns.get(stage, 0)
                turns[stage] = turn + 1
                answer = answer[min(turn, len(answer) - 1)]
            if answer is None:
                return False
            if callable(answer):
                answer(connection)
                return False
            connection.sendall(answer)
            return True

        def read_until(ending, start):
            while not received.endswith(ending) or len(received) < start + len(ending):
                data = connection.recv(65536)
                if not data:
                    return False
                received.extend(data)
            return True

        def converse():
            """False when the script closes the connection."""
            if not reply("greeting"):
                return False
            while True:
                start = len(received)
                if not read_until(b"\r\n", start):
                    return True
                verb = bytes(received[start:start + 4]).upper()
                stage = {b"HELO": "HELO", b"EHLO": "HELO", b"MAIL": "MAIL",
                         b"RCPT": "RCPT", b"DATA": "DATA", b"QUIT": "QUIT"}.get(verb)
                if stage is None:
                    connection.sendall(b"500 unknown command\r\n")
                    continue
                if not reply(stage):
                    return False
                if stage == "QUIT":
                    return True
                if stage == "DATA" and self.replies["DATA"].startswith(b"354"):
                    if not read_until(b"\r\n.\r\n", len(received)):
                        return True
                    if not reply("END"):
                        return False

        with connection:
            connection.settimeout(LOG_TIMEOUT)
            try:
                if converse():
                    # Take what the client still sends until it closes.
                    while True:
                        data = connection.recv(65536)
                        if not data:
                            break
                        received.extend(data)
            except OSError:
                pass
            with self.lock:
                self.sessions[index] = bytes(received)


def dialogue(sender, recipient, headers, body):
    """The bytes a client sends for one accepted message; recipient may be a list."""
    recipients = recipient if isinstance(recipient, list) else [recipient]
    return (b"HELO [127.0.0.1]\r\n"
            b"MAIL From: <" + sender + b">\r\n" +
            b"".join(b"RCPT TO: <" + r + b">\r\n" for r in recipients) +
            b"DATA\r\n" + headers + X_MAILER + body + b"\r\n.\r\n"
            b"QUIT\r\n")


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        sys.exit("usage: %s PROGRAM [unittest arguments]" % sys.argv[0])
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__")
