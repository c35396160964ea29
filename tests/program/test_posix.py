"""platform-posix - what only a POSIX system can show: no /proc, a double quote
in the program's directory, an empty argument 0, and a log or configuration
that is a symbolic link or a FIFO. (Under Wine each test is skipped, saying
why.)"""

import os
import subprocess
import time

from dovra_harness import (LOG_FAILED, LOG_TIMEOUT, REQUIRED_MESSAGE, UNSENT_MESSAGE, TIME_ZONE,
                           DovraTestCase, Result, Site, config_text, error_page, local_time,
                           log_file_name, main, posix_only)

# The sanitizers' runtime reads /proc itself; under them only the command line is hidden.
SANITIZED = os.environ.get("DOVRA_SANITIZED") == "1"

NO_PROC = ("mount --bind /dev/null /proc/$$/cmdline" if SANITIZED else
           "mount -t tmpfs none /proc")

# Loads and logs: the entry has no SERVER, so the answer is the unsent page.
LOGGING = config_text({"LOG": "logged &a;"})
# A configuration that must never be read: it refuses every request.
FOREIGN = config_text({"REQUIRED": "never-sent"})


def run(argv, executable, cwd, query="a=1"):
    started = time.time()
    completed = subprocess.run(argv, executable=executable, cwd=cwd, capture_output=True,
                               env={"TZ": TIME_ZONE, "QUERY_STRING": query,
                                    "REQUEST_METHOD": "GET", "REMOTE_ADDR": "192.0.2.7"},
                               timeout=LOG_TIMEOUT)
    return Result(completed.stdout, completed.stderr, completed.returncode, started, time.time())


def plant(directory, config):
    """A dovradata with that config.txt and a logs folder under directory."""
    os.makedirs(os.path.join(directory, "dovradata", "logs"), exist_ok=True)
    with open(os.path.join(directory, "dovradata", "config.txt"), "w") as f:
        f.write(config)


def logs_under(directory):
    logs = os.path.join(directory, "dovradata", "logs")
    return sorted(os.listdir(logs)) if os.path.isdir(logs) else []


class ProgramPathTest(DovraTestCase):
    @posix_only("Windows has no /proc: the command line comes from GetCommandLineA()")
    def test_without_proc_the_arguments_of_main_give_the_path(self):
        site = Site(self, config=LOGGING)
        plant(site.elsewhere, FOREIGN)
        command = NO_PROC + ' && exec "$@"'
        result = run(["unshare", "-m", "sh", "-c", command, "sh", site.program], "unshare",
                     site.elsewhere)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) logged 1")

    @posix_only("a Windows file name cannot hold a double quote")
    def test_a_double_quote_in_the_directory_gives_no_directory(self):
        # Cut at the quote, the path would name the directory of the site's root.
        site = Site(self, config=FOREIGN,
                    program_dir=lambda root: os.path.join(root, 'we"ird', "cgi-bin"))
        plant(site.root, FOREIGN)
        result = run([site.program], site.program, site.elsewhere)
        # No configuration is read and no log is written, here or anywhere else.
        self.assertAnswer(result, error_page(UNSENT_MESSAGE) + LOG_FAILED)
        self.assertNoLog(site)
        self.assertEqual(logs_under(site.root), [])

    @posix_only("needs exec() with an empty argument 0; tests/core/runtime_test.cpp shows it "
                "for the Windows build")
    def test_an_empty_argument_0_does_not_give_way_to_argument_1(self):
        site = Site(self, config=LOGGING)
        plant(site.elsewhere, FOREIGN)
        other = os.path.join(site.elsewhere, "dovra")
        result = run(["", other], site.program, site.elsewhere)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE) + LOG_FAILED)
        self.assertNoLog(site)
        self.assertEqual(logs_under(site.elsewhere), [])


class FileKindTest(DovraTestCase):
    def todays_log(self, site):
        return os.path.join(site.logs_dir(), log_file_name(local_time(time.time())))

    @posix_only("Wine follows a Unix symbolic link as the file itself; a Windows link is a "
                "reparse point, which tests/wine/platform_test.cpp tries where one can be made")
    def test_a_symbolic_link_in_the_logs_place_is_not_followed(self):
        site = Site(self, config=LOGGING)
        target = os.path.join(site.elsewhere, "target")
        with open(target, "w") as f:
            f.write("untouched\n")
        os.symlink(target, self.todays_log(site))
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE) + LOG_FAILED)
        with open(target) as f:
            self.assertEqual(f.read(), "untouched\n")
        self.assertTrue(os.path.islink(self.todays_log(site)))

    @posix_only("Windows has no FIFO in its file system")
    def test_a_fifo_in_the_logs_place_is_not_written(self):
        site = Site(self, config=LOGGING)
        os.mkfifo(self.todays_log(site))
        reader = os.open(self.todays_log(site), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE) + LOG_FAILED)
        self.assertEqual(os.read(reader, 4096), b"")

    @posix_only("Windows has no FIFO in its file system")
    def test_a_fifo_configuration_is_a_missing_one(self):
        site = Site(self)
        os.mkfifo(os.path.join(site.dir, "dovradata", "config.txt"))
        result = site.run(query="a=1")  # a reader that waited for a writer would hang here
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) -> []")

    @posix_only("Wine follows a Unix symbolic link as the file itself")
    def test_a_symbolic_link_to_a_configuration_is_read(self):
        site = Site(self)
        settings = os.path.join(site.elsewhere, "settings.txt")
        with open(settings, "w") as f:
            f.write(config_text({"REQUIRED": "needed"}))
        os.symlink(settings, os.path.join(site.dir, "dovradata", "config.txt"))
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(REQUIRED_MESSAGE))


if __name__ == "__main__":
    main()
