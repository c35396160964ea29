"""template - the loader passes over a UTF-8 byte order mark at the start of
config.txt.

Run as the program runs, with the scripted SMTP server, in a private network
namespace: with the mark before SERVER, the mail goes out; a mark anywhere
else is part of the line, as before.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import (SENT_MESSAGE, UNSENT_MESSAGE, DovraTestCase, Site,  # noqa: E402
                           SmtpServer, error_page, main)

BOM = b"\xef\xbb\xbf"
REST = b"FROM: a@b.cc\r\nTO: c@d.ee\r\n"


class ByteOrderMarkTest(DovraTestCase):
    def test_mark_at_the_start(self):
        cases = [
            ("mark before the first key", BOM + b"SERVER: 127.0.0.1\r\n" + REST, SENT_MESSAGE, 1),
            ("mark before a blank line", BOM + b"\r\nSERVER: 127.0.0.1\r\n" + REST, SENT_MESSAGE,
             1),
            ("mark on a later line", b"FROM: a@b.cc\r\n" + BOM + b"SERVER: 127.0.0.1\r\n" +
             b"TO: c@d.ee\r\n", UNSENT_MESSAGE, 0),
            ("mark twice", BOM + BOM + b"SERVER: 127.0.0.1\r\n" + REST, UNSENT_MESSAGE, 0),
        ]
        for name, config, message, sessions in cases:
            with self.subTest(case=name):
                site = Site(self, config=config)
                with SmtpServer(self) as server:
                    result = site.run(query="name=Ann")
                self.assertAnswer(result, error_page(message))
                self.assertEqual(len(server.sessions), sessions)


if __name__ == "__main__":
    main()
