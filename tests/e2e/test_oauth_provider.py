"""dovra, the whole program - the OAuth login end to end: a private Postfix
plays the provider with Dovecot's SASL, whose oauth2 passdb asks the token
endpoint stand-in (tests/program/token_endpoint.py) over HTTPS whether a
token is good (RFC 7662 introspection). The program gets its tokens from the
same stand-in, with client credentials or a stored refresh token, and logs
in with XOAUTH2 or OAUTHBEARER, on 587 with STARTTLS and on 465 in wrapper
mode. Everything uses certificates of the test's CA, trusted with the
provider's host name in the test's mount namespace (provider.py).

    test_oauth_provider.py PROGRAM [unittest options]

A PROGRAM ending in .exe is the Windows build, run under Wine with a
wineserver of the test's own (see test_provider.py).
"""

import os
import re
import subprocess
import sys
import time
import unittest

import peers
import sample
import test_provider

sys.path.insert(0, str(peers.REPOSITORY / "tests" / "program"))
import provider  # noqa: E402
import token_endpoint  # noqa: E402
from token_endpoint import CLIENT_ID, CLIENT_SECRET, TokenEndpoint  # noqa: E402

USER = "site@" + peers.MAIL_DOMAIN
TOKEN_PORT = 8443
TOKEN_URL = "https://%s:%d/token" % (provider.NAME, TOKEN_PORT)
SCOPE = "https://mail.provider.test/.default"
DOVECOT = "/usr/sbin/dovecot"

SERVICES = {
    "587": (587, "-o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes"),
    "465": (465, "-o smtpd_tls_wrappermode=yes"),
}

DOVECOT_CONF = """\
base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
protocols =
ssl = no
listen = 127.0.0.1
default_internal_user = dovecot
default_login_user = dovenull
auth_mechanisms = xoauth2 oauthbearer
auth_verbose = yes
auth_debug = yes
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {root}/oauth2.conf.ext
}}
userdb {{
  driver = static
  args = uid=dovecot gid=dovecot home={root}/home
}}
service auth {{
  unix_listener {root}/auth-postfix {{
    mode = 0666
  }}
}}
"""

OAUTH2_CONF = """\
introspection_mode = post
introspection_url = https://{name}:{port}/introspect
username_attribute = username
active_attribute = active
active_value = true
force_introspection = yes
tls_ca_cert_file = /etc/ssl/certs/ca-certificates.crt
"""


class Dovecot:
    """A private Dovecot that only authenticates, for Postfix's smtpd."""

    def __init__(self, root):
        self.root = root
        self.socket = root / "auth-postfix"
        self.process = None

    def start(self):
        for name in ("run", "state", "home"):
            (self.root / name).mkdir(parents=True, exist_ok=True)
        self.root.chmod(0o755)
        conf = self.root / "dovecot.conf"
        conf.write_text(DOVECOT_CONF.format(root=self.root))
        (self.root / "oauth2.conf.ext").write_text(
            OAUTH2_CONF.format(name=provider.NAME, port=TOKEN_PORT))
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", str(conf)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        peers.wait_until(lambda: self.socket.exists(), 30, "Dovecot's auth socket")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)

    def log(self):
        path = self.root / "dovecot.log"
        return path.read_text(errors="replace") if path.exists() else ""


def master_lines(certificates):
    lines = ["tlsmgr    unix  -       -       n       1000?   1       tlsmgr"]
    for name, (port, options) in SERVICES.items():
        lines.append("%d inet n - n - - smtpd -o syslog_name=postfix/%s "
                     "-o smtpd_tls_chain_files=%s -o smtpd_sasl_auth_enable=yes "
                     "-o smtpd_client_restrictions=permit_sasl_authenticated,reject %s"
                     % (port, name, test_provider.chain_file(certificates, provider.GOOD),
                        options))
    return "\n".join(lines) + "\n"


class ClassCleanups:
    """The stand-in's clean-up, left to the class that starts it."""

    def __init__(self, owner):
        self.owner = owner

    def addCleanup(self, function, *args):
        self.owner.addClassCleanup(function, *args)


class OAuthProviderTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.certificates = provider.trust_test_ca()
        cls.endpoint = TokenEndpoint(ClassCleanups(cls), TOKEN_PORT, cls.certificates,
                                     cls.certificates.chain(provider.GOOD), username=USER)
        cls.dovecot = peers.start(cls, Dovecot(work / "dovecot"))
        cls.provider = peers.start(cls, peers.Postfix(work / "provider", {
            "myhostname": provider.NAME,
            "smtpd_tls_chain_files": test_provider.chain_file(cls.certificates, provider.GOOD),
            "smtpd_sasl_type": "dovecot",
            "smtpd_sasl_path": cls.dovecot.socket,
        }, services=master_lines(cls.certificates)))
        cls.wine = None
        if cls.program.endswith(".exe"):
            cls.wine = test_provider.WineRunner(work)
            cls.addClassCleanup(cls.wine.stop)
        cls.site = peers.Site(work / "site", cls.program)
        if cls.wine:
            cls.site.program.rename(cls.site.cgi_bin / "dovra.exe")
            cls.site.program = cls.site.cgi_bin / "dovra.exe"
        # The store, for the web server's user alone, as the guide makes it.
        cls.tokens = cls.site.data / "tokens"
        cls.tokens.mkdir(mode=0o700)
        peers.chown_to(cls.tokens, peers.WEB_USER)

    def submit(self, name, **keys):
        lines = ["SERVER: " + provider.NAME, "USER: " + USER, "TOKENURL: " + TOKEN_URL,
                 "CLIENTID: " + CLIENT_ID, "SCOPE: " + SCOPE,
                 "FROM: Dovra Website <%s>" % USER,
                 "TO: Sales Desk <sales@%s>" % peers.MAIL_DOMAIN, "SUBJECT: Order from &name;",
                 "SUCCESS: " + sample.SUCCESS] + \
                ["%s: %s" % item for item in keys.items() if item[1]] + \
                ["BODY", "Name: &name;", ":BODY"]
        self.site.write_config("\r\n".join(lines) + "\r\n")
        since = len(self.provider.log())
        body = sample.encode({"name": name})
        run = self.wine.run(self.site, body) if self.wine else self.site.run_cgi(body=body)
        self.assertEqual(run.status, 1, run.stderr)
        return run.text(), since

    def clear_store(self):
        for name in os.listdir(self.tokens):
            os.unlink(self.tokens / name)

    def assertDelivered(self, service, mechanism, refresh=None, **keys):
        self.provider.clear_messages()
        self.clear_store()
        if refresh:
            self.endpoint.add_refresh_token(refresh)
            name = token_endpoint.fnv_name(TOKEN_URL, CLIENT_ID, USER, SCOPE)
            path = self.tokens / (name + ".txt")
            path.write_text(token_endpoint.store_text(TOKEN_URL, CLIENT_ID, USER, SCOPE,
                                                      refresh=refresh))
            peers.chown_to(path, peers.WEB_USER)
            path.chmod(0o600)
        name = "Ann %s %s" % (service, mechanism)
        page, since = self.submit(name, PORT=str(SERVICES[service][0]), AUTH=mechanism.lower(),
                                  TLS="starttls" if service == "587" else "implicit", **keys)
        self.assertIn("Location: " + sample.SUCCESS, page, self.dovecot.log()[-3000:])
        message = sample.parse_message(self.provider.wait_for_messages(1)[0])
        self.assertEqual(message["Subject"], "Order from " + name)
        self.provider.wait_for_log("sasl_method=%s, sasl_username=%s" % (mechanism, USER),
                                   since=since)

    def test_client_credentials(self):
        for service in SERVICES:
            for mechanism in ("XOAUTH2", "OAUTHBEARER"):
                with self.subTest(service=service, mechanism=mechanism):
                    self.assertDelivered(service, mechanism, CLIENTSECRET=CLIENT_SECRET)

    def test_a_stored_refresh_token(self):
        for number, service in enumerate(SERVICES):
            for mechanism in ("XOAUTH2", "OAUTHBEARER"):
                with self.subTest(service=service, mechanism=mechanism):
                    refresh = "rt-e2e-%s-%s" % (service, mechanism)
                    self.assertDelivered(service, mechanism, refresh=refresh)
                    self.assertIn(refresh, self.endpoint.spent)

    def test_a_token_dovecot_refuses_sends_nothing(self):
        """The endpoint gives a token that its introspection then denies."""
        self.provider.clear_messages()
        self.clear_store()
        name = token_endpoint.fnv_name(TOKEN_URL, CLIENT_ID, USER, SCOPE)
        path = self.tokens / (name + ".txt")
        path.write_text(token_endpoint.store_text(TOKEN_URL, CLIENT_ID, USER, SCOPE,
                                                  access="at-revoked",
                                                  expires=int(time.time()) + 3600))
        peers.chown_to(path, peers.WEB_USER)
        path.chmod(0o600)
        # Without CLIENTSECRET no new token comes: the refusal stands.
        page, since = self.submit("Ann Refused", PORT="587", TLS="starttls", AUTH="xoauth2")
        self.assertIn("Unable to send message", page)
        self.provider.wait_for_log("SASL XOAUTH2 authentication failed", since=since)
        counts = peers.wait_until(lambda: re.findall(r"disconnect from \S+ (.*)",
                                                     self.provider.log()[since:]), 30,
                                  "the session's end")
        self.assertIn("auth=0/1", counts[0])
        self.assertNotIn("mail=", counts[0])
        self.assertEqual(self.provider.messages(), [])


if __name__ == "__main__":
    peers.enter_private_network()
    OAuthProviderTest.program = sample.program_argument()
    unittest.main()
