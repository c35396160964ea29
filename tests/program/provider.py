"""A scripted mail provider for the submission tests: TLS with certificates
made by the test, and a host name of its own.

trust_test_ca() makes a CA and the certificates of the cases in a temporary
directory, then, inside the test's own mount namespace, binds over the
system's CA bundle a copy that also holds the test's CA, and over /etc/hosts
a copy that maps the provider's names (HOST_NAMES) to 127.0.0.1. The caller
must already be in private network and mount namespaces (unshare -n -m).
Certificates.make_server() makes further certificates from either CA at any
time, with the names, key and signature's hash that a case needs.

Provider is a scripted submission server on 127.0.0.1 and a port: a plain
greeting, EHLO with the capabilities given, STARTTLS, AUTH PLAIN and AUTH
LOGIN, then MAIL, RCPT, DATA and QUIT; or TLS from the first byte. Each
session records what the client said, the decrypted part included, with
b"<TLS>" where a handshake succeeded and b"<TLS failed>" where one failed.
A session's record is whole once the session has ended, which may come a
moment after the client's exit: read sessions after the with block, or
after wait().
"""

import atexit
import os
import shutil
import ssl
import subprocess
import sys
import tempfile

from dovra_harness import LoopbackListener

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
HOSTS = "/etc/hosts"
NAME = "mail.provider.test"
OTHER_NAME = "other.provider.test"
# Every name mapped to 127.0.0.1: the provider's, and those that the certificate name cases ask for.
HOST_NAMES = (NAME, OTHER_NAME, "provider.test", "a.b.provider.test", "mail.test")
# The key of every certificate made, unless a case asks for another.
EC_KEY = ("ec", "-pkeyopt", "ec_paramgen_curve:P-256")
RSA_KEY = ("rsa:2048",)
RSA_1024 = ("rsa:1024",)
# A second trusted CA, with an RSA key, for the signatures made with RSA.
RSA_CA = "rsa-ca"
TIMEOUT = 60
_NAMESPACE_MARK = "DOVRA_PROVIDER_NAMESPACE"

# The certificates of the cases: (file stem, issuing CA, names, validity).
GOOD = "good"            # from the trusted test CA, naming NAME
WRONG_NAME = "wrong"     # from the trusted CA, naming OTHER_NAME only
EXPIRED = "expired"      # from the trusted CA, valid in 2020 only
ROGUE = "rogue"          # from a CA nobody trusts, sent with that CA
ROGUE_ALONE = "alone"    # from the same CA, sent without it
CLIENT_ONLY = "client"   # from the trusted CA, for client authentication only

_CA_CONFIG = """\
[ca]
default_ca = test
[test]
dir = {dir}
database = {dir}/index-{ca}.txt
serial = {dir}/serial-{ca}
new_certs_dir = {dir}
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = {usage}
{alt_names}
"""


# ecdsa-with-SHA1, -SHA256 and the others begin with these bytes of their OID.
_ECDSA_OID = bytes.fromhex("2a8648ce3d04")
_P256_BYTES = 32


def _der_elements(data):
    """The (tag, contents) of each DER element in data, one level deep."""
    elements, at = [], 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        elements.append((tag, data[at:at + length]))
        at += length
    return elements


def _short_ecdsa_signature(path):
    """Whether the certificate's ECDSA signature has an r or s shorter than
    the curve's 32 bytes, which Wine 8's crypt32 fails to verify (about one
    signature in 128): the certificate must be signed again."""
    with open(path) as f:
        (_, certificate), = _der_elements(ssl.PEM_cert_to_DER_cert(f.read()))
    _, (_, algorithm), (_, signature) = _der_elements(certificate)
    if _ECDSA_OID not in algorithm:
        return False
    (_, pair), = _der_elements(signature[1:])  # after the bit string's count of unused bits
    return any(len(value.lstrip(b"\0")) < _P256_BYTES for _, value in _der_elements(pair))


class Certificates:
    def __init__(self, directory):
        self.dir = directory

    def path(self, stem, kind):
        return os.path.join(self.dir, "%s.%s" % (stem, kind))

    def openssl(self, *args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

    def make_ca(self, stem, common_name, key=EC_KEY):
        while True:
            self.openssl("req", "-x509", "-newkey", *key, "-nodes", "-keyout",
                         self.path(stem, "key"), "-out", self.path(stem, "crt"),
                         "-days", "30", "-subj", "/CN=" + common_name,
                         "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            if not _short_ecdsa_signature(self.path(stem, "crt")):
                break
        open(os.path.join(self.dir, "index-%s.txt" % stem), "w").close()
        with open(os.path.join(self.dir, "serial-%s" % stem), "w") as f:
            f.write("1000\n")

    def make_server(self, stem, ca, name, start="", end="", usage="serverAuth", alt_names=None,
                    key=EC_KEY, digest="sha256"):
        """A server certificate with CN=name and, unless alt_names says
        otherwise ("" for none), a subjectAltName of DNS:name."""
        if alt_names is None:
            alt_names = "DNS:" + name
        config = self.path(stem, "cnf")
        with open(config, "w") as f:
            f.write(_CA_CONFIG.format(dir=self.dir, ca=ca, usage=usage, alt_names=(
                "subjectAltName = " + alt_names if alt_names else "")))
        self.openssl("req", "-newkey", *key, "-nodes",
                     "-keyout", self.path(stem, "key"), "-out", self.path(stem, "csr"),
                     "-subj", "/CN=" + name)
        dates = (["-startdate", start, "-enddate", end] if start else ["-days", "30"])
        while True:
            self.openssl("ca", "-batch", "-config", config, "-extensions", "server", "-md", digest,
                         "-cert", self.path(ca, "crt"), "-keyfile", self.path(ca, "key"),
                         "-in", self.path(stem, "csr"), "-out", self.path(stem, "crt"),
                         "-notext", *dates)
            if not _short_ecdsa_signature(self.path(stem, "crt")):
                break

    def chain(self, stem, *more):
        """A file with the certificate and the CAs given, as the server sends them."""
        path = self.path(stem, "chain")
        with open(path, "wb") as out:
            for part in (stem,) + more:
                with open(self.path(part, "crt"), "rb") as f:
                    out.write(f.read())
        return path


def trust_test_ca(wine=False):
    """Makes the certificates and trusts the test CA in this mount namespace;
    returns the Certificates.

    With wine, the script first runs itself again in a mount namespace of its
    own, and once the CA is trusted starts a wineserver with a fresh prefix,
    which ends with the script: Wine reads the trusted roots once, when its
    server starts, so the one of the whole test run knows nothing of the CA.
    """
    if wine:
        _enter_mount_namespace()
    certificates = _make_and_trust()
    if wine:
        _start_wineserver()
    return certificates


def _enter_mount_namespace():
    if os.environ.get(_NAMESPACE_MARK) != "1":
        os.environ[_NAMESPACE_MARK] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", "--",
                              sys.executable, "-B"] + sys.argv)


def _start_wineserver():
    os.environ["WINEPREFIX"] = tempfile.mkdtemp(prefix="dovra-wine-tls-")
    subprocess.run(["wineserver", "-p"], check=True)
    subprocess.run(["wineboot", "-i"], env=dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml="),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    atexit.register(_stop_wineserver)


def _stop_wineserver():
    subprocess.run(["wineserver", "-k"])
    subprocess.run(["wineserver", "-w"])
    shutil.rmtree(os.environ["WINEPREFIX"], ignore_errors=True)


def _make_and_trust():
    directory = tempfile.mkdtemp(prefix="dovra-provider-")
    atexit.register(shutil.rmtree, directory, True)
    certificates = Certificates(directory)
    certificates.make_ca("ca", "Dovra Test CA")
    certificates.make_ca("rogue-ca", "Nobody's CA")
    certificates.make_ca(RSA_CA, "Dovra Test RSA CA", RSA_KEY)
    certificates.make_server(GOOD, "ca", NAME)
    certificates.make_server(WRONG_NAME, "ca", OTHER_NAME)
    certificates.make_server(EXPIRED, "ca", NAME, "20200101000000Z", "20210101000000Z")
    certificates.make_server(CLIENT_ONLY, "ca", NAME, usage="clientAuth")
    certificates.make_server(ROGUE, "rogue-ca", NAME)
    certificates.make_server(ROGUE_ALONE, "rogue-ca", NAME)
    bundle = os.path.join(directory, "bundle.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        for ca in ("ca", RSA_CA):
            with open(certificates.path(ca, "crt"), "rb") as f:
                out.write(f.read())
    hosts = os.path.join(directory, "hosts")
    shutil.copy(HOSTS, hosts)
    with open(hosts, "a") as f:
        f.write("\n127.0.0.1 %s\n" % " ".join(HOST_NAMES))
    for made, system in ((bundle, SYSTEM_BUNDLE), (hosts, HOSTS)):
        os.chmod(made, 0o644)
        subprocess.run(["mount", "--bind", made, system], check=True)
    return certificates


class Provider(LoopbackListener):
    """The scripted submission server; see the module's text.

    before, after: the EHLO capability lines before and after STARTTLS (the
    same list serves implicit TLS); replies: "greeting", "EHLO", "STARTTLS",
    "AUTH" (the verdict on the login), "MAIL", "RCPT", "DATA", "END";
    stall: "handshake" (no handshake after the 220 to STARTTLS) or "AUTH"
    (no answer to the login): the server then says nothing until the client
    goes, and the session ends with b"<stalled>". authenticator, when given,
    answers each AUTH line itself: it is called with the session and the
    line, and says whether the session goes on.
    """

    DEFAULT_REPLIES = {
        "greeting": b"220 mail.provider.test ESMTP\r\n",
        "EHLO": b"250-mail.provider.test\r\n",
        "STARTTLS": b"220 2.0.0 Ready to start TLS\r\n",
        "AUTH": b"235 2.7.0 Authentication successful\r\n",
        "MAIL": b"250 2.1.0 Ok\r\n",
        "RCPT": b"250 2.1.5 Ok\r\n",
        "DATA": b"354 End data with <CR><LF>.<CR><LF>\r\n",
        "END": b"250 2.0.0 Ok: queued\r\n",
        "QUIT": b"221 2.0.0 Bye\r\n",
    }

    def __init__(self, test, port, certificates, chain, implicit=False,
                 before=(b"STARTTLS",), after=(b"AUTH PLAIN LOGIN",), replies=None, stall=None,
                 authenticator=None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        stem = os.path.basename(chain).split(".")[0]
        try:
            self.context.load_cert_chain(chain, certificates.path(stem, "key"))
        except ssl.SSLError:
            # A certificate made weak for a case (SHA-1, RSA-1024): OpenSSL serves it only so.
            self.context.set_ciphers("ALL:@SECLEVEL=0")
            self.context.load_cert_chain(chain, certificates.path(stem, "key"))
        self.implicit = implicit
        self.stall = stall
        self.authenticator = authenticator
        self.before = list(before)
        self.after = list(after)
        self.replies = dict(self.DEFAULT_REPLIES)
        self.replies.update(replies or {})
        super().__init__(test, port, backlog=16)

    def serve(self, connection):
        with self.lock:
            index = len(self.sessions)
            self.sessions.append(b"")
        session = _Session(self, connection)
        try:
            session.converse()
        except (OSError, ssl.SSLError):
            pass
        finally:
            with self.lock:
                self.sessions[index] = bytes(session.received)
            session.connection.close()


class _Session:
    def __init__(self, provider, connection):
        self.provider = provider
        self.connection = connection
        self.connection.settimeout(TIMEOUT)
        self.received = bytearray()
        self.pending = b""
        self.secure = False

    def stalls(self, stage):
        """At the stage to stall at: waits silently until the client closes."""
        if self.provider.stall != stage:
            return False
        self.received.extend(b"<stalled>")
        while self.connection.recv(65536):
            pass
        return True

    def handshake(self):
        if self.stalls("handshake"):
            return False
        self.pending = b""  # whatever came in the clear before the handshake is dropped
        try:
            self.connection = self.provider.context.wrap_socket(self.connection, server_side=True)
        except (OSError, ssl.SSLError):
            self.received.extend(b"<TLS failed>")
            return False
        self.received.extend(b"<TLS>")
        self.secure = True
        return True

    def line(self):
        while b"\r\n" not in self.pending:
            data = self.connection.recv(65536)
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        self.received.extend(line + b"\r\n")
        return line

    def send(self, stage):
        self.connection.sendall(self.provider.replies[stage])

    def ehlo(self):
        capabilities = self.provider.after if self.secure else self.provider.before
        reply = self.provider.replies["EHLO"]
        if not reply.startswith(b"250-"):
            self.connection.sendall(reply)
            return
        lines = [reply.rstrip(b"\r\n")[4:]] + capabilities
        text = b"".join(b"250-" + line + b"\r\n" for line in lines[:-1])
        self.connection.sendall(text + b"250 " + lines[-1] + b"\r\n")

    def auth(self, line):
        if self.stalls("AUTH"):
            return False
        if self.provider.authenticator:
            return self.provider.authenticator(self, line)
        if line.upper() == b"AUTH LOGIN":
            self.connection.sendall(b"334 VXNlcm5hbWU6\r\n")
            if self.line() is None:
                return False
            self.connection.sendall(b"334 UGFzc3dvcmQ6\r\n")
            if self.line() is None:
                return False
        self.send("AUTH")
        return True

    def data(self):
        self.send("DATA")
        if not self.provider.replies["DATA"].startswith(b"354"):
            return True
        while not self.received.endswith(b"\r\n.\r\n"):
            if self.line() is None:
                return False
        self.send("END")
        return True

    def converse(self):
        if self.provider.implicit and not self.handshake():
            return
        self.send("greeting")
        while True:
            line = self.line()
            if line is None:
                return
            verb = line[:8].upper()
            if verb.startswith(b"EHLO") or verb.startswith(b"HELO"):
                self.ehlo()
            elif verb == b"STARTTLS":
                self.send("STARTTLS")
                if not self.provider.replies["STARTTLS"].startswith(b"220") or \
                        not self.handshake():
                    return
            elif verb.startswith(b"AUTH"):
                if not self.auth(line):
                    return
            elif verb.startswith(b"MAIL") or verb.startswith(b"RCPT"):
                self.send(verb[:4].decode())
            elif verb.startswith(b"DATA"):
                if not self.data():
                    return
            elif verb.startswith(b"QUIT"):
                self.send("QUIT")
                return
            else:
                self.connection.sendall(b"502 5.5.2 Error: command not recognized\r\n")
