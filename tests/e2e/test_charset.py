"""dovra, the whole program - a real, private Postfix delivers the program's
mail into a Maildir: a message with CHARSET decodes there to exactly the text
that was submitted, and paragraphs far longer than a line arrive whole, broken
only where the program inserted a line end and a blank.

    test_charset.py PROGRAM [unittest options]
"""

import email
import email.header
import email.policy
import unittest
import urllib.parse

import peers
import sample

PROGRAM = None

CONFIG = "\r\n".join([
    "CONFIGCOUNT: 2",
    "CONFIG: 1",
    "SERVER: 127.0.0.1",
    "FROM: Dovra Website <website@example.test>",
    "TO: Verkauf M\u00fcller <sales@example.test>",
    "SUBJECT: &subject;",
    "REPLYTO: &name; <&Email;>",
    "CHARSET: utf-8",
    "BODY",
    "&message;",
    ":BODY",
    "CONFIG: 2",
    "SERVER: 127.0.0.1",
    "FROM: website@example.test",
    "TO: support@example.test",
    "SUBJECT: Long lines",
    "BODY",
    "&message;",
    ":BODY",
    "",
]).encode("utf-8")

PARAGRAPH = ("Ein langer Absatz aus dem Textfeld, mit \u00e4\u00f6\u00fc und \u6771\u4eac, "
             "der kein Ende nimmt. ")


class CharsetDelivery(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", PROGRAM)
        cls.site.write_config(CONFIG)
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix"))

    def deliver(self, values):
        self.mail.clear_messages()
        run = self.site.run_cgi(body=urllib.parse.urlencode(values))
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.stderr, b"")
        self.assertIn(sample.page("Message sent successfully"), sample.normalised(run.text()))
        return self.mail.wait_for_messages(1)[0]

    def test_charset_message_decodes_to_the_submitted_text(self):
        message_text = "\r\n".join([
            "Gr\u00fc\u00dfe aus K\u00f6ln, \u6771\u4eac \u0438 \u041c\u043e\u0441\u043a\u0432\u0430!",
            ".", "..zwei Punkte", ".Punkt am Anfang", "a = b, 1+1=2, =3D bleibt =3D",
            "Leerzeichen am Ende   ", "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \U0001f600",
            (PARAGRAPH * 30).strip(), "Ende"])
        values = {"Config": "1", "subject": "Anfrage von J\u00f6rg \u2013 \u6771\u4eac",
                  "name": "J\u00f6rg M\u00fcller", "Email": "joerg@example.org",
                  "message": message_text}
        data = self.deliver(values)
        self.assertTrue(all(byte < 128 for byte in data), "the stored message is not 7-bit")
        message = email.message_from_bytes(data, policy=email.policy.default)
        self.assertEqual(message["Subject"], values["subject"])
        (reply_to,) = message["Reply-To"].addresses
        self.assertEqual((reply_to.display_name, reply_to.addr_spec),
                         (values["name"], values["Email"]))
        (to,) = message["To"].addresses
        self.assertEqual(to.display_name, "Verkauf M\u00fcller")
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(message.get_content_charset(), "utf-8")
        # Maildir keeps LF line ends. The configured body ends with a line end,
        # and the end of data's own line end follows it: an empty last line.
        self.assertEqual(message.get_content(), message_text.replace("\r\n", "\n") + "\n\n")

    def test_long_paragraphs_arrive_whole(self):
        lines = [PARAGRAPH * 10 + "x" * 200, ".", "..", "y" * 1200, "." + "z" * 5000,
                 (PARAGRAPH * 40).strip()]
        data = self.deliver({"Config": "2", "message": "\r\n".join(lines)})
        message = email.message_from_bytes(data, policy=email.policy.compat32)
        body = message.get_payload(decode=True).decode("utf-8")
        self.assertTrue(all(len(line.encode()) <= 998 for line in body.split("\n")))
        # The program broke each long line with a line end and one blank.
        self.assertEqual(body.replace("\n ", ""), "\n".join(lines) + "\n\n")


if __name__ == "__main__":
    peers.enter_private_network()
    PROGRAM = sample.program_argument()
    unittest.main()
