"""check-config, config-walk, entries, value-checks - dovra-check on a
config.txt: the entries as loaded, and one finding per rule."""

import os
import pwd
import unittest

from checker_cases import DEMO, ON_WINE, CheckerTestCase, main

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
      "text as a host name; give the port with PORT (25 when there is none)",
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
        cases = [(0o644, SUBMITS, [warning, "0 errors, 1 warning"]),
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
    """The rights of the web server's user, here "nobody", on config.txt and logs/."""

    def site(self, config_mode, logs_owner, logs_mode):
        directory = self.directory()
        os.chmod(directory, 0o755)
        path = self.write(directory, "cgi-bin/dovradata/config.txt", BASE)
        os.chmod(os.path.join(directory, "cgi-bin"), 0o755)
        os.chmod(os.path.dirname(path), 0o755)
        os.chmod(path, config_mode)
        logs = os.path.join(directory, "cgi-bin", "dovradata", "logs")
        os.mkdir(logs, logs_mode)
        os.chmod(logs, logs_mode)
        nobody = pwd.getpwnam("nobody")
        if logs_owner == "nobody":
            os.chown(logs, nobody.pw_uid, nobody.pw_gid)
        return directory

    def test_config_and_logs_against_the_web_servers_user(self):
        cannot_read = ('cgi-bin/dovradata/config.txt: error: user "nobody", as whom the web '
                       "server runs the program, cannot read this file, so the program loads no "
                       "configuration and sends no mail")
        cannot_write = ('cgi-bin/dovradata/config.txt: error: user "nobody", as whom the web '
                        "server runs the program, cannot write in cgi-bin/dovradata/logs/, so "
                        "the program writes no log line")
        # (case, config.txt's mode, logs/ owner, logs/ mode, the lines about config.txt)
        cases = [
            ("as installed", 0o644, "nobody", 0o750, ["no findings"]),
            ("config.txt for root alone", 0o600, "nobody", 0o750,
             [cannot_read, "1 error, 0 warnings"]),
            ("logs/ of root", 0o644, "root", 0o755, [cannot_write, "1 error, 0 warnings"]),
            ("logs/ that nobody may not enter", 0o644, "nobody", 0o650,
             [cannot_write, "1 error, 0 warnings"]),
        ]
        for name, config_mode, logs_owner, logs_mode, lines in cases:
            with self.subTest(case=name):
                directory = self.site(config_mode, logs_owner, logs_mode)
                run = self.check("cgi-bin", "--as", "nobody", cwd=directory)
                self.assertEqual(self.findings(run, "cgi-bin/dovradata/config.txt"), lines)
                self.assertEqual(run.status, 0 if lines == ["no findings"] else 1)

    def test_the_user_is_the_program_files_owner_unless_named(self):
        directory = self.site(0o600, "root", 0o755)
        run = self.check("cgi-bin", cwd=directory)
        self.assertEqual(run.lines[-1], "no findings", "without a program file, nothing is said")
        program = self.write(directory, "cgi-bin/dovra", "")
        nobody = pwd.getpwnam("nobody")
        os.chown(program, nobody.pw_uid, nobody.pw_gid)
        run = self.check("cgi-bin", cwd=directory)
        self.assertEqual(run.lines[-1], "2 errors, 0 warnings", run.stdout)
        self.assertEqual(self.check("cgi-bin", "--as", "root", cwd=directory).lines[-1],
                         "no findings")
        self.assertEqual(self.check("cgi-bin", "--as", "no-such-user-here",
                                    cwd=directory).lines[-1], "no findings")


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
