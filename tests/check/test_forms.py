"""form-check - dovra-check --form: a page's forms against their configuration."""

import os

from checker_cases import BOM_WARNING, DEMO, CheckerTestCase, main

CONFIG = ("CONFIGCOUNT: 2\nCONFIG: 1\nSERVER: 127.0.0.1\nFROM: a@b.cc\nTO: c@d.ee\n"
          "SUBJECT: Contact\nREQUIRED: name,Email\nBODY\n&message;\n:BODY\n"
          "CONFIG: 2\nSERVER: 127.0.0.1\nFROM: a@b.cc\nTO: c@d.ee\nREQUIRED: phone\n"
          "HONEYPOT: website\nATTACH: 512\n")
# The same, with a CAPTCHA in configuration 1.
CAPTCHA_CONFIG = CONFIG.replace("SUBJECT: Contact\n", "SUBJECT: Contact\nCAPTCHA: Turnstile\n"
                                "CAPTCHASECRET: 0x4AAA\n")
TURNSTILE = '<script src="https://challenges.cloudflare.com/turnstile/v0/api.js" async defer>'


FIELDS = ['<input type="hidden" name="Config" value="1">',
          '<input name="name">',
          '<input type="email" name="Email">',
          '<textarea name="message"></textarea>',
          '<button type="submit">Send</button>']
FORM = '<form method="post" action="/cgi-bin/dovra">'
USES_1 = 'page.html:2: note: this form uses configuration 1: its Config field is "1"'
USES_2 = 'page.html:2: note: this form uses configuration 2: its Config field is "2"'


def page(form=FORM, fields=FIELDS, before=()):
    return "\n".join(["<!DOCTYPE html>"] + list(before) + [form] + list(fields) + ["</form>", ""])


def replaced(index, *lines):
    return FIELDS[:index] + list(lines) + FIELDS[index + 1:]


CONFIG_2 = replaced(0, '<input type="hidden" name="Config" value="2">')

# (name, page, the lines about page.html and the closing line, exit status)
CASES = [
    ("good", page(), [USES_1, "no findings"], 0),
    ("names compared without case", page(fields=replaced(1, '<input name="NAME">')),
     [USES_1, "no findings"], 0),
    ("REQUIRED name without a field", page(fields=replaced(1, '<input name="nom">')),
     [USES_1, 'page.html:2: error: REQUIRED name "name" of configuration 1 has no field in this '
      "form, so every submission is refused", "1 error, 0 warnings"], 1),
    ("placeholder without a field", page(fields=replaced(3, '<input name="text">')),
     [USES_1, "page.html:2: warning: &message; in BODY of configuration 1 names no field of "
      "this form, so it stays as written", "0 errors, 1 warning"], 1),
    ("Email field that takes no address",
     page(fields=FIELDS + ['<input type="checkbox" name="EmailUpdates" value="yes">']),
     [USES_1, 'page.html:8: error: field "EmailUpdates" (checkbox) has "Email" in its name, so '
      "its value must be an e-mail address, and this field does not hold one",
      "1 error, 0 warnings"], 1),
    ("hidden Email field with an address",
     page(fields=FIELDS + ['<input type="hidden" name="CopyEmail" value="ann@example.org">']),
     [USES_1, "no findings"], 0),
    ("DoubleCheck without its partner",
     page(fields=FIELDS + ["<input name='PhoneDoubleCheck'>"]),
     [USES_1, 'page.html:8: error: field "PhoneDoubleCheck" must repeat a field "Phone", which '
      "this form does not have", "1 error, 0 warnings"], 1),
    ("multipart", page(form='<FORM Method=POST ACTION="/cgi-bin/dovra" '
                            'enctype="multipart/form-data">'), [USES_1, "no findings"], 0),
    ("file field without ATTACH",
     page(form='<form method="post" action="/cgi-bin/dovra" enctype="multipart/form-data">',
          fields=FIELDS + ['<input type="file" name="cv">', '<INPUT TYPE=FILE name="shot">']),
     [USES_1, 'page.html:8: warning: field "cv" sends a file, but configuration 1 has no '
      "ATTACH: the mail shows the file's name and the file is dropped; ATTACH: 2048 attaches "
      "files of up to 2,048 KB in all",
      'page.html:9: warning: field "shot" sends a file, but configuration 1 has no ATTACH: '
      "the mail shows the file's name and the file is dropped; ATTACH: 2048 attaches files of "
      "up to 2,048 KB in all", "0 errors, 2 warnings"], 1),
    ("file field in a form without the multipart encoding",
     page(fields=CONFIG_2 + ['<input name="phone">', '<input name="website">',
                             '<input type="file" name="cv">']),
     [USES_2, 'page.html:10: warning: field "cv" sends a file, but the form has no '
      'enctype="multipart/form-data", so browsers send the file\'s name alone',
      "0 errors, 1 warning"], 1),
    ("file field with ATTACH",
     page(form='<form method="post" action="/cgi-bin/dovra" enctype="multipart/form-data">',
          fields=CONFIG_2 + ['<input name="phone">', '<input name="website">',
                             '<input type="file" name="cv">']),
     [USES_2, "no findings"], 0),
    ("GET with a text area", page(form='<form method="get" action="/cgi-bin/dovra">'),
     [USES_1, 'page.html:6: warning: a text area in a form with method="get": line breaks in '
      "the address are refused by some web servers (lighttpd), and the entries land in access "
      'logs; use method="post"', "0 errors, 1 warning"], 1),
    ("Config naming no entry",
     page(fields=replaced(0, '<input type="hidden" name="config" value="3">')),
     ['page.html:2: note: this form uses configuration 1: its Config field is "3"',
      'page.html:3: warning: Config "3" names no configuration of the 2 in the file, so '
      "configuration 1 serves this form", "0 errors, 1 warning"], 1),
    ("no Config field chooses entry 1", page(fields=FIELDS[1:]),
     ["page.html:2: note: this form uses configuration 1: it has no Config field",
      "no findings"], 0),
    ("the entry that Config chooses is checked",
     page(fields=replaced(0, '<input type="hidden" name="Config" value="2">')),
     ['page.html:2: note: this form uses configuration 2: its Config field is "2"',
      'page.html:2: error: REQUIRED name "phone" of configuration 2 has no field in this form, '
      "so every submission is refused",
      'page.html:2: warning: HONEYPOT "website" of configuration 2 has no field in this form, '
      "so the trap catches no robot", "1 error, 1 warning"], 1),
    ("HONEYPOT without its field", page(fields=CONFIG_2 + ['<input name="phone">']),
     [USES_2, 'page.html:2: warning: HONEYPOT "website" of configuration 2 has no field in this '
      "form, so the trap catches no robot", "0 errors, 1 warning"], 1),
    ("HONEYPOT field of type hidden",
     page(fields=CONFIG_2 + ['<input name="phone">', '<input type=HIDDEN name="Website">']),
     [USES_2, 'page.html:9: warning: field "Website" is the HONEYPOT of configuration 2, but '
      'robots pass over fields of type "hidden": make it a text field and move it off the '
      "screen with CSS", "0 errors, 1 warning"], 1),
    ("HONEYPOT field off the screen",
     page(fields=CONFIG_2 + ['<input name="phone">',
                             '<input type="text" name="WEBSITE" tabindex="-1">']),
     [USES_2, "no findings"], 0),
    ("no form for the program",
     page(form='<form action="/search">', before=['<!-- <form action="/cgi-bin/dovra"> -->',
                                                  '<script>"<form action=/cgi-bin/dovra>"'
                                                  '</script>']),
     ['page.html:4: note: passed over: the action "/search" is not the program',
      "page.html: warning: no form in this page posts to the program", "0 errors, 1 warning"],
     1),
]


UTF8_CASES = [
    ("meta charset", '<meta charset="UTF-8">'),
    ("http-equiv", '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">'),
]


class FormsTest(CheckerTestCase):
    def test_the_files_findings_come_first_and_count(self):
        directory = self.directory()
        self.write(directory, "config.txt", "\xef\xbb\xbf" + CONFIG + "SUBJCT: x\n")
        self.write(directory, "page.html", page())
        run = self.check("config.txt", "--form", "page.html", cwd=directory)
        self.assertEqual(run.lines, [
            "config.txt:" + BOM_WARNING,
            'config.txt:%d: warning: unknown key "SUBJCT" is ignored; did you mean SUBJECT?'
            % (CONFIG.count("\n") + 1),
            USES_1, "0 errors, 2 warnings"])
        self.assertEqual(run.status, 1)

    def test_a_utf8_page_for_an_entry_without_charset(self):
        for name, meta in UTF8_CASES:
            for charset in ("", "CHARSET: utf-8\n"):
                with self.subTest(case=name, charset=charset):
                    directory = self.directory()
                    self.write(directory, "config.txt", CONFIG.replace(
                        "REQUIRED: name,Email\n", "REQUIRED: name,Email\n" + charset))
                    self.write(directory, "page.html", page(before=[meta]))
                    run = self.check("config.txt", "--form", "page.html", cwd=directory)
                    uses = USES_1.replace("page.html:2:", "page.html:3:")
                    if charset:
                        self.assertEqual(self.findings(run, "page.html"), [uses, "no findings"])
                        continue
                    self.assertEqual(self.findings(run, "page.html"), [
                        uses, "page.html:3: warning: the page is UTF-8 (its <meta> at line 2), "
                        "but configuration 1 has no CHARSET, so the mail does not say so and "
                        'letters beyond ASCII may arrive garbled; add "CHARSET: utf-8"',
                        "0 errors, 1 warning"])
                    self.assertEqual(run.status, 1)

    def test_one_finding_per_fault(self):
        for name, text, lines, status in CASES:
            with self.subTest(case=name):
                directory = self.directory()
                self.write(directory, "config.txt", CONFIG)
                self.write(directory, "page.html", text)
                run = self.check("config.txt", "--form", "page.html", cwd=directory)
                self.assertEqual(self.findings(run, "page.html"), lines, run.stdout)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stderr, "")

    def test_a_captcha_whose_page_loads_no_widget(self):
        warning = ("page.html:%d: warning: configuration 1 has CAPTCHA: Turnstile, but the page "
                   'loads no script of its widget (an address with "challenges.cloudflare.com/'
                   'turnstile/"), so the form sends no cf-turnstile-response and every submission '
                   "is refused")
        cases = [("no widget", page(), [USES_1, warning % 2, "0 errors, 1 warning"], 1),
                 ("the widget", page(before=[TURNSTILE + "</script>"],
                                     fields=FIELDS + ['<div class="cf-turnstile" '
                                                      'data-sitekey="0x4AAA"></div>']),
                  ['page.html:3: note: this form uses configuration 1: its Config field is "1"',
                   "no findings"], 0)]
        for name, text, lines, status in cases:
            with self.subTest(case=name):
                directory = self.directory()
                self.write(directory, "config.txt", CAPTCHA_CONFIG)
                # The secret readable by the web server's group alone.
                os.chmod(os.path.join(directory, "config.txt"), 0o640)
                self.write(directory, "page.html", text)
                run = self.check("config.txt", "--form", "page.html", cwd=directory)
                self.assertEqual(self.findings(run, "page.html"), lines, run.stdout)
                self.assertEqual(run.status, status)

    def test_the_demo_forms_give_no_finding(self):
        config = os.path.join("..", "dovradata", "config.txt")
        for name, line, number in (("contact.html", 16, 1), ("order.html", 11, 2)):
            with self.subTest(page=name):
                run = self.check(config, "--form", name, cwd=os.path.join(DEMO, "htdocs"))
                self.assertEqual(run.lines, [
                    '%s:%d: note: this form uses configuration %d: its Config field is "%d"'
                    % (name, line, number, number), "no findings"])
                self.assertEqual(run.status, 0)

    def test_an_action_naming_the_installed_program(self):
        directory = self.directory()
        self.write(directory, "cgi-bin/dovradata/config.txt", CONFIG)
        self.write(directory, "cgi-bin/contact.cgi", "")
        self.write(directory, "page.html", page(form='<form method=post action=/cgi-bin/'
                                                     'contact.cgi?x=1>'))
        run = self.check("cgi-bin", "--form", "page.html", cwd=directory)
        self.assertEqual(self.findings(run, "page.html"), [USES_1, "no findings"])


if __name__ == "__main__":
    main()
