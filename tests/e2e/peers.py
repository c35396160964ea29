"""Real peers for Dovra's end-to-end tests: a site with the program installed
in its cgi-bin, the web servers that run it (lighttpd, Apache, nginx with
fcgiwrap), a private Postfix that delivers into a Maildir, and Postfix's
smtp-sink.

Everything runs on loopback in namespaces of the test's own: a test script
calls enter_private_network() first, which runs it again inside new network,
PID and mount namespaces with only the loopback interface up. Port 25 and
port 8080 are then the test's alone, and every process it started ends when
the script ends, also when it is killed (the namespace's first process is
the script, and it dies with the unshare that ctest started).

Typical use, in a unittest.TestCase:

    work = make_work_dir(self)                  # removed at the end
    site = Site(work / "site", program)         # program installed as an owner would
    site.write_config(CONFIG_TEXT)
    mail = start(self, Postfix(work / "postfix"))
    web = start(self, Lighttpd(site))           # stopped at the end, also on failure
    reply = http_request("POST", "/cgi-bin/dovra", "name=Ann&...")
    message = mail.wait_for_messages(1)[0]

start() stops the peer through addCleanup (or addClassCleanup when given
the class), so a failing test leaves nothing running.
"""

import http.client
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
DEPLOY = REPOSITORY / "deploy"

# The site directory the recipes in deploy/ are written for; a test puts its
# own temporary site directory in its place.
RECIPE_SITE = "/srv/dovra"

WEB_USER = "www-data"
HTTP_PORT = 8080
SMTP_PORT = 25
LOOPBACK = "127.0.0.1"

# The sanitizer builds report on the program's error output, which each web
# server copies into its error log; these words mark such a report.
SANITIZER_MARKS = ("Sanitizer", "runtime error:")

START_TIMEOUT = 20
STOP_TIMEOUT = 20

_NAMESPACE_MARK = "DOVRA_E2E_PRIVATE_NETWORK"


def enter_private_network():
    """Runs this script again in namespaces of its own, loopback up.

    Returns only inside them. Refuses to go on when any interface besides
    loopback is visible, so that no test can reach another address.
    """
    if os.environ.get(_NAMESPACE_MARK) != "1":
        os.environ[_NAMESPACE_MARK] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "--net", "--pid", "--fork", "--kill-child", "--mount",
                              "--mount-proc", "--", sys.executable] + sys.argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    links = subprocess.run(["ip", "-o", "link", "show"], check=True, capture_output=True,
                           text=True).stdout
    names = [line.split(":")[1].strip() for line in links.splitlines()]
    if names != ["lo"]:
        sys.exit("not in a private network namespace: interfaces %s" % names)


def make_work_dir(owner):
    """A temporary directory that the web servers' and Postfix's users can
    enter, removed through the cleanups of owner (a TestCase or its class)."""
    path = Path(tempfile.mkdtemp(prefix="dovra-e2e-"))
    path.chmod(0o755)
    _add_cleanup(owner, shutil.rmtree, path, ignore_errors=True)
    return path


def start(owner, peer):
    """Starts peer and has owner's cleanups stop it; returns the peer."""
    _add_cleanup(owner, peer.stop)
    peer.start()
    return peer


def _add_cleanup(owner, function, *args, **kwargs):
    if isinstance(owner, type):
        owner.addClassCleanup(function, *args, **kwargs)
    else:
        owner.addCleanup(function, *args, **kwargs)


def chown_to(path, user):
    entry = pwd.getpwnam(user)
    os.chown(path, entry.pw_uid, entry.pw_gid)


def wait_until(condition, timeout, what):
    """Returns condition()'s first true result; what names the wait in the
    time-out's error, and may be a function that gives the text then."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(0.05)


def port_open(port, host=LOOPBACK):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


class Process:
    """One started program with its output in a file; stop() ends it.
    start() returns once ready() is true, when that is given."""

    def __init__(self, argv, log_path, ready=None, **popen_args):
        self.argv = argv
        self.log_path = Path(log_path)
        self.ready = ready
        self.popen_args = popen_args
        self.popen = None

    def start(self):
        with open(self.log_path, "ab") as log:
            self.popen = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, **self.popen_args)
        if self.ready:
            wait_until(lambda: self.ready() or not self.running(), START_TIMEOUT,
                       "%s to be ready" % self.argv[0])

    def running(self):
        return self.popen is not None and self.popen.poll() is None

    def stop(self, stop_signal=signal.SIGTERM):
        if not self.running():
            return
        self.popen.send_signal(stop_signal)
        try:
            self.popen.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()

    def output(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""


# --- The site -----------------------------------------------------------------


class CgiRun:
    """What one run of the program as a CGI gave: exit status and output."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def text(self):
        return self.stdout.decode("latin-1")


class Site:
    """A web site with the program installed as its owner would install it:

        root/htdocs/                   pages
        root/cgi-bin/dovra             the program
        root/cgi-bin/dovradata/config.txt
        root/cgi-bin/dovradata/logs/   writable by the web server's user
        root/run/                      the web servers' own files (web user's)
    """

    def __init__(self, root, program):
        self.root = Path(root)
        self.htdocs = self.root / "htdocs"
        self.cgi_bin = self.root / "cgi-bin"
        self.program = self.cgi_bin / "dovra"
        self.data = self.cgi_bin / "dovradata"
        self.logs = self.data / "logs"
        self.run = self.root / "run"
        for directory in (self.htdocs, self.logs, self.run):
            directory.mkdir(parents=True, exist_ok=True)
        for directory in (self.root, self.htdocs, self.cgi_bin, self.data, self.run):
            directory.chmod(0o755)
        # lighttpd opens its error log after it has become the web user.
        for directory in (self.logs, self.run):
            chown_to(directory, WEB_USER)
        shutil.copy(program, self.program)
        self.program.chmod(0o755)
        self.write_page("thanks.html", "<html><body><h1>Thank you</h1></body></html>\n")

    def write_config(self, text):
        """Writes dovradata/config.txt byte for byte (str is taken as Latin-1)."""
        data = text.encode("latin-1") if isinstance(text, str) else text
        path = self.data / "config.txt"
        path.write_bytes(data)
        path.chmod(0o644)

    def write_page(self, name, text):
        path = self.htdocs / name
        path.write_text(text)
        path.chmod(0o644)

    def log_files(self):
        return sorted(self.logs.glob("*.log"))

    def log_text(self):
        return "".join(p.read_text(errors="replace") for p in self.log_files())

    def clear_logs(self):
        for path in self.log_files():
            path.unlink()

    def render(self, recipe):
        """The text of a recipe from deploy/ with this site's directory in it."""
        return (DEPLOY / recipe).read_text().replace(RECIPE_SITE, str(self.root))

    def run_cgi(self, query=None, body=None, remote_addr=LOOPBACK, timeout=60):
        """Runs the program as a web server runs a CGI: as the web server's
        user, in its cgi-bin directory, with a CGI environment and a POST body
        on standard input. Sanitizer reports get exit statuses of their own,
        so that they cannot pass for the program's status 1."""
        environment = {
            "PATH": "/usr/bin:/bin",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "SERVER_NAME": LOOPBACK,
            "SERVER_PORT": str(HTTP_PORT),
            "SCRIPT_NAME": "/cgi-bin/dovra",
            "SCRIPT_FILENAME": str(self.program),
            "REMOTE_ADDR": remote_addr,
            "ASAN_OPTIONS": "exitcode=86",
            "UBSAN_OPTIONS": "exitcode=87:print_stacktrace=1",
        }
        if body is None:
            environment["REQUEST_METHOD"] = "GET"
            environment["QUERY_STRING"] = query or ""
            stdin = b""
        else:
            stdin = body.encode("latin-1") if isinstance(body, str) else body
            environment["REQUEST_METHOD"] = "POST"
            environment["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
            environment["CONTENT_LENGTH"] = str(len(stdin))
            environment["QUERY_STRING"] = query or ""
        completed = subprocess.run([str(self.program)], input=stdin, capture_output=True,
                                   env=environment, cwd=self.cgi_bin, user=WEB_USER,
                                   group=WEB_USER, timeout=timeout)
        return CgiRun(completed)


# --- HTTP client ----------------------------------------------------------------


class HttpReply:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.body = response.read()

    def text(self):
        return self.body.decode("latin-1")


def http_request(method, path, body=None, headers=None):
    """One request to the web server on 127.0.0.1:8080; redirects are not
    followed, so a 302 and its Location are what the browser would see."""
    all_headers = {"Connection": "close"}
    if body is not None:
        body = body.encode("latin-1") if isinstance(body, str) else body
        all_headers["Content-Type"] = "application/x-www-form-urlencoded"
    all_headers.update(headers or {})
    connection = http.client.HTTPConnection(LOOPBACK, HTTP_PORT, timeout=60)
    try:
        connection.request(method, path, body=body, headers=all_headers)
        return HttpReply(connection.getresponse())
    finally:
        connection.close()


def raw_http_request(request_line):
    """Sends a request line exactly as given (for URLs that http.client would
    not send), returns the status code and the whole reply."""
    with socket.create_connection((LOOPBACK, HTTP_PORT), timeout=60) as connection:
        connection.sendall(request_line.encode("latin-1") +
                           b"\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        chunks = []
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    reply = b"".join(chunks)
    status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0
    return status, reply


# --- Web servers ------------------------------------------------------------------


class WebServer:
    """A web server that runs the site's program from its cgi-bin."""

    name = ""
    recipe = ""

    def __init__(self, site):
        self.site = site
        self.config = site.run / self.recipe
        self.processes = []

    def start(self):
        self.config.write_text(self.site.render(self.recipe))
        for process in self.launch():
            self.processes.append(process)
            process.start()
        wait_until(lambda: port_open(HTTP_PORT) or self._died(), START_TIMEOUT,
                   self.name + " on port %d" % HTTP_PORT)
        if self._died():
            raise RuntimeError("%s did not start:\n%s" % (self.name, self.output()))

    def _died(self):
        return any(not process.running() for process in self.processes)

    def stop(self):
        for process in reversed(self.processes):
            process.stop()
        wait_until(lambda: not port_open(HTTP_PORT), STOP_TIMEOUT, self.name + " to stop")

    def error_logs(self):
        return []

    def output(self):
        texts = [process.output() for process in self.processes]
        texts += [p.read_text(errors="replace") for p in self.error_logs() if p.exists()]
        return "\n".join(texts)

    def sanitizer_reports(self):
        return [line for line in self.output().splitlines()
                if any(mark in line for mark in SANITIZER_MARKS)]


class Lighttpd(WebServer):
    name = "lighttpd"
    recipe = "lighttpd.conf"

    def launch(self):
        return [Process(["lighttpd", "-D", "-f", str(self.config)], self.site.run / "lighttpd.out")]

    def error_logs(self):
        return [self.site.run / "lighttpd-error.log"]


class Apache(WebServer):
    name = "apache"
    recipe = "apache2.conf"

    def launch(self):
        # setsid: Apache signals its whole process group when it stops.
        return [Process(["setsid", "apache2", "-DFOREGROUND", "-f", str(self.config),
                         "-d", str(self.site.run)], self.site.run / "apache2.out")]

    def error_logs(self):
        return [self.site.run / "apache2-error.log"]


class Nginx(WebServer):
    name = "nginx"
    recipe = "nginx.conf"

    def launch(self):
        run = self.site.run
        socket_path = run / "fcgiwrap.sock"
        if socket_path.exists():
            socket_path.unlink()
        # env -i: the program must see only what nginx passes through fcgiwrap.
        # -f: the program's error output goes to nginx's error log.
        fcgiwrap = Process(["env", "-i", "/usr/sbin/fcgiwrap", "-f", "-s", "unix:%s" % socket_path],
                           run / "fcgiwrap.out", ready=socket_path.exists, user=WEB_USER,
                           group=WEB_USER)
        # -p: the recipe takes its site directory from nginx's prefix alone.
        nginx = Process(["nginx", "-p", "%s/" % self.site.root, "-c", str(self.config),
                         "-e", "run/nginx-error.log", "-g", "daemon off;"], run / "nginx.out")
        return [fcgiwrap, nginx]

    def error_logs(self):
        return [self.site.run / "nginx-error.log"]


# --- Mail servers ------------------------------------------------------------------

MAIL_DOMAIN = "example.test"

_POSTFIX_MASTER = """\
smtp      inet  n       -       n       -       -       smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

# postscreen answers port 25 itself and hands clients that pass its tests
# to smtpd.
_POSTSCREEN_MASTER = _POSTFIX_MASTER.replace(
    "smtp      inet  n       -       n       -       -       smtpd\n",
    "smtp      inet  n       -       n       -       1       postscreen\n"
    "smtpd     pass  -       -       n       -       -       smtpd\n"
    "dnsblog   unix  -       -       n       -       0       dnsblog\n"
    "tlsproxy  unix  -       -       n       -       0       tlsproxy\n")


class MaildirServer:
    """A mail server that delivers into the Maildir self.maildir and keeps
    its log, given by log()."""

    def messages(self):
        """The delivered messages, oldest first, as the bytes of their files."""
        new = self.maildir / "new"
        if not new.exists():
            return []
        paths = sorted(new.iterdir(), key=lambda p: (p.stat().st_mtime, p.name))
        return [p.read_bytes() for p in paths]

    def wait_for_messages(self, count, timeout=30):
        return wait_until(lambda: len(self.messages()) >= count and self.messages(), timeout,
                          lambda: "%d delivered message(s); mail log:\n%s" % (count, self.log()))

    def wait_for_log(self, text, since=0, timeout=30):
        """Waits for text in the log after its first since characters: the
        server's processes hand their lines to a logger of their own, which
        may write them after the mail is in."""
        wait_until(lambda: text in self.log()[since:], timeout,
                   lambda: "%r in the mail log:\n%s" % (text, self.log()[since:]))

    def clear_messages(self):
        new = self.maildir / "new"
        if new.exists():
            for path in new.iterdir():
                path.unlink()


class Postfix(MaildirServer):
    """A private Postfix on 127.0.0.1:25 with its own configuration, queue
    and data directories, delivering mail for every address of example.test
    into one Maildir (root/mail/inbox/).

    settings: further main.cf lines as a dict; postscreen: put postscreen
    in front of smtpd; port: smtpd's port instead of 25; services: further
    master.cf lines."""

    def __init__(self, root, settings=None, postscreen=False, port=SMTP_PORT, services=""):
        self.root = Path(root)
        self.config_directory = self.root / "etc"
        self.maildir = self.root / "mail" / "inbox"
        self.maillog = self.root / "maillog"
        self.settings = settings or {}
        self.postscreen = postscreen
        self.port = port
        self.services = services
        self.process = None

    def main_cf(self):
        owner = pwd.getpwnam("postfix")
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": self.root / "queue",
            "data_directory": self.root / "data",
            "mail_owner": "postfix",
            "myhostname": "mail." + MAIL_DOMAIN,
            "mydomain": MAIL_DOMAIN,
            "myorigin": MAIL_DOMAIN,
            "mydestination": "",
            "inet_interfaces": LOOPBACK,
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "virtual_mailbox_domains": MAIL_DOMAIN,
            "virtual_mailbox_base": self.root / "mail",
            "virtual_mailbox_maps": "static:inbox/",
            "virtual_uid_maps": "static:%d" % owner.pw_uid,
            "virtual_gid_maps": "static:%d" % owner.pw_gid,
            "virtual_minimum_uid": "1",
            "alias_maps": "",
            "alias_database": "",
            "biff": "no",
            "maillog_file": self.maillog,
            "maillog_file_prefixes": self.root,
        }
        settings.update(self.settings)
        return "".join("%s = %s\n" % item for item in settings.items())

    def start(self):
        for name in ("etc", "queue", "data", "mail"):
            (self.root / name).mkdir(parents=True, exist_ok=True)
            (self.root / name).chmod(0o755)
        self.root.chmod(0o755)
        chown_to(self.root / "data", "postfix")
        chown_to(self.root / "mail", "postfix")
        (self.config_directory / "main.cf").write_text(self.main_cf())
        master = _POSTSCREEN_MASTER if self.postscreen else _POSTFIX_MASTER
        if self.port != SMTP_PORT:
            master = master.replace("smtp      inet", "%-9d inet" % self.port, 1)
        (self.config_directory / "master.cf").write_text(master + self.services)
        self.process = Process(["postfix", "-c", str(self.config_directory), "start-fg"],
                               self.root / "postfix.out")
        self.process.start()
        wait_until(lambda: "daemon started" in self.log() or not self.process.running(),
                   START_TIMEOUT, "Postfix to start")
        if not self.process.running():
            raise RuntimeError("Postfix did not start:\n" + self.process.output() + self.log())
        wait_until(lambda: port_open(self.port), START_TIMEOUT, "Postfix on port %d" % self.port)

    def stop(self):
        if self.process is None or not self.process.running():
            return
        subprocess.run(["postfix", "-c", str(self.config_directory), "stop"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.process.stop()

    def log(self):
        return self.maillog.read_text(errors="replace") if self.maillog.exists() else ""



class SmtpSink:
    """Postfix's smtp-sink on 127.0.0.1:25: a test SMTP server that accepts
    and discards mail, or refuses or hangs up at the commands given by its
    options (for example ["-f", "RCPT"] or ["-q", "DATA"])."""

    def __init__(self, root, options):
        self.root = Path(root)
        self.options = list(options)
        self.process = None

    def start(self):
        self.root.mkdir(parents=True, exist_ok=True)
        # -u: smtp-sink refuses to keep running as root.
        self.process = Process(["smtp-sink", "-v", "-u", "postfix"] + self.options +
                               ["%s:%d" % (LOOPBACK, SMTP_PORT), "10"],
                               self.root / "smtp-sink.out")
        self.process.start()
        wait_until(lambda: port_open(SMTP_PORT) or not self.process.running(), START_TIMEOUT,
                   "smtp-sink on port 25")
        if not self.process.running():
            raise RuntimeError("smtp-sink did not start:\n" + self.process.output())

    def stop(self):
        if self.process is not None:
            self.process.stop()

    def output(self):
        return self.process.output() if self.process else ""
