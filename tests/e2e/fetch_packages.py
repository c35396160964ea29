"""Downloads Debian's packages of the mail servers that the end-to-end tests
unpack and run privately (they conflict with the installed Postfix, so they
cannot be installed), into a cache directory that later runs reuse.

    fetch_packages.py CACHE_DIRECTORY

Runs outside the tests' private network namespaces, as the first step of
the e2e tests (a ctest fixture). A package whose .deb is in the cache is not
downloaded again. When the package lists are missing or stale, they are
updated once and the download is tried again.
"""

import subprocess
import sys
import tempfile
from pathlib import Path

# The packages of each server; their libraries are installed by
# scripts/install-deps, as they do not conflict with anything.
PACKAGES = {
    "exim": ["exim4-base", "exim4-config", "exim4-daemon-light"],
    "opensmtpd": ["opensmtpd"],
}


def cached(cache, package):
    return sorted(cache.glob(package + "_*.deb"))


def download(cache, packages):
    """Downloads into a directory of its own first, so that an interrupted
    download leaves no partial .deb in the cache."""
    with tempfile.TemporaryDirectory(dir=cache) as partial:
        completed = subprocess.run(["apt-get", "download", "-q"] + packages, cwd=partial,
                                   capture_output=True, text=True)
        if completed.returncode != 0:
            return completed.stderr
        for path in Path(partial).glob("*.deb"):
            path.rename(cache / path.name)
    return ""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fetch_packages.py CACHE_DIRECTORY")
    cache = Path(sys.argv[1])
    cache.mkdir(parents=True, exist_ok=True)
    wanted = [p for packages in PACKAGES.values() for p in packages]
    missing = [p for p in wanted if not cached(cache, p)]
    if not missing:
        print("cached in %s: %s" % (cache, " ".join(wanted)))
        return
    error = download(cache, missing)
    if error:
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        error = download(cache, missing)
    if error:
        sys.exit("apt-get download %s failed:\n%s" % (" ".join(missing), error))
    print("downloaded into %s: %s" % (cache, " ".join(missing)))


if __name__ == "__main__":
    main()
