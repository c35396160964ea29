"""formmail - the frame of a request: banner, failure pages, program directory,
configuration path."""

import os

from dovra_harness import (BANNER, LOG_FAILED, PAGE_B, PAGE_C, SENT_MESSAGE, UNSENT_MESSAGE,
                           REQUIRED_MESSAGE, DovraTestCase, Site, SmtpServer, config_text,
                           error_page, main, posix_only)

# Passes every check and logs its entry's LOG text; mail goes to the local server.
PLAIN_CONFIG = config_text({"SERVER": "127.0.0.1", "TO": "sales@example.org",
                            "FROM": "web@example.org", "LOG": "plain &a;"})


class BannerTest(DovraTestCase):
    def test_banner_alone_and_nothing_else(self):
        for argument in ("/?", "-?"):
            with self.subTest(argument=argument):
                site = Site(self, config=PLAIN_CONFIG)
                before = sorted(os.listdir(site.dir))
                # A CGI environment does not turn the banner into a request.
                result = site.run(query="a=1", args=[argument])
                self.assertEqual(result.stdout, BANNER)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(sorted(os.listdir(site.dir)), before)
                self.assertEqual(sorted(os.listdir(site.elsewhere)), [])
                self.assertNoLog(site)

    def test_other_arguments_run_as_cgi_program(self):
        for args in (["/?", "x"], ["-?", "-?"], ["/h"], ["?"], ["/?/"], ["-"]):
            with self.subTest(args=args):
                site = Site(self, config=PLAIN_CONFIG)
                self.assertAnswer(site.run(args=args), PAGE_B)


class FramePageTest(DovraTestCase):
    def test_no_request_text_gives_page_b(self):
        cases = [
            {},
            {"query": ""},
            {"content_length": "0"},
            {"content_length": "abc"},
            {"content_length": "-5"},
            {"content_length": "0", "query": ""},
        ]
        for request in cases:
            with self.subTest(request=request):
                site = Site(self, config=PLAIN_CONFIG)
                self.assertAnswer(site.run(remote_addr=None, **request), PAGE_B)
                self.assertNoLog(site)

    def test_request_of_51201_bytes_gives_page_c(self):
        text = "a=" + "x" * 51199
        for request in ({"query": text}, {"post": text}):
            with self.subTest(method="GET" if "query" in request else "POST"):
                site = Site(self, config=PLAIN_CONFIG)
                self.assertAnswer(site.run(**request), PAGE_C)
                self.assertNoLog(site)

    def test_request_of_51200_bytes_is_decoded_and_sent(self):
        value = "x" * 51198
        for request in ({"query": "a=" + value}, {"post": "a=" + value}):
            with self.subTest(method="GET" if "query" in request else "POST"):
                site = Site(self, config=config_text(
                    {"SERVER": "127.0.0.1", "TO": "t@example.org", "FROM": "f@example.org",
                     "LOG": "&a;", "BODY": "&a;"}))
                with SmtpServer(self) as server:
                    result = site.run(**request)
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                # An expanded LOG text holds at most 318 characters.
                self.assertLogLine(site, result, b"192.0.2.7", b"(1) " + b"x" * 318)
                self.assertEqual(len(server.sessions), 1)
                # The line goes out broken after 998 octets, then after every 997 behind a blank.
                wire = value[:998] + "".join("\r\n " + value[at:at + 997]
                                             for at in range(998, len(value), 997))
                self.assertIn(b")\r\n\r\n" + wire.encode() + b"\r\n.\r\n", server.sessions[0])


class ProgramDirectoryTest(DovraTestCase):
    """The program finds dovradata under its own directory, however it was started."""

    def test_each_form_of_argv0(self):
        for argv0 in ("full", "relative", "bare"):
            with self.subTest(argv0=argv0):
                site = Site(self, config=config_text({"REQUIRED": "needed"}))
                # A config.txt beside the working directory must not be the one read.
                for place in (site.root, site.elsewhere):
                    os.makedirs(os.path.join(place, "dovradata", "logs"))
                    with open(os.path.join(place, "dovradata", "config.txt"), "w") as f:
                        f.write(PLAIN_CONFIG)
                result = site.run(query="a=1", argv0=argv0)
                self.assertAnswer(result, error_page(REQUIRED_MESSAGE))
                # The debug log stays off: nothing is added beside the program.
                self.assertEqual(sorted(os.listdir(site.dir)), ["dovra", "dovradata"])
                self.assertEqual(sorted(os.listdir(os.path.join(site.dir, "dovradata"))),
                                 ["config.txt", "logs"])

    def test_directory_with_a_blank(self):
        site = Site(self, config=config_text({"LOG": "blank &a;"}),
                    program_dir=lambda root: os.path.join(root, "cgi bin"))
        result = site.run(query="a=1")
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) blank 1")


def directory_of_length(length):
    """A program directory whose path, with its final separator, has length characters."""
    def make(root):
        path = root
        while len(path) + 1 < length:
            room = length - 1 - len(path) - 1
            path = os.path.join(path, "d" * min(room, 200))
        assert len(path) + 1 == length, path
        return path
    return make


# Windows' file calls that take ANSI paths stop at MAX_PATH (260 characters).
BEYOND_MAX_PATH = "the paths tested are longer than Windows' MAX_PATH"


class ConfigurationPathTest(DovraTestCase):
    def test_missing_file_serves_one_empty_entry(self):
        site = Site(self)  # no config.txt
        # Config=2 selects nothing that exists; REQUIRED is not there to refuse.
        result = site.run(query="Config=2&name=Ann", remote_addr=None)
        self.assertAnswer(result, error_page(UNSENT_MESSAGE))
        self.assertLogLine(site, result, b"0.0.0.0", b"(1) -> []")

    @posix_only(BEYOND_MAX_PATH)
    def test_directory_too_long_for_the_path_loads_no_file(self):
        # "dovradata\config.txt" has 20 characters; the path holds 319.
        config = config_text({"REQUIRED": "needed"})
        for length, answer in ((299, REQUIRED_MESSAGE), (300, UNSENT_MESSAGE)):
            with self.subTest(length=length):
                site = Site(self, config=config, program_dir=directory_of_length(length))
                # Nor is a file of that name under the working directory read.
                os.makedirs(os.path.join(site.elsewhere, "dovradata"))
                with open(os.path.join(site.elsewhere, "dovradata", "config.txt"), "w") as f:
                    f.write(config)
                result = site.run(query="a=1")
                self.assertAnswer(result, error_page(answer))
                if answer == UNSENT_MESSAGE:
                    self.assertLogLine(site, result, b"192.0.2.7", b"(1) -> []")

    @posix_only(BEYOND_MAX_PATH)
    def test_log_path_too_long_is_not_written(self):
        # The log path, "dovradata\logs\" and "MMDDYYYY.log" fill 512 bytes with its NUL.
        for length, logged in ((484, True), (485, False)):
            with self.subTest(length=length):
                site = Site(self, program_dir=directory_of_length(length))
                result = site.run(query="a=1")
                self.assertAnswer(result, error_page(UNSENT_MESSAGE) + (b"" if logged else
                                                                        LOG_FAILED))
                if logged:
                    self.assertLogLine(site, result, b"192.0.2.7", b"(1) -> []")
                else:
                    self.assertNoLog(site)


if __name__ == "__main__":
    main()
