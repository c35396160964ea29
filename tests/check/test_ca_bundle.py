"""test-send over TLS on any Linux: the trusted roots come from SSL_CERT_FILE
and SSL_CERT_DIR when they are set, as OpenSSL takes them, and otherwise
from the first bundle that exists of those the distributions install; the
trace of dovra-check --send names where it took them from.

Each case runs in a mount namespace of its own, in which /etc is an overlay:
every distribution's bundle is removed there and the test's CA written to
the place that the case tries, so that only that place can make the
provider's certificate trusted. The whole test runs in a private network
namespace (see CMakeLists.txt).
"""

import json
import os
import subprocess
import sys
import tempfile

from checker_cases import CheckerTestCase, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
import provider  # noqa: E402

PORT = 2465
# The bundles of the distributions, in the order the program looks for them.
BUNDLES = [
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
]
SENT = "Disconnected... Mail Sent!"
CONFIG = ("SERVER: %s\nPORT: %d\nTLS: implicit\nFROM: site@example.org\nTO: owner@example.org\n"
          % (provider.NAME, PORT))


class Cleanups(list):
    def addCleanup(self, function, *args):
        self.append((function, args))


def overlay_etc(work):
    """/etc as an overlay whose changes stay in work, a tmpfs, and in this namespace."""
    os.makedirs(work)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", work], check=True)
    upper, lower_work = os.path.join(work, "upper"), os.path.join(work, "work")
    os.makedirs(upper)
    os.makedirs(lower_work)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=/etc,upperdir=%s,workdir=%s" % (upper, lower_work), "/etc"],
                   check=True)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def child(case, checker):
    """In a mount namespace of its own: the roots placed as case says, one test send."""
    work = tempfile.mkdtemp(prefix="dovra-roots-")
    certificates = provider.Certificates(work)
    certificates.make_ca("ca", "Dovra Test CA")
    certificates.make_server(provider.GOOD, "ca", provider.NAME)
    with open(certificates.path("ca", "crt"), "rb") as f:
        ca = f.read()
    overlay_etc(os.path.join(work, "etc"))
    for bundle in BUNDLES:
        if os.path.lexists(bundle):
            os.remove(bundle)
    with open(provider.HOSTS, "a") as f:
        f.write("\n127.0.0.1 %s\n" % provider.NAME)
    environment = {"PATH": "/usr/bin:/bin"}
    place = case["place"]
    if place == "SSL_CERT_FILE":
        environment["SSL_CERT_FILE"] = os.path.join(work, "roots.pem")
        write_file(environment["SSL_CERT_FILE"], ca)
        # A distribution's bundle without the CA: SSL_CERT_FILE goes before it.
        write_file(BUNDLES[0], b"")
    elif place == "SSL_CERT_DIR":
        directory = os.path.join(work, "certs")
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in",
                                 certificates.path("ca", "crt")], capture_output=True,
                                text=True, check=True).stdout.strip()
        write_file(os.path.join(directory, digest + ".0"), ca)
        environment["SSL_CERT_DIR"] = "/nonexistent:" + directory
    elif place is not None:
        write_file(place, ca)
        # The bundles after the first that exists are not read.
        for later in BUNDLES[BUNDLES.index(place) + 1:]:
            write_file(later, b"")
    site = os.path.join(work, "site")
    write_file(os.path.join(site, "cgi-bin", "dovradata", "config.txt"), CONFIG.encode())
    os.makedirs(os.path.join(site, "cgi-bin", "dovradata", "logs"))
    cleanups = Cleanups()
    with provider.Provider(cleanups, PORT, certificates, certificates.chain(provider.GOOD),
                           implicit=True, after=()):
        run = subprocess.run([checker, "cgi-bin", "--send", "1"], cwd=site, env=environment,
                             capture_output=True, timeout=60)
    for function, args in cleanups:
        function(*args)
    print(json.dumps({"status": run.returncode, "stdout": run.stdout.decode("latin-1")}))


class RootsTest(CheckerTestCase):
    def send(self, place):
        completed = subprocess.run(
            ["unshare", "-m", "--propagation", "private", sys.executable, "-B", __file__,
             "--child", json.dumps({"place": place}), os.environ["DOVRA_CHECKER"]],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return json.loads(completed.stdout.splitlines()[-1])

    def test_each_place_of_the_roots(self):
        cases = [(bundle, bundle) for bundle in BUNDLES] + [
            ("SSL_CERT_FILE", None),
            ("SSL_CERT_DIR", "no bundle found and the directories of SSL_CERT_DIR (/nonexistent:"),
        ]
        for place, shown in cases:
            with self.subTest(place=place):
                run = self.send(place)
                self.assertEqual(run["status"], 0, run["stdout"])
                self.assertIn(SENT, run["stdout"])
                trace = [line for line in run["stdout"].splitlines()
                         if line.startswith("Trusted roots: ")]
                self.assertEqual(len(trace), 1, run["stdout"])
                if shown is not None:
                    self.assertTrue(trace[0].startswith("Trusted roots: " + shown), trace)
                else:
                    self.assertTrue(trace[0].endswith("/roots.pem"), trace)

    def test_without_any_bundle_nothing_is_sent(self):
        run = self.send(None)
        self.assertEqual(run["status"], 1, run["stdout"])
        self.assertIn("Trusted roots: no bundle found", run["stdout"])
        self.assertIn("TLS is not available ('%s')" % provider.NAME, run["stdout"])
        self.assertNotIn(SENT, run["stdout"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(json.loads(sys.argv[2]), sys.argv[3])
    else:
        os.environ["DOVRA_CHECKER"] = os.path.abspath(sys.argv[1])
        main()
