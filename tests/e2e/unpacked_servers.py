"""Exim and OpenSMTPD as Debian ships them, for the end-to-end tests, beside
the installed Postfix.

The three conflict as packages, so Exim and OpenSMTPD are not installed:
fetch_packages.py downloads their .deb files into a cache (the directory in
DOVRA_E2E_PACKAGES), each server unpacks them with dpkg -x into its own
directory, and runs on 127.0.0.1:25 with Debian's own configuration plus a
test recipient: every address of example.test is delivered into the Maildir
root/mail/inbox/. Their libraries come from scripts/install-deps.

Each server runs in a mount namespace of its own, in which copies of
/etc/passwd and /etc/group add the users the daemon insists on, and (for
OpenSMTPD) the fixed paths of its queue and helpers are private. The test
itself must run in a private network namespace (peers.enter_private_network).

    mail = peers.start(self, Exim(work / "exim"))
    ... mail.wait_for_messages(1), mail.log()
"""

import os
import subprocess
from pathlib import Path

import fetch_packages
import peers

PACKAGES_VARIABLE = "DOVRA_E2E_PACKAGES"

# The owner of the Maildir, and the user the servers deliver as.
MAIL_USER = "mail"


def packages_directory():
    directory = os.environ.get(PACKAGES_VARIABLE)
    if not directory:
        raise RuntimeError(PACKAGES_VARIABLE + " must name the cache of fetch_packages.py")
    return Path(directory)


def unpack(server, target):
    """Unpacks the cached packages of server ("exim" or "opensmtpd")."""
    cache = packages_directory()
    for package in fetch_packages.PACKAGES[server]:
        debs = fetch_packages.cached(cache, package)
        if not debs:
            raise RuntimeError("%s is not in %s: run fetch_packages.py first" % (package, cache))
        subprocess.run(["dpkg", "-x", str(debs[-1]), str(target)], check=True)


def check_libraries(binary):
    found = subprocess.run(["ldd", str(binary)], capture_output=True, text=True).stdout
    missing = [line.split()[0] for line in found.splitlines() if "not found" in line]
    if missing:
        raise RuntimeError("%s needs %s; scripts/install-deps installs them"
                           % (binary.name, ", ".join(missing)))


def write_user_files(directory, users):
    """Copies of /etc/passwd and /etc/group with the system users given as
    (name, id, home) added, where they are missing."""
    passwd = Path("/etc/passwd").read_text()
    group = Path("/etc/group").read_text()
    known = {line.split(":")[0] for line in passwd.splitlines()}
    for name, number, home in users:
        if name not in known:
            passwd += "%s:x:%d:%d::%s:/usr/sbin/nologin\n" % (name, number, number, home)
            group += "%s:x:%d:\n" % (name, number)
    (directory / "passwd").write_text(passwd)
    (directory / "group").write_text(group)


def private_command(directory, mounts, argv):
    """argv run in a mount namespace of its own, after the user files of
    directory have been bound over /etc's and the shell commands of mounts
    have run."""
    script = ["mount --bind %s/passwd /etc/passwd" % directory,
              "mount --bind %s/group /etc/group" % directory] + mounts
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-e", "-c",
            "\n".join(script) + '\nexec "$0" "$@"'] + [str(a) for a in argv]


class UnpackedServer(peers.MaildirServer):
    name = ""

    def __init__(self, root):
        self.root = Path(root)
        self.unpacked = self.root / "unpacked"
        self.maildir = self.root / "mail" / "inbox"
        self.process = None

    def start(self):
        for directory in (self.root, self.unpacked, self.maildir.parent):
            directory.mkdir(parents=True, exist_ok=True)
            directory.chmod(0o755)
        peers.chown_to(self.maildir.parent, MAIL_USER)
        unpack(self.name, self.unpacked)
        self.process = peers.Process(self.command(), self.root / (self.name + ".out"))
        self.process.start()
        peers.wait_until(lambda: peers.port_open(peers.SMTP_PORT) or not self.process.running(),
                         peers.START_TIMEOUT, self.name + " on port 25")
        if not self.process.running():
            raise RuntimeError("%s did not start:\n%s%s" % (self.name, self.process.output(),
                                                            self.log()))

    def stop(self):
        if self.process is not None:
            self.process.stop()


# What update-exim4.conf writes before Debian's template for a server that
# delivers locally only ("local delivery only; not on a network"), with the
# test's domain as its local domain, and the server's own paths.
_EXIM_MACROS = """\
DC_eximconfig_configtype = local
MAIN_LOCAL_DOMAINS = @:localhost:{domain}
MAIN_RELAY_TO_DOMAINS =
MAIN_RELAY_NETS = : 127.0.0.1
MAIN_LOCAL_INTERFACES = <; 127.0.0.1
ETC_MAILNAME = {domain}
MAIN_HARDCODE_PRIMARY_HOSTNAME = mail.{domain}
NO_EAA_REWRITE_REWRITE = 1
CONFDIR = {confdir}
SPOOLDIR = {spool}
log_file_path = {logs}/%slog
exim_user = {user}
exim_group = {user}
"""

_EXIM_ROUTER = """
test_recipient:
  driver = accept
  domains = {domain}
  transport = test_maildir
"""

_EXIM_TRANSPORT = """
test_maildir:
  driver = appendfile
  directory = {maildir}
  maildir_format = true
  create_directory = true
  user = {user}
  group = {user}
"""


class Exim(UnpackedServer):
    """Debian's Exim 4 (exim4-daemon-light) with exim4.conf.template as
    shipped, its exim_path pointing at the unpacked binary, and a router and
    transport for the test's domain at the head of their lists."""

    name = "exim"

    def command(self):
        binary = self.unpacked / "usr/sbin/exim4"
        check_libraries(binary)
        spool, logs = self.root / "spool", self.root / "log"
        for directory in (spool, logs):
            directory.mkdir(exist_ok=True)
            peers.chown_to(directory, MAIL_USER)
        values = dict(domain=peers.MAIL_DOMAIN, confdir=self.unpacked / "etc/exim4", spool=spool,
                      logs=logs, user=MAIL_USER, maildir=self.maildir)
        config = _EXIM_MACROS.format(**values)
        for line in (self.unpacked / "etc/exim4/exim4.conf.template").read_text().splitlines():
            if line.startswith("exim_path ="):
                line = "exim_path = %s" % binary
            config += line + "\n"
            if line == "begin routers":
                config += _EXIM_ROUTER.format(**values)
            elif line == "begin transports":
                config += _EXIM_TRANSPORT.format(**values)
        config_path = self.root / "exim4.conf"
        config_path.write_text(config)
        write_user_files(self.root, [("Debian-exim", 8, "/var/spool/exim4")])
        # Exim warns "exim user lost privilege for using -C option", and
        # goes on.
        return private_command(self.root, [], [binary, "-C", config_path, "-bdf", "-q30s"])

    def log(self):
        # The main log has every delivery and refusal. The rejection log
        # repeats the refusals with the message's header, and the panic log
        # has only the warning about -C while the daemon runs.
        path = self.root / "log" / "mainlog"
        return path.read_text(errors="replace") if path.exists() else ""


class OpenSmtpd(UnpackedServer):
    """Debian's OpenSMTPD with its smtpd.conf as shipped, plus a maildir
    action and its match for the test's domain ahead of Debian's own."""

    name = "opensmtpd"

    def command(self):
        binary = self.unpacked / "usr/sbin/smtpd"
        check_libraries(binary)
        additions = {
            "action ": 'table test_recipients { "@%s" = "%s" }\n'
                       'action "test" maildir "%s" virtual <test_recipients>\n'
                       % (peers.MAIL_DOMAIN, MAIL_USER, self.maildir),
            "match ": 'match from local for domain "%s" action "test"\n' % peers.MAIL_DOMAIN,
        }
        config = ""
        for line in (self.unpacked / "etc/smtpd.conf").read_text().splitlines():
            for start in list(additions):
                if line.startswith(start):
                    config += additions.pop(start)
            config += line + "\n"
        if additions:
            raise RuntimeError("Debian's smtpd.conf has no %s line" % " or ".join(additions))
        config_path = self.root / "smtpd.conf"
        config_path.write_text(config)
        write_user_files(self.root, [("opensmtpd", 990, "/var/lib/opensmtpd/empty"),
                                     ("opensmtpq", 991, "/var/lib/opensmtpd/empty")])
        # The queue, the privilege-separation root and the helpers sit at
        # fixed paths; the helpers come from the unpacked package.
        mounts = ["for d in /var/spool /var/lib /run /usr/libexec; do mount -t tmpfs tmpfs $d; done",
                  "mkdir -p /var/lib/opensmtpd/empty /usr/libexec/opensmtpd",
                  "mount --bind %s/usr/libexec/opensmtpd /usr/libexec/opensmtpd" % self.unpacked]
        return private_command(self.root, mounts, [binary, "-d", "-f", config_path])

    def log(self):
        return self.process.output() if self.process else ""
