"""dovra, the whole program - the program run as a CGI against Postfix's
smtp-sink, which refuses commands or hangs up where told: every failure must
give the page "Unable to send message", never a crash; a server that accepts
gives the redirect.

    test_smtp_sink.py PROGRAM [unittest options]
"""

import unittest

import peers
import sample

PROGRAM = None

# smtp-sink's options, and whether the message counts as sent.
CASES = [
    ("refuses MAIL", ["-f", "MAIL"], False),
    ("refuses RCPT", ["-f", "RCPT"], False),
    ("refuses DATA", ["-f", "DATA"], False),
    ("refuses the end of data", ["-f", "."], False),
    ("hangs up at HELO", ["-q", "HELO"], False),
    ("hangs up at MAIL", ["-q", "MAIL"], False),
    ("hangs up at RCPT", ["-q", "RCPT"], False),
    ("hangs up at DATA", ["-q", "DATA"], False),
    ("hangs up at the end of data", ["-q", "."], False),
    ("hangs up at QUIT", ["-q", "QUIT"], True),
    ("accepts", [], True),
]

# The commands that smtp-sink -v shows the program sending, in order.
DIALOGUE = ["HELO", "MAIL", "RCPT", "DATA", ".", "QUIT"]


# What the program says to a server that accepts everything.
WHOLE_DIALOGUE = ["HELO [127.0.0.1]", "MAIL From: <website@example.test>",
                  "RCPT TO: <sales@example.test>", "DATA", ".", "QUIT"]


def command_lines(transcript):
    """The SMTP command lines in smtp-sink's -v transcript, in order."""
    prefix = "smtp-sink: "
    lines = [line[len(prefix):] for line in transcript.splitlines() if line.startswith(prefix)]
    return [line for line in lines if line.split(" ")[0].upper() in DIALOGUE]


def commands(transcript):
    return [line.split(" ")[0].upper() for line in command_lines(transcript)]


class SmtpSinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = peers.make_work_dir(cls)
        cls.site = peers.Site(cls.work / "site", PROGRAM)
        cls.site.write_config(sample.CONFIG)

    def run_against(self, name, options):
        sink = peers.SmtpSink(self.work / name.replace(" ", "-"), options)
        peers.start(self, sink)
        run = self.site.run_cgi(body=sample.encode(sample.fields()))
        sink.stop()
        return run, sink.output()

    def test_each_refusal_and_hang_up(self):
        for name, options, sent in CASES:
            with self.subTest(name):
                lines_before = len(self.site.log_text().splitlines())
                run, transcript = self.run_against(name, options)
                # 1 on every path; a signal would show as a negative status.
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stderr, b"")
                if sent:
                    self.assertIn("Status: 302", run.text())
                    self.assertIn("Location: " + sample.SUCCESS, run.text())
                else:
                    self.assertTrue(run.text().startswith("Content-Type: text/html"), run.text())
                    self.assertIn(sample.page(sample.UNABLE_TO_SEND),
                                  sample.normalised(run.text()))
                # The log line is written before the mail is sent, whatever follows.
                self.assertEqual(len(self.site.log_text().splitlines()), lines_before + 1)
                if not options:
                    self.assertEqual(command_lines(transcript), WHOLE_DIALOGUE)
                if options and options[0] == "-f":
                    # After a refusal the program says nothing more.
                    said = commands(transcript)
                    self.assertEqual(said, DIALOGUE[:DIALOGUE.index(options[1]) + 1])

    def test_no_server_listening(self):
        run = self.site.run_cgi(body=sample.encode(sample.fields()))
        self.assertEqual(run.status, 1, run.stderr)
        self.assertIn(sample.page(sample.UNABLE_TO_SEND), sample.normalised(run.text()))


if __name__ == "__main__":
    peers.enter_private_network()
    PROGRAM = sample.program_argument()
    unittest.main()
