"""dovra, the whole program - the relay recipe of docs/installing.md, run as
written: the program hands its mail to a local Postfix, which passes it on to a
provider that wants a login on port 587 over STARTTLS. A second private Postfix
plays the provider: Cyrus SASL with a sasldb of one throw-away login, STARTTLS
on a certificate the test makes, and no mail taken without the login. The
message reaches the provider's Maildir; it waits in the local queue while the
provider is down; a long paragraph is folded on the way.

    test_relay.py PROGRAM [unittest options]
"""

import re
import secrets
import smtplib
import ssl
import subprocess
import unittest
from pathlib import Path

import peers
import sample

GUIDE = peers.REPOSITORY / "docs" / "installing.md"
SECTION = "## Relaying through a provider"

# The names in the recipe, and what the test puts in their place.
RECIPE_PROVIDER = "smtp.provider.example"
PROVIDER = "smtp.provider.test"
PROVIDER_PORT = 587
RECIPE_CONFIG_DIRECTORY = "/etc/postfix/"
RECIPE_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"

LOGIN_REALM = "provider.test"
LOGIN_NAME = "dovra-site@" + LOGIN_REALM

# The client services that a relaying Postfix needs besides the test's
# master.cf.
CLIENT_SERVICES = """\
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
"""

# Test-only settings of the relay: the namespace has no DNS, so the
# provider's name comes from /etc/hosts; the log shows the verified TLS
# connection; a failed delivery is tried again after a second instead of
# minutes.
RELAY_TEST_SETTINGS = {
    "smtp_host_lookup": "native",
    "smtp_tls_loglevel": "1",
    "queue_run_delay": "1s",
    "minimal_backoff_time": "1s",
    "maximal_backoff_time": "2s",
}

# RFC 5321's limit for a text line without its CRLF.
LINE_LIMIT = 998


def recipe():
    """The main.cf settings and the sasl_passwd line of the guide's section,
    as (settings dict, password line)."""
    section = GUIDE.read_text().split(SECTION + "\n", 1)[1].split("\n## ", 1)[0]
    code = [line[4:] for line in section.splitlines() if line.startswith("    ")]
    settings = {}
    for line in code:
        match = re.fullmatch(r"([A-Za-z_]+) = ?(.*)", line)
        if match:
            settings[match[1]] = match[2]
    password_lines = [line for line in code if line.startswith("[%s]:" % RECIPE_PROVIDER)]
    return settings, password_lines[0]


def run(argv, **kwargs):
    completed = subprocess.run([str(a) for a in argv], capture_output=True, **kwargs)
    if completed.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (argv[0], completed.stderr.decode(errors="replace")))


def make_certificate(directory):
    """A self-signed certificate for the provider's name; returns (certificate,
    key)."""
    certificate, key = directory / "provider-cert.pem", directory / "provider-key.pem"
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + PROVIDER, "-addext",
         "subjectAltName=DNS:" + PROVIDER, "-keyout", key, "-out", certificate])
    certificate.chmod(0o644)
    return certificate, key


def use_hosts_file(directory):
    """The provider's name for 127.0.0.1, in an /etc/hosts seen only in this
    test's mount namespace."""
    hosts = directory / "hosts"
    hosts.write_text(Path("/etc/hosts").read_text() + "127.0.0.1 %s\n" % PROVIDER)
    run(["mount", "--bind", hosts, "/etc/hosts"])


def make_login_database(config_directory, password):
    """The provider's sasldb with one login, and Cyrus SASL's settings for
    Postfix's smtpd, in the sasl/ folder of its configuration directory,
    where Debian's Postfix looks for them."""
    sasl = config_directory / "sasl"
    sasl.mkdir(parents=True)
    database = sasl / "sasldb2"
    run(["saslpasswd2", "-f", database, "-c", "-p", "-u", LOGIN_REALM, LOGIN_NAME.split("@")[0]],
        input=password.encode())
    peers.chown_to(database, "postfix")
    (sasl / "smtpd.conf").write_text("pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
                                     "mech_list: PLAIN LOGIN\nsasldb_path: %s\n" % database)


def relay_settings(config_directory, certificate):
    """The recipe's main.cf settings with the test's provider, configuration
    directory and certificate authority in place of the guide's, and the
    test's own settings; it relays everything (no Maildir of its own)."""
    config_directory.mkdir(parents=True)
    settings = {"virtual_mailbox_domains": "", "virtual_mailbox_maps": ""}
    for name, value in recipe()[0].items():
        value = value.replace(RECIPE_PROVIDER, PROVIDER)
        value = value.replace(RECIPE_CONFIG_DIRECTORY, str(config_directory) + "/")
        settings[name] = value.replace(RECIPE_CA_FILE, str(certificate))
    settings.update(RELAY_TEST_SETTINGS)
    return settings


class RelayTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        use_hosts_file(work)
        cls.password = secrets.token_urlsafe(18)
        certificate, key = make_certificate(work)
        cls.provider = peers.start(cls, cls.provider_postfix(work / "provider", certificate, key))
        cls.relay_settings = relay_settings(work / "relay" / "etc", certificate)
        cls.relay = peers.start(cls, cls.relay_postfix(work / "relay"))
        cls.site = peers.Site(work / "site", cls.program)
        cls.site.write_config(sample.CONFIG)

    @classmethod
    def provider_postfix(cls, root, certificate, key):
        """The provider: mail for example.test only after a login, the login
        only over STARTTLS."""
        make_login_database(root / "etc", cls.password)
        return peers.Postfix(root, {
            "myhostname": PROVIDER,
            "smtpd_tls_cert_file": certificate,
            "smtpd_tls_key_file": key,
            "smtpd_tls_security_level": "encrypt",
            "smtpd_tls_auth_only": "yes",
            "smtpd_sasl_auth_enable": "yes",
            "smtpd_sasl_type": "cyrus",
            "smtpd_sasl_path": "smtpd",
            "smtpd_relay_restrictions": "permit_sasl_authenticated, reject",
            "smtpd_recipient_restrictions": "permit_sasl_authenticated, reject",
        }, port=PROVIDER_PORT, services=CLIENT_SERVICES)

    @classmethod
    def relay_postfix(cls, root):
        """The local Postfix of the recipe, its password file made as the
        guide says, with the test's throw-away login."""
        config_directory = root / "etc"
        _, password_line = recipe()
        password_file = config_directory / "sasl_passwd"
        login = password_line.split(" ", 1)[0].replace(RECIPE_PROVIDER, PROVIDER)
        password_file.write_text("%s %s:%s\n" % (login, LOGIN_NAME, cls.password))
        password_file.chmod(0o600)
        relay = peers.Postfix(root, cls.relay_settings, services=CLIENT_SERVICES)
        (config_directory / "main.cf").write_text(relay.main_cf())  # postmap reads it
        run(["postmap", "-c", config_directory, "hash:%s" % password_file])
        return relay

    def submit(self, values):
        run = self.site.run_cgi(body=sample.encode(values))
        self.assertEqual(run.status, 1, run.stderr)
        self.assertIn("Location: " + sample.SUCCESS, run.text())

    def wait_at_provider(self):
        return peers.wait_until(self.provider.messages, 30, lambda: (
            "the message at the provider; the relay's log:\n%s\nthe provider's log:\n%s"
            % (self.relay.log(), self.provider.log())))[0]

    def test_the_guide_recipe_is_what_runs(self):
        self.assertEqual(self.relay_settings["relayhost"], "[%s]:%d" % (PROVIDER, PROVIDER_PORT))
        self.assertEqual(self.relay_settings["smtp_sasl_auth_enable"], "yes")
        self.assertEqual(self.relay_settings["smtp_tls_security_level"], "secure")

    def test_provider_takes_no_mail_without_the_login_over_tls(self):
        with smtplib.SMTP(peers.LOOPBACK, PROVIDER_PORT, timeout=10) as client:
            client.ehlo("client.test")
            self.assertNotIn("auth", client.esmtp_features)
            self.assertEqual(client.mail("website@example.test")[0], 530)  # STARTTLS first
            client.starttls(context=ssl._create_unverified_context())
            client.ehlo("client.test")
            self.assertIn("auth", client.esmtp_features)
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                client.login(LOGIN_NAME, "not-" + self.password)
            client.mail("website@example.test")
            code, _ = client.rcpt("sales@example.test")
            self.assertEqual(code, 554)

    def test_message_reaches_the_provider_with_login_and_verified_tls(self):
        self.provider.clear_messages()
        relay_log, provider_log = len(self.relay.log()), len(self.provider.log())
        values = sample.fields(name="Ann Relayed")
        self.submit(values)
        message = sample.parse_message(self.wait_at_provider())
        self.assertEqual(message["Subject"], "Order from Ann Relayed")
        self.assertEqual(message.get_payload(), sample.expected_body(values))
        self.relay.wait_for_log("Verified TLS connection established to %s[127.0.0.1]:%d"
                                % (PROVIDER, PROVIDER_PORT), since=relay_log)
        self.provider.wait_for_log("sasl_method=PLAIN, sasl_username=" + LOGIN_NAME,
                                   since=provider_log)

    def test_message_waits_while_the_provider_is_down(self):
        self.provider.clear_messages()
        self.provider.stop()
        try:
            values = sample.fields(name="Ann Waiting")
            self.submit(values)
            peers.wait_until(lambda: "status=deferred" in self.relay.log(), 30,
                             lambda: "the relay to defer; its log:\n" + self.relay.log())
        finally:
            self.provider.start()
        message = sample.parse_message(self.wait_at_provider())
        self.assertEqual(message["Subject"], "Order from Ann Waiting")
        self.assertEqual(message.get_payload(), sample.expected_body(values))

    def test_long_paragraph_arrives_folded_and_whole(self):
        self.provider.clear_messages()
        paragraph = ("A visitor writes a long paragraph without pressing Enter. " * 21)[:1200]
        values = sample.fields(name="Ann Long", message=paragraph)
        self.submit(values)
        body = sample.parse_message(self.wait_at_provider()).get_payload()
        self.assertLessEqual(max(len(line.encode()) for line in body.split("\n")), LINE_LIMIT)
        # Postfix folds by inserting a line end and one blank.
        self.assertEqual(body.replace("\n ", ""), sample.expected_body(values))


if __name__ == "__main__":
    peers.enter_private_network()
    RelayTest.program = sample.program_argument()
    unittest.main()
