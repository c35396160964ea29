"""dovra, the whole program - sending straight to a provider: the program
submits over TLS with a login to a private Postfix that plays the provider
(Cyrus SASL with a sasldb, a certificate from a CA the test makes and trusts in
its mount namespace, the provider's name in /etc/hosts there). One Postfix
serves every case, each on a port of its own: 587 with STARTTLS required and
465 in wrapper mode, each also with AUTH LOGIN alone, and ports whose
certificate or offer is wrong.

    test_provider.py PROGRAM [unittest options]

A PROGRAM ending in .exe is the Windows build: it runs under Wine, with a
wineserver and prefix of the test's own started after the CA is trusted
(Wine reads the roots once, when its server starts).
"""

import os
import re
import smtplib
import subprocess
import sys
import tempfile
import unittest

import peers
import sample
import test_relay

sys.path.insert(0, str(peers.REPOSITORY / "tests" / "program"))
import provider  # noqa: E402

PASSWORD = "provider pass-%d" % os.getpid()
SENT_TO = "sales@" + peers.MAIL_DOMAIN

# Each case's service: (port, syslog name, chain file stem, further -o settings).
SUBMISSION = "-o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes"
WRAPPER = "-o smtpd_tls_wrappermode=yes"
LOGIN_ONLY = "-o smtpd_sasl_mechanism_filter=login"
SERVICES = {
    "587": (587, provider.GOOD, SUBMISSION),
    "587-login": (1587, provider.GOOD, SUBMISSION + " " + LOGIN_ONLY),
    "465": (465, provider.GOOD, WRAPPER),
    "465-login": (1465, provider.GOOD, WRAPPER + " " + LOGIN_ONLY),
    "rogue": (2587, provider.ROGUE, SUBMISSION),
    "wrong-name": (3587, provider.WRONG_NAME, SUBMISSION),
    "alone": (4587, provider.ROGUE_ALONE, SUBMISSION),
    # AUTH offered in the clear and no STARTTLS: a provider nobody should trust.
    "no-starttls": (5587, provider.GOOD, "-o smtpd_tls_security_level=none"),
}

CONFIG_LINES = [
    "SERVER: " + provider.NAME,
    "FROM: Dovra Website <website@example.test>",
    "TO: Sales Desk <%s>" % SENT_TO,
    "SUBJECT: Order from &name;",
    "SUCCESS: " + sample.SUCCESS,
    "BODY",
    "Name: &name;",
    ":BODY",
]


def chain_file(certificates, stem):
    """Postfix's form: the key, then the certificate and what is sent with it."""
    path = certificates.path(stem, "pem")
    more = ("rogue-ca",) if stem == provider.ROGUE else ()
    with open(path, "wb") as out:
        for part in [certificates.path(stem, "key")] + [certificates.path(p, "crt")
                                                         for p in (stem,) + more]:
            with open(part, "rb") as f:
                out.write(f.read())
    os.chmod(path, 0o644)
    return path


def master_lines(certificates):
    lines = ["tlsmgr    unix  -       -       n       1000?   1       tlsmgr"]
    for name, (port, stem, options) in SERVICES.items():
        lines.append("%d inet n - n - - smtpd -o syslog_name=postfix/%s "
                     "-o smtpd_tls_chain_files=%s -o smtpd_sasl_auth_enable=yes "
                     "-o smtpd_client_restrictions=permit_sasl_authenticated,reject %s"
                     % (port, name, chain_file(certificates, stem), options))
    return "\n".join(lines) + "\n"


class WineRunner:
    """Runs dovra.exe as a CGI under a wineserver of the test's own."""

    def __init__(self, work):
        self.prefix = work / "wine-prefix"
        self.prefix.mkdir()
        self.environment = {"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
                            "PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/root")}
        subprocess.run(["wineserver", "-p"], env=self.environment, check=True)
        subprocess.run(["wineboot", "-i"], env=dict(self.environment,
                                                     WINEDLLOVERRIDES="mscoree,mshtml="),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.environment)
        subprocess.run(["wineserver", "-w"], env=self.environment)

    def run(self, site, body):
        data = body.encode("latin-1")
        environment = dict(self.environment, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="POST",
                           CONTENT_TYPE="application/x-www-form-urlencoded",
                           CONTENT_LENGTH=str(len(data)), REMOTE_ADDR=peers.LOOPBACK,
                           QUERY_STRING="")
        completed = subprocess.run(["wine", str(site.program)], input=data, capture_output=True,
                                   env=environment, cwd=site.cgi_bin, timeout=120)
        return peers.CgiRun(completed)


class ProviderTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.certificates = provider.trust_test_ca()
        root = work / "provider"
        test_relay.make_login_database(root / "etc", PASSWORD)
        cls.provider = peers.start(cls, peers.Postfix(root, {
            "myhostname": provider.NAME,
            "smtpd_tls_chain_files": chain_file(cls.certificates, provider.GOOD),
            "smtpd_tls_loglevel": "1",
            "smtpd_sasl_type": "cyrus",
            "smtpd_sasl_path": "smtpd",
        }, services=master_lines(cls.certificates)))
        cls.wine = None
        if cls.program.endswith(".exe"):
            cls.wine = WineRunner(work)
            cls.addClassCleanup(cls.wine.stop)
        cls.site = peers.Site(work / "site", cls.program)
        if cls.wine:
            cls.site.program.rename(cls.site.cgi_bin / "dovra.exe")
            cls.site.program = cls.site.cgi_bin / "dovra.exe"

    def submit(self, name, **keys):
        """Runs one submission through an entry with keys; returns the page
        and the provider's log lines of it."""
        lines = CONFIG_LINES[:1] + ["%s: %s" % item for item in keys.items() if item[1]] + \
            CONFIG_LINES[1:]
        self.site.write_config("\r\n".join(lines) + "\r\n")
        since = len(self.provider.log())
        body = sample.encode({"name": name})
        run = self.wine.run(self.site, body) if self.wine else self.site.run_cgi(body=body)
        self.assertEqual(run.status, 1, run.stderr)
        return run.text(), since

    def session_counts(self, service, since):
        """The command counts of the one session of service since the mark."""
        marker = "postfix/%s/smtpd" % service
        self.provider.wait_for_log(marker + "[", since=since)
        pattern = re.compile(re.escape(marker) + r"\[\d+\]: disconnect from \S+ (.*)")
        found = peers.wait_until(lambda: pattern.findall(self.provider.log()[since:]), 30,
                                 lambda: "the disconnect of %s; log:\n%s"
                                 % (service, self.provider.log()[since:]))
        self.assertEqual(len(found), 1, found)
        return found[0]

    def assertDelivered(self, service, mechanism, **keys):
        self.provider.clear_messages()
        name = "Ann %s" % service
        page, since = self.submit(name, PORT=str(SERVICES[service][0]), USER=test_relay.LOGIN_NAME,
                                  PASSWORD=PASSWORD, **keys)
        self.assertIn("Location: " + sample.SUCCESS, page)
        message = sample.parse_message(self.provider.wait_for_messages(1)[0])
        self.assertEqual(message["Subject"], "Order from " + name)
        self.assertRegex(message["Date"], r"^\w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$")
        self.assertTrue(message["Message-ID"].endswith("@example.test>"), message["Message-ID"])
        self.provider.wait_for_log("sasl_method=%s, sasl_username=%s"
                                   % (mechanism, test_relay.LOGIN_NAME), since=since)
        self.assertIn("auth=1 mail=1 rcpt=1 data=1", self.session_counts(service, since))

    def test_delivered_over_587(self):
        self.assertDelivered("587", "PLAIN", TLS="starttls")
        self.assertDelivered("587-login", "LOGIN", TLS="starttls")

    def test_delivered_over_465(self):
        self.assertDelivered("465", "PLAIN", TLS="implicit")
        self.assertDelivered("465-login", "LOGIN", TLS="implicit")

    def assertRefused(self, service, login_tried=False, **keys):
        page, since = self.submit("Ann Refused", PORT=str(SERVICES[service][0]),
                                  USER=test_relay.LOGIN_NAME, **keys)
        self.assertIn("Unable to send message", page)
        counts = self.session_counts(service, since)
        self.assertNotIn("mail=", counts)
        if login_tried:
            self.assertIn("auth=0/1", counts)
        else:
            self.assertNotIn("auth=", counts)
        self.assertEqual(self.provider.messages(), [])

    def test_refused(self):
        self.provider.clear_messages()
        cases = [
            ("wrong password", "587", True, {"PASSWORD": "not-" + PASSWORD, "TLS": "starttls"}),
            ("a CA nobody trusts", "rogue", False, {"PASSWORD": PASSWORD, "TLS": "starttls"}),
            ("only its own certificate from an unknown CA", "alone", False,
             {"PASSWORD": PASSWORD, "TLS": "starttls"}),
            ("a name that does not match", "wrong-name", False,
             {"PASSWORD": PASSWORD, "TLS": "starttls"}),
            ("a server that offers no STARTTLS", "no-starttls", False,
             {"PASSWORD": PASSWORD, "TLS": "starttls"}),
        ]
        for title, service, login_tried, keys in cases:
            with self.subTest(case=title):
                self.assertRefused(service, login_tried, **keys)

    def test_user_without_tls_never_connects(self):
        page, since = self.submit("Ann Clear", PORT="5587", USER=test_relay.LOGIN_NAME,
                                  PASSWORD=PASSWORD)
        self.assertIn("Unable to send message", page)
        # A session of the test's own marks the log: the program's would come before it.
        with smtplib.SMTP(peers.LOOPBACK, 5587, timeout=10) as client:
            client.ehlo("marker.test")
        self.session_counts("no-starttls", since)
        self.assertEqual(self.provider.log()[since:].count("connect from"), 2)  # ours: in and out


if __name__ == "__main__":
    peers.enter_private_network()
    ProviderTest.program = sample.program_argument()
    unittest.main()
