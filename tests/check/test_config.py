"""check-config, config-walk, entries, value-checks - dovra-check on a
config.txt: the entries as loaded, and one finding per rule."""

import grp
import os
import pwd
import subprocess
import sys
import time
import unittest

import checker_cases
from checker_cases import DEMO, ON_WINE, TIMEOUT, CheckerTestCase, Run, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from dovra_harness import log_file_name  # noqa: E402

BASE = "SERVER: 127.0.0.1\nFROM: a@b.cc\nTO: c@d.ee\n"  # lines 1 to 3, no finding
LONG_NOTE = "# " + "x" * 330
LONG_NAME = "n" * 85

# (name, file, the lines about config.txt and the closing line, exit status)
CASES = [
    ("clean", BASE, ["no findings"], 0),
    ("no final line end", BASE + "REQUIRED: phone,when",
     ["config.txt:4: error: no line end at the end of the file: the program never reads a "
      "file's last byte, so this line loses its last character 'n'",
      "1 error, 0 warnings"], 1),
    ("long line", BASE + LONG_NOTE + "\nSUBJECT: hi\nLOG: x\n",
     ["config.txt:4: error: a line of 332 characters: lines hold at most 319, so the reading "
      "ends here and lines 4 to 6 are never read",
      "1 error, 0 warnings"], 1),
    ("long last line", BASE + LONG_NOTE + "\n",
     ["config.txt:4: error: a line of 332 characters: lines hold at most 319, so the reading "
      "ends here and this line is never read",
      "1 error, 0 warnings"], 1),
    ("byte order mark", "\xef\xbb\xbf" + BASE,
     ["config.txt:1: warning: a UTF-8 byte order mark begins the file; Dovra passes over it, "
      "but other programs may take it for a part of the first key: save the file without it",
      "0 errors, 1 warning"], 1),
    ("blank before the colon", BASE + "TO : x@y.zz\n",
     ['config.txt:4: warning: unknown key "TO " is ignored; did you mean TO?',
      "0 errors, 1 warning"], 1),
    ("TO of 33 addresses", BASE + "TO: " + ", ".join("r%d@x.y" % n for n in range(1, 34)) + "\n",
     ["config.txt:4: error: TO names 33 addresses, but Dovra sends to at most 32: with more, it "
      "sends the message to nobody and tells the visitor that it could not be sent",
      "1 error, 0 warnings"], 1),
    ("TO of 32 addresses",
     BASE + "TO: Sales <s@x.y>, " + ", ".join("r%d@x.y" % n for n in range(1, 32)) + "\n",
     ["no findings"], 0),
    ("misspelt key", BASE + "SUBJCT: hi\n",
     ['config.txt:4: warning: unknown key "SUBJCT" is ignored; did you mean SUBJECT?',
      "0 errors, 1 warning"], 1),
    ("key without colon", BASE + "Required name,email\n",
     ["config.txt:4: warning: no ':' after Required, so the line is ignored",
      "0 errors, 1 warning"], 1),
    ("notes and keys in any case", "# SUBJCT: a note\n#TO : another\nThis is no key\n"
     "server: 127.0.0.1\nfrom: a@b.cc\nTo: c@d.ee\nRequired: name\n", ["no findings"], 0),
    ("CONFIG above the count", BASE + "CONFIG: 2\nSUBJECT: second\n",
     ["config.txt:4: error: CONFIG 2 is ignored: there is only 1 configuration here "
      "(CONFIGCOUNT must come first); the lines after it go on filling configuration 1",
      "1 error, 0 warnings"], 1),
    ("CONFIG 0", BASE + "CONFIG: 0\n",
     ['config.txt:4: error: CONFIG "0" is ignored: configurations are numbered from 1; the '
      "lines after it go on filling configuration 1",
      "1 error, 0 warnings"], 1),
    ("CONFIGCOUNT drops the current entry",
     "CONFIGCOUNT: 3\n" + BASE + "CONFIG: 2\n" + BASE + "CONFIG: 3\n" + BASE +
     "CONFIGCOUNT: 2\nSUBJECT: lost\n",
     ["config.txt:13: error: CONFIGCOUNT 2 drops configuration 3 and all set in it; the lines "
      "after it go nowhere until a valid CONFIG line",
      "1 error, 0 warnings"], 1),
    ("CONFIGCOUNT drops several", "CONFIGCOUNT: 3\n" + BASE + "CONFIGCOUNT: 1\n",
     ["config.txt:5: error: CONFIGCOUNT 1 drops configurations 2 to 3 and all set in them",
      "1 error, 0 warnings"], 1),
    ("CONFIGCOUNT of no number", BASE + "CONFIGCOUNT: none\n",
     ['config.txt:4: warning: CONFIGCOUNT "none" is ignored: it is no number above 0',
      "0 errors, 1 warning"], 1),
    ("BODY without its end", BASE + "BODY\nHello\n",
     ['config.txt:4: error: BODY without a ":BODY" after it: the BODY line is ignored, and the '
      "lines after it are read as settings",
      "1 error, 0 warnings"], 1),
    ("marker inside a line", BASE + "BODY\nHello\nsee:body for more\n:BODY\n",
     ['config.txt:6: warning: ":BODY" inside a text line ends the BODY here, in the middle of '
      "the line, and the rest of the line is dropped",
      "0 errors, 1 warning"], 1),
    ("blank in a REQUIRED name", BASE + "REQUIRED: phone, when\nREQUIRED: name ,x\n",
     ['config.txt:4: error: REQUIRED name " when" begins with a blank and never matches a '
      "field without it",
      'config.txt:5: error: REQUIRED name "name " ends with a blank and never matches a field '
      "without it",
      "2 errors, 0 warnings"], 1),
    ("empty REQUIRED name", BASE + "REQUIRED: a,,b\nREQUIRED: c,\n",
     ["config.txt:4: error: REQUIRED holds an empty name (two commas side by side, a comma at "
      "an end, or no names at all), which only a field without a name can fill",
      "config.txt:5: error: REQUIRED holds an empty name (two commas side by side, a comma at "
      "an end, or no names at all), which only a field without a name can fill",
      "2 errors, 0 warnings"], 1),
    ("entry without SERVER, FROM and TO", "CONFIGCOUNT: 2\nCONFIG: 1\n" + BASE +
     "CONFIG: 2\nSUBJECT: empty\n",
     ["config.txt:6: error: configuration 2 has no SERVER",
      "config.txt:6: error: configuration 2 has no FROM",
      "config.txt:6: error: configuration 2 has no TO",
      "3 errors, 0 warnings"], 1),
    ("empty file", "",
     ["config.txt: error: configuration 1 has no SERVER",
      "config.txt: error: configuration 1 has no FROM",
      "config.txt: error: configuration 1 has no TO",
      "3 errors, 0 warnings"], 1),
    ("SERVER with a port", "SERVER: 127.0.0.1:587\nFROM: a@b.cc\nTO: c@d.ee\n",
     ['config.txt:1: error: SERVER "127.0.0.1:587" names a port, but Dovra looks up the whole '
      "text as a host name; give the port with PORT (without it: 25, or 587 with TLS: starttls "
      "and 465 with TLS: implicit)",
      "1 error, 0 warnings"], 1),
    ("SERVER that does not resolve", "FROM: a@b.cc\nSERVER: mail.invalid\nTO: c@d.ee\n",
     ['config.txt:2: warning: SERVER "mail.invalid" does not resolve: no address was found for '
      "it, so no mail can be sent",
      "0 errors, 1 warning"], 1),
    ("SERVER from a field", "SERVER: &host;\nFROM: a@b.cc\nTO: c@d.ee\n", ["no findings"], 0),
    ("default log text cut", "SERVER: 127.0.0.1\nFROM: " + "f" * 150 + "\nTO: " + "t" * 150 +
     "\nSUBJECT: " + "s" * 30 + "\n",
     ["config.txt: warning: configuration 1 has no LOG, and its log text FROM->TO [SUBJECT] of "
      "335 characters is cut at 319",
      "0 errors, 1 warning"], 1),
    ("placeholder name too long", BASE + "SUBJECT: Hi &" + LONG_NAME + ";\n"
     "BODY\nfine &name;\nhere &" + LONG_NAME + ";\n:BODY\n",
     ['config.txt:4: warning: "&' + "n" * 24 + '...;" is no placeholder: its name has 85 '
      "characters, and names of more than 79 stay as written",
      'config.txt:7: warning: "&' + "n" * 24 + '...;" is no placeholder: its name has 85 '
      "characters, and names of more than 79 stay as written",
      "0 errors, 2 warnings"], 1),
    ("placeholder name of 79", BASE + "SUBJECT: &" + "n" * 79 + ";\n", ["no findings"], 0),
    ("HONEYPOT also REQUIRED", BASE + "HONEYPOT: url\nREQUIRED: name\nHONEYPOT: Website\n"
     "REQUIRED: phone,WEBSITE\n",
     ['config.txt:6: error: HONEYPOT "Website" of configuration 1 is also REQUIRED: people '
      'leave the trap field empty, so every visitor is refused with "All required fields must '
      'be filled in!", while robots that fill it in are answered as if their message was sent; '
      "take it out of REQUIRED",
      "1 error, 0 warnings"], 1),
    ("guards that the program passes over", BASE + "CAPTCHA: turnstil\nCAPTCHASCORE: 0.55555\n"
     "RATELIMIT: 5 per 10\nRATELIMIT: 1001/10\nRATELIMIT: 5/10\nCAPTCHASCORE: 0.5\n",
     ['config.txt:4: error: CAPTCHA "turnstil" names no provider that Dovra knows (turnstile, '
      "hcaptcha or recaptcha), so it checks nothing",
      'config.txt:5: error: CAPTCHASCORE "0.55555" is no score from 0 to 1 such as 0.5, so any '
      "score passes",
      'config.txt:6: error: RATELIMIT "5 per 10" is no N/MINUTES such as 5/10 (N from 1 to '
      "1000, MINUTES from 1 to 10080, digits only), so it limits nothing",
      'config.txt:7: error: RATELIMIT "1001/10" is no N/MINUTES such as 5/10 (N from 1 to '
      "1000, MINUTES from 1 to 10080, digits only), so it limits nothing",
      "4 errors, 0 warnings"], 1),
    ("CAPTCHA without its secret", BASE + "CAPTCHA: hCaptcha\n",
     ["config.txt: error: configuration 1 has CAPTCHA but no CAPTCHASECRET, so the provider "
      "confirms no token and every form is refused",
      "1 error, 0 warnings"], 1),
    ("ORIGINS items that match no browser's origin", BASE + "ORIGINS: https://www.example.com "
     "https://example.com/ www.example.com,http://127.0.0.1:8081 null\n",
     ['config.txt:4: warning: ORIGINS item "https://example.com/" is no origin such as '
      "https://www.example.com (scheme, host and any port, nothing after them), so no "
      "browser's request matches it",
      'config.txt:4: warning: ORIGINS item "www.example.com" is no origin such as '
      "https://www.example.com (scheme, host and any port, nothing after them), so no "
      "browser's request matches it",
      'config.txt:4: warning: ORIGINS item "null" lets every page whose origin its browser '
      "hides post to the form: a sandboxed frame, a file opened from a disk, a page of any "
      "site that asks for it; name the sites instead",
      "0 errors, 3 warnings"], 1),
    ("guards in order", BASE + "CAPTCHA: recaptcha\nCAPTCHA:\nCAPTCHASCORE: 1\n"
     "RATELIMIT: 1000/10080\nORIGINS: https://a.example, https://b.example:8443\n",
     ["no findings"], 0),
    ("HONEYPOT beside REQUIRED names", BASE + "HONEYPOT: website\nREQUIRED: websites,web,"
     "website2\nHONEYPOT: url\nREQUIRED: website\n", ["no findings"], 0),
    ("known key without its colon empties it", BASE + "TO\nLOG: x\nlog\n",
     ["config.txt:4: warning: no ':' after TO, so the line empties TO of configuration 1",
      "config.txt:6: warning: no ':' after log, so the line empties LOG of configuration 1",
      "config.txt: error: configuration 1 has no TO",
      "1 error, 2 warnings"], 1),
    ("counts beyond a hundred thousand, as the loader takes them",
     "CONFIGCOUNT: 100001\nCONFIG: 100001\nSUBJECT: x\nCONFIGCOUNT: 1\n" + BASE,
     ["config.txt:4: error: CONFIGCOUNT 1 drops configurations 2 to 100001 and all set in them; "
      "the lines after it go nowhere until a valid CONFIG line",
      "config.txt: error: configuration 1 has no SERVER",
      "config.txt: error: configuration 1 has no FROM",
      "config.txt: error: configuration 1 has no TO",
      "4 errors, 0 warnings"], 1),
    ("CR LF line ends", BASE.replace("\n", "\r\n"),
     ["config.txt: note: the lines end in CR LF, as Windows writes them: that is fine",
      "no findings"], 0),
]


def replace_advice(name, quote=""):
    """The lines before the closing one: how to replace the file while requests read it."""
    new, old = quote + name + ".new" + quote, quote + name + quote
    return ["to change %s while the site runs, write the new copy beside it and rename it over "
            "the old one, in its folder:" % name,
            "  Linux:   mv %s %s" % (new, old),
            "  Windows: move /y %s %s" % (new, old)]


class FindingsTest(CheckerTestCase):
    def test_one_finding_per_rule(self):
        for name, text, lines, status in CASES:
            with self.subTest(case=name):
                directory = self.directory()
                self.write(directory, "config.txt", text)
                run = self.check("config.txt", cwd=directory)
                self.assertEqual(self.findings(run, "config.txt"), lines, run.stdout)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stderr, "")

    def test_lines_are_counted_through_bodies_and_blank_lines(self):
        text = ("CONFIGCOUNT: 2\r\n\r\n  CONFIG: 1\r\n" + BASE.replace("\n", "\r\n") +
                "BODY\r\none\r\n\r\ntwo\r\n:BODY\r\n\r\nCONFIG: 3\r\n")
        directory = self.directory()
        self.write(directory, "config.txt", text)
        run = self.check("config.txt", cwd=directory)
        self.assertIn("config.txt:13: error: CONFIG 3 is ignored: there are only 2 "
                      "configurations here (CONFIGCOUNT must come first); the lines after it go "
                      "on filling configuration 1", run.lines)


SUBMITS = BASE + "PORT: 587\nTLS: StartTLS\nUSER: site@b.cc\nPASSWORD: p&ss; word\n"
USER_WITHOUT_TLS = ("config.txt: error: configuration 1 has USER but no TLS: the login is never "
                    "sent in the clear, so the program sends no mail through it; add TLS: "
                    "starttls (port 587) or TLS: implicit (port 465)")

# The keys of a submission to a provider; the file is readable by its owner and group only.
SUBMISSION_CASES = [
    ("a whole submission", SUBMITS, ["no findings"], 0),
    ("implicit TLS on 465", BASE + "PORT: 465\nTLS: implicit\nUSER: u\nPASSWORD: p\n",
     ["no findings"], 0),
    ("TLS without a login", BASE + "TLS: starttls\n", ["no findings"], 0),
    ("PORT out of range", BASE + "PORT: 65536\nPORT: 0\nPORT: 25 \n",
     ['config.txt:4: error: PORT "65536" is no number from 1 to 65535, so the program sends no '
      "mail through this configuration",
      'config.txt:5: error: PORT "0" is no number from 1 to 65535, so the program sends no mail '
      "through this configuration",
      "2 errors, 0 warnings"], 1),
    ("PORT not a number", BASE + "PORT: smtp\n",
     ['config.txt:4: error: PORT "smtp" is no number from 1 to 65535, so the program sends no '
      "mail through this configuration",
      "1 error, 0 warnings"], 1),
    ("unknown TLS value", BASE + "TLS: ssl\n",
     ['config.txt:4: error: TLS "ssl" is neither starttls (port 587) nor implicit (port 465), '
      "so the program sends no mail through this configuration",
      "1 error, 0 warnings"], 1),
    ("USER without TLS", BASE + "USER: u\nPASSWORD: p\n",
     [USER_WITHOUT_TLS, "1 error, 0 warnings"], 1),
    ("USER without TLS or PASSWORD", BASE + "USER: u\n",
     [USER_WITHOUT_TLS,
      "config.txt: error: configuration 1 has USER without PASSWORD, so the program sends no "
      "mail through it",
      "2 errors, 0 warnings"], 1),
    ("PASSWORD without USER", BASE + "TLS: implicit\nPASSWORD: p\n",
     ["config.txt: error: configuration 1 has PASSWORD without USER, so the program sends no "
      "mail through it",
      "1 error, 0 warnings"], 1),
    ("implicit TLS without PORT, which is 465 then", BASE + "TLS: implicit\nUSER: u\nPASSWORD: p\n",
     ["no findings"], 0),
    ("STARTTLS on another port", BASE + "PORT: 2525\nTLS: starttls\n", ["no findings"], 0),
    ("STARTTLS on 465", BASE + "PORT: 465\nTLS: STARTTLS\n",
     ["config.txt: error: configuration 1 has TLS: STARTTLS on port 465, where servers speak TLS "
      "from the first byte, so the program sends no mail through it; use TLS: implicit there, or "
      "port 587 for TLS: starttls",
      "1 error, 0 warnings"], 1),
    ("no TLS on 465", BASE + "PORT: 465\n",
     ["config.txt: error: configuration 1 has no TLS on port 465, where servers speak TLS from "
      "the first byte, so the program sends no mail through it; add TLS: implicit",
      "1 error, 0 warnings"], 1),
    ("implicit TLS on 587 and on 25", "CONFIGCOUNT: 2\nCONFIG: 1\n" + BASE +
     "PORT: 587\nTLS: implicit\nCONFIG: 2\n" + BASE + "PORT: 25\nTLS: Implicit\n",
     ["config.txt:2: error: configuration 1 has TLS: implicit on port 587, where servers begin "
      "in the clear, so the program sends no mail through it; use TLS: starttls there, or port "
      "465 for TLS: implicit",
      "config.txt:8: error: configuration 2 has TLS: Implicit on port 25, where servers begin in "
      "the clear, so the program sends no mail through it; use TLS: starttls there, or port 465 "
      "for TLS: implicit",
      "2 errors, 0 warnings"], 1),
    ("a login to a SERVER from the form", "CONFIGCOUNT: 2\nCONFIG: 1\n" +
     SUBMITS.replace("127.0.0.1", "&relay;") + "CONFIG: 2\n" +
     SUBMITS.replace("127.0.0.1", "mail.&dom;"),
     ["config.txt:2: error: configuration 1 has USER and a SERVER \"&relay;\" that takes a form "
      "field: a visitor could send the login to a server of their own, so the program sends no "
      "mail through it; write the server's name in SERVER",
      "config.txt:10: error: configuration 2 has USER and a SERVER \"mail.&dom;\" that takes a "
      "form field: a visitor could send the login to a server of their own, so the program sends "
      "no mail through it; write the server's name in SERVER",
      "2 errors, 0 warnings"], 1),
    ("a SERVER from the form without a login", BASE.replace("127.0.0.1", "&relay;") +
     "TLS: starttls\n", ["no findings"], 0),
    ("in the configuration it belongs to", "CONFIGCOUNT: 2\nCONFIG: 1\n" + SUBMITS +
     "CONFIG: 2\n" + BASE + "USER: u\nPASSWORD: p\n",
     ["config.txt:10: error: configuration 2 has USER but no TLS: the login is never sent in the "
      "clear, so the program sends no mail through it; add TLS: starttls (port 587) or TLS: "
      "implicit (port 465)",
      "1 error, 0 warnings"], 1),
]


class SubmissionFindingsTest(CheckerTestCase):
    def check_file(self, text, mode=0o640):
        directory = self.directory()
        os.chmod(self.write(directory, "config.txt", text), mode)
        return self.check("config.txt", cwd=directory)

    def test_one_finding_per_rule(self):
        for name, text, lines, status in SUBMISSION_CASES:
            with self.subTest(case=name):
                run = self.check_file(text)
                self.assertEqual(self.findings(run, "config.txt"), lines, run.stdout)
                self.assertEqual(run.status, status)

    @unittest.skipIf(ON_WINE, "Windows has access control lists, not rights for all others")
    def test_password_that_everyone_can_read(self):
        warning = ("config.txt: warning: the file holds a PASSWORD and every user of this "
                   "machine can read it; let only its owner and the web server's group read it "
                   "(chmod 640)")
        secret = warning.replace("a PASSWORD", "a CAPTCHASECRET")
        cases = [(0o644, SUBMITS, [warning, "0 errors, 1 warning"]),
                 (0o644, BASE + "CAPTCHA: turnstile\nCAPTCHASECRET: 0x4AAA\n",
                  [secret, "0 errors, 1 warning"]),
                 (0o604, SUBMITS, [warning, "0 errors, 1 warning"]),
                 (0o660, SUBMITS, ["no findings"]),
                 (0o644, BASE + "TLS: starttls\n", ["no findings"])]
        for mode, text, lines in cases:
            with self.subTest(mode=oct(mode), text=text):
                self.assertEqual(self.findings(self.check_file(text, mode), "config.txt"), lines)

    def test_password_never_shown(self):
        run = self.check_file(SUBMITS)
        self.assertIn("  PORT      587", run.lines)
        self.assertIn("  TLS       StartTLS", run.lines)
        self.assertIn("  USER      site@b.cc", run.lines)
        self.assertIn("  PASSWORD  (hidden)", run.lines)
        self.assertNotIn("p&ss", run.stdout)
        self.assertIn("  uses      no placeholders", run.lines)

    def test_no_finding_shows_a_piece_of_the_password(self):
        secret = "&" + "s" * 90 + ";"
        run = self.check_file(SUBMITS.replace("p&ss; word", secret))
        self.assertEqual(self.findings(run, "config.txt"), ["no findings"])
        self.assertNotIn("sss", run.stdout)


class EntriesTest(CheckerTestCase):
    def test_entries_as_loaded(self):
        directory = self.directory()
        self.write(directory, "dovradata/config.txt",
                   "CONFIGCOUNT: 2\nCONFIG: 2\nSERVER: 127.0.0.1\nFROM: Shop <shop@b.cc>\n"
                   "TO: &to;\nSUBJECT: Order from &name;\nREQUIRED: name, when\n"
                   "CHARSET: utf-8\nHONEYPOT: website\nREPLYTO: &name; <&Email;>\n"
                   "BODY\nName: &name;\n\nWhen: &when;\nthree\nfour\nfive\n:BODY\n")
        run = self.check(directory, cwd=directory)
        self.assertEqual(run.lines, [
            directory + "/dovradata/config.txt: 2 configurations",
            "",
            "configuration 1",
            "  SERVER    (none)",
            "  FROM      (none)",
            "  TO        (none)",
            "  SUBJECT   (none)",
            "  SUCCESS   (none)",
            "  LOG       (none)",
            "  REPLYTO   (none)",
            "  HONEYPOT  (none)",
            "  CHARSET   (none)",
            "  ATTACH    (none)",
            "  REQUIRED  (none)",
            "  BODY      (none: the mail lists every field)",
            "  uses      no placeholders",
            "",
            "configuration 2",
            "  SERVER    127.0.0.1",
            "  FROM      Shop <shop@b.cc>",
            "  TO        &to;",
            "  SUBJECT   Order from &name;",
            "  SUCCESS   (none)",
            "  LOG       (none)",
            "  REPLYTO   &name; <&Email;>",
            "  HONEYPOT  website",
            "  CHARSET   utf-8",
            "  ATTACH    (none)",
            '  REQUIRED  "name" " when"',
            "  BODY      | Name: &name;",
            "            |",
            "            | When: &when;",
            "            | three",
            "              (2 more lines)",
            "  uses      TO: &to;",
            "            SUBJECT: &name;",
            "            REPLYTO: &name; &Email;",
            "            BODY: &name; &when;",
            "",
            directory + "/dovradata/config.txt:5: warning: TO \"&to;\" takes an address from "
            "the form field \"to\": any visitor can put any address there, which makes Dovra an "
            "open relay for mail to anyone in anyone's name; write a fixed address, and take the "
            "visitor's into REPLYTO",
            directory + "/dovradata/config.txt:7: error: REQUIRED name \" when\" begins with a "
            "blank and never matches a field without it",
            directory + "/dovradata/config.txt: error: configuration 1 has no SERVER",
            directory + "/dovradata/config.txt: error: configuration 1 has no FROM",
            directory + "/dovradata/config.txt: error: configuration 1 has no TO",
        ] + replace_advice("config.txt") + [
            "4 errors, 1 warning",
        ])
        self.assertEqual(run.status, 1)

    def test_uses_names_only_the_texts_that_the_program_fills_in(self):
        # SUCCESS, HONEYPOT, CHARSET and ATTACH are used as written, as the submission keys are.
        directory = self.directory()
        self.write(directory, "config.txt",
                   BASE + "SUBJECT: From &name;\nSUCCESS: /t.html?&x;\nHONEYPOT: &trap;\n"
                   "CHARSET: &cs;\nATTACH: &kb;\n")
        lines = self.check("config.txt", cwd=directory).lines
        uses = lines.index("  uses      SUBJECT: &name;")
        self.assertEqual(lines[uses + 1], "")

    def test_the_demo_file_gives_no_finding(self):
        run = self.check(os.path.join(DEMO, "dovradata", "config.txt"))
        self.assertEqual(run.lines[0], os.path.join(DEMO, "dovradata", "config.txt") +
                         ": 2 configurations")
        self.assertEqual(self.findings(run, os.path.join(DEMO, "dovradata", "config.txt")),
                         ["no findings"])
        self.assertEqual(run.status, 0)

    def test_the_default_is_dovradata_of_the_current_directory(self):
        run = self.check(cwd=DEMO)
        self.assertEqual(run.lines[0], "dovradata/config.txt: 2 configurations")
        self.assertEqual(run.status, 0)

    def test_a_byte_order_mark_is_passed_over(self):
        directory = self.directory()
        self.write(directory, "config.txt", "\xef\xbb\xbfSUBJECT: first line\n" + BASE)
        run = self.check("config.txt", cwd=directory)
        self.assertIn("  SUBJECT   first line", run.lines)


class ReplaceAdviceTest(CheckerTestCase):
    def test_the_check_of_a_file_ends_with_the_commands_that_replace_it(self):
        cases = [
            # the file's name, what is given, what the lines call it, their quote
            ("config.txt", "config.txt", "config.txt", ""),
            ("cgi-bin/dovradata/config.txt", "cgi-bin", "config.txt", ""),
            ("site config.txt", "site config.txt", "site config.txt", '"'),
            # the new copy, checked before it goes live, names the same commands
            ("config.txt.new", "config.txt.new", "config.txt", ""),
        ]
        for written, given, name, quote in cases:
            for text, closing in [(BASE, "no findings"), ("", "3 errors, 0 warnings")]:
                with self.subTest(given=given, closing=closing):
                    directory = self.directory()
                    self.write(directory, written, text)
                    run = self.check(given, cwd=directory)
                    self.assertEqual(run.lines[-4:], replace_advice(name, quote) + [closing])


RELAY = ("takes an address from the form field \"%s\": any visitor can put any address there, "
         "which makes Dovra an open relay for mail to anyone in anyone's name; write a fixed "
         "address, and take the visitor's into REPLYTO")

# (TO or FROM value, the field named in the finding, or None when the address is fixed)
ADDRESS_SOURCES = [
    ("&Email;", "Email"),
    ("Visitor <&Email;>", "Email"),
    ("&name; <&Email;>", "Email"),
    ("a@b.cc, &copy;", "copy"),
    ("&name; <c@d.ee>", None),
    ("\"&name;\" <c@d.ee>, Desk <e@f.gg>", None),
    ("c@d.ee", None),
    ("&Email <c@d.ee>", None),
]


# CHARSET values that the program uses (the loader drops blanks at a line's end; an empty
# value is no CHARSET), and those it passes over; the checker asks the program's own rule.
USABLE_CHARSETS = ["utf-8", "UTF-8", "utf-8 ", "iso-8859-1", "windows-1252", "x_y.z+1", "a",
                   "x" * 40, ""]
UNUSABLE_CHARSETS = ["utf 8", "utf-8;", '"utf-8"', "utf/8", "a=b", "(x)", "a,b",
                     "a\tb", "\xc3\xa9", "a@b", "[x]", "a?", "a:b", "a\\b", "x" * 41]


class KeyValueTest(CheckerTestCase):
    def test_a_charset_that_the_program_passes_over(self):
        for charset in USABLE_CHARSETS + UNUSABLE_CHARSETS:
            with self.subTest(charset=charset):
                directory = self.directory()
                self.write(directory, "config.txt", BASE + "CHARSET: " + charset + "\n")
                run = self.check("config.txt", cwd=directory)
                if charset in USABLE_CHARSETS:
                    self.assertEqual(self.findings(run, "config.txt"), ["no findings"])
                    self.assertEqual(run.status, 0)
                    continue
                self.assertEqual(self.findings(run, "config.txt"), [
                    'config.txt:4: error: CHARSET "%s" is no charset name (at most 40 letters, '
                    "digits and signs such as - _ . without blanks), so Dovra passes over it and "
                    "sends the mail as without CHARSET" % charset,
                    "1 error, 0 warnings"])
                self.assertEqual(run.status, 1)


    def test_an_attach_that_the_program_passes_over(self):
        # The loader drops blanks at a line's start and end; an empty value is no ATTACH.
        for value, usable in (("1", True), ("2048", True), ("10240", True), (" 64 ", True),
                              ("", True), ("0", False), ("10241", False), ("2 MB", False),
                              ("2048k", False), ("-1", False), ("+5", False), ("1.5", False),
                              ("99999999999", False)):
            with self.subTest(value=value):
                directory = self.directory()
                self.write(directory, "config.txt", BASE + "ATTACH: " + value + "\n")
                run = self.check("config.txt", cwd=directory)
                if usable:
                    self.assertEqual(self.findings(run, "config.txt"), ["no findings"])
                    continue
                self.assertEqual(self.findings(run, "config.txt"), [
                    'config.txt:4: error: ATTACH "%s" is no size in KB from 1 to 10240 (digits '
                    "only), so Dovra passes over it and attaches no file" % value,
                    "1 error, 0 warnings"])


class AddressSourceTest(CheckerTestCase):
    def test_a_to_or_from_taken_from_a_form_field(self):
        for key in ("TO", "FROM"):
            for value, field in ADDRESS_SOURCES:
                with self.subTest(key=key, value=value):
                    directory = self.directory()
                    self.write(directory, "config.txt", BASE + key + ": " + value + "\n")
                    run = self.check("config.txt", cwd=directory)
                    if field is None:
                        self.assertEqual(self.findings(run, "config.txt"), ["no findings"])
                        continue
                    self.assertEqual(self.findings(run, "config.txt"), [
                        'config.txt:4: warning: %s "%s" ' % (key, value) + RELAY % field,
                        "0 errors, 1 warning"])
                    self.assertEqual(run.status, 1)


@unittest.skipIf(ON_WINE, "Windows keeps the rights in access lists, which the checker does "
                          "not read")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "needs root, to give the files to another user")
class AccessTest(CheckerTestCase):
    """The rights of the web server's user on config.txt, logs/ and the day's log."""

    CONFIG = "cgi-bin/dovradata/config.txt"
    LOGS = "cgi-bin/dovradata/logs"

    def site(self, layout):
        """A site laid out by (path, owner, group or None for the owner's, mode), parents first."""
        directory = self.directory()
        os.chmod(directory, 0o755)
        for path, owner, group, mode in layout:
            full = os.path.join(directory, path)
            if path.endswith("/"):
                os.makedirs(full, exist_ok=True)
            else:
                self.write(directory, path, BASE if path == self.CONFIG else "")
            user = pwd.getpwnam(owner)
            os.chown(full, user.pw_uid, grp.getgrnam(group).gr_gid if group else user.pw_gid)
            os.chmod(full, mode)
        return directory

    def day_logs(self, owner, mode):
        """Today's log and tomorrow's, so that a run across midnight finds its day's too."""
        now = time.time()
        return [(self.LOGS + "/" + log_file_name(time.localtime(now + day)), owner, None, mode)
                for day in (0, 86400)]

    def note(self, user, why):
        return '%s: note: the rights checked are those of user "%s", %s' % (self.CONFIG, user, why)

    def cannot_read(self, user):
        return ('%s: error: user "%s", as whom the web server runs the program, cannot read '
                "this file, so the program loads no configuration and sends no mail"
                % (self.CONFIG, user))

    def cannot_write(self, user):
        return ('%s: error: user "%s", as whom the web server runs the program, cannot write '
                "in %s/, so the program writes no log line" % (self.CONFIG, user, self.LOGS))

    def day_log_findings(self, user):
        """The finding about today's log, for the days that the run may have seen."""
        now = time.time()
        return ['%s: error: user "%s", as whom the web server runs the program, cannot write '
                "to today's log %s/%s, so the program writes no log line today; another user "
                'made it (the program run by hand, as root?): give it to "%s"'
                % (self.CONFIG, user, self.LOGS, log_file_name(time.localtime(now + day)), user)
                for day in (-60, 0)]

    def assertFindings(self, run, lines, day_log=None):
        """The lines about config.txt; day_log: the user whose finding on today's log comes last."""
        found = self.findings(run, self.CONFIG)
        if day_log is not None:
            self.assertIn(found[-2], self.day_log_findings(day_log), run.stdout)
            found = found[:-2] + found[-1:]
        self.assertEqual(found, lines, run.stdout)
        self.assertEqual(run.status, 0 if lines[-1] == "no findings" else 1)

    def test_config_and_logs_against_the_web_servers_user(self):
        named = self.note("nobody", "named with --as")
        # (case, config.txt's mode, logs/ owner, logs/ mode, today's log (owner, mode) or None,
        #  the lines about config.txt but today's log, whose user's finding on it comes last)
        cases = [
            ("as installed", 0o644, "nobody", 0o750, None, [named, "no findings"], None),
            ("config.txt for root alone", 0o600, "nobody", 0o750, None,
             [named, self.cannot_read("nobody"), "1 error, 0 warnings"], None),
            ("logs/ of root", 0o644, "root", 0o755, None,
             [named, self.cannot_write("nobody"), "1 error, 0 warnings"], None),
            ("logs/ that nobody may not enter", 0o644, "nobody", 0o650, None,
             [named, self.cannot_write("nobody"), "1 error, 0 warnings"], None),
            ("today's log written by nobody", 0o644, "nobody", 0o750, ("nobody", 0o640),
             [named, "no findings"], None),
            ("today's log left by a run as root", 0o644, "nobody", 0o750, ("root", 0o644),
             [named, "1 error, 0 warnings"], "nobody"),
        ]
        for name, config_mode, logs_owner, logs_mode, day_log, lines, day_user in cases:
            with self.subTest(case=name):
                layout = [("cgi-bin/", "root", "root", 0o755),
                          ("cgi-bin/dovradata/", "root", "root", 0o755),
                          (self.CONFIG, "root", "root", config_mode),
                          (self.LOGS + "/", logs_owner, None, logs_mode)]
                directory = self.site(layout + (self.day_logs(*day_log) if day_log else []))
                run = self.check("cgi-bin", "--as", "nobody", cwd=directory)
                self.assertFindings(run, lines, day_user)

    @unittest.skipUnless(any(user.pw_name == "www-data" for user in pwd.getpwall()),
                         "the system has no user www-data")
    def test_the_readme_layout_against_www_data(self):
        """Installed as the README says, with the program file of root: www-data's rights."""
        readme = [("cgi-bin/", "root", "root", 0o755),
                  ("cgi-bin/dovra", "root", "root", 0o755),
                  ("cgi-bin/dovradata/", "root", "root", 0o755),
                  (self.CONFIG, "root", "www-data", 0o640),
                  (self.LOGS + "/", "www-data", "www-data", 0o750)]
        default = self.note("www-data", "as whom Debian's web servers run programs (--as USER "
                                        "names another)")
        # (case, lines replaced in the README's layout, lines about config.txt, day log user)
        cases = [
            ("as the README installs it", [], [default, "no findings"], None),
            ("config.txt for root alone", [(self.CONFIG, "root", "root", 0o600)],
             [default, self.cannot_read("www-data"), "1 error, 0 warnings"], None),
            ("logs/ of root", [(self.LOGS + "/", "root", "root", 0o755)],
             [default, self.cannot_write("www-data"), "1 error, 0 warnings"], None),
            ("today's log left by the program run by hand as root",
             self.day_logs("root", 0o644), [default, "1 error, 0 warnings"], "www-data"),
        ]
        for name, changes, lines, day_user in cases:
            with self.subTest(case=name):
                changed = {line[0]: line for line in changes}
                layout = [changed.pop(line[0], line) for line in readme] + list(changed.values())
                run = self.check("cgi-bin", cwd=self.site(layout))
                self.assertFindings(run, lines, day_user)

    def check_without_www_data(self, *arguments, cwd):
        """The checker on a system whose user list lacks www-data (its own mount namespace)."""
        passwd = os.path.join(self.directory(), "passwd")
        with open("/etc/passwd") as system, open(passwd, "w") as f:
            f.writelines(line for line in system if not line.startswith("www-data:"))
        os.chmod(passwd, 0o644)
        command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" /etc/passwd && exec "$@"', passwd, checker_cases.CHECKER]
        return Run(subprocess.run(command + list(arguments), cwd=cwd, capture_output=True,
                                  timeout=TIMEOUT))

    def test_the_default_user(self):
        site = [("cgi-bin/", "root", "root", 0o755),
                ("cgi-bin/dovradata/", "root", "root", 0o755),
                (self.CONFIG, "root", "root", 0o600),
                (self.LOGS + "/", "root", "root", 0o755)]
        owner = self.note("nobody", "the owner of the program file (--as USER names another)")
        nobody_cannot = [owner, self.cannot_read("nobody"), self.cannot_write("nobody"),
                         "2 errors, 0 warnings"]
        directory = self.site(site)
        self.assertFindings(self.check("cgi-bin", cwd=directory), ["no findings"])
        self.assertFindings(self.check_without_www_data("cgi-bin", cwd=directory),
                            ["no findings"])
        directory = self.site(site + [("cgi-bin/dovra", "nobody", None, 0o755)])
        self.assertFindings(self.check_without_www_data("cgi-bin", cwd=directory), nobody_cannot)
        self.assertFindings(self.check("cgi-bin", "--as", "root", cwd=directory),
                            [self.note("root", "named with --as"), "no findings"])
        self.assertFindings(self.check("cgi-bin", "--as", "no-such-user-here", cwd=directory),
                            ["no findings"])


class TroubleTest(CheckerTestCase):
    def test_help(self):
        run = self.check("--help")
        self.assertEqual(run.status, 0)
        self.assertTrue(run.stdout.startswith("usage: dovra-check"), run.stdout)
        self.assertIn("--as USER", run.stdout)
        self.assertEqual(run.stderr, "")

    def test_unreadable_file_and_wrong_arguments(self):
        directory = self.directory()
        self.write(directory, "config.txt", BASE)
        cases = [
            ("missing file", ["missing.txt"], "dovra-check: cannot read missing.txt\n"),
            ("unknown option", ["--frobnicate"], None),
            ("two paths", ["config.txt", "other.txt"], None),
            ("send without a number", ["config.txt", "--send", "x"], None),
            ("field without send", ["config.txt", "--field", "a=b"], None),
            ("send above the count", ["config.txt", "--send", "2"],
             "dovra-check: there is no configuration 2; the file has 1\n"),
            ("missing page", ["config.txt", "--form", "missing.html"],
             "dovra-check: cannot read missing.html\n"),
        ]
        for name, arguments, message in cases:
            with self.subTest(case=name):
                run = self.check(*arguments, cwd=directory)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, "")
                if message is None:
                    self.assertTrue(run.stderr.startswith("usage: dovra-check"), run.stderr)
                else:
                    self.assertEqual(run.stderr, message)

    def test_the_usage_names_an_unknown_option(self):
        directory = self.directory()
        self.write(directory, "config.txt", BASE)
        cases = [
            # the arguments, the option named after the usage (None: no option named)
            (["--frobnicate"], "--frobnicate"),
            (["config.txt", "--fro", "x"], "--fro"),
            (["-x", "config.txt"], "-x"),
            (["--send", "1", "--feild", "a=b"], "--feild"),
            (["--send"], None),
            (["--field", "ab", "--send", "1"], None),
            (["config.txt", "other.txt"], None),
        ]
        for arguments, option in cases:
            with self.subTest(arguments=arguments):
                run = self.check(*arguments, cwd=directory)
                self.assertEqual(run.status, 2)
                self.assertTrue(run.stderr.startswith("usage: dovra-check"), run.stderr)
                last = run.stderr.splitlines()[-1]
                if option is None:
                    self.assertNotIn("unknown option", run.stderr)
                else:
                    self.assertEqual(last, "dovra-check: unknown option " + option)


if __name__ == "__main__":
    main()
