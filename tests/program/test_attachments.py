"""attachments, email - ATTACH: the uploaded files as parts of a
multipart/mixed message, read back with Python's email parser (policy.default);
the text part is the message the same form gives without files; files beyond
the limit get a page and nothing is sent or logged; the memory a large upload
needs."""

import email
import email.policy
import os
import re
import subprocess
import sys
import unittest

from dovra_harness import (SENT_MESSAGE, X_MAILER, DovraTestCase, Site, SmtpServer,
                           config_text, error_page, main, posix_only)
from multipart_form import FileField, multipart, post_multipart, post_urlencoded
from test_mail_keys import data_section

SANITIZED = os.environ.get("DOVRA_SANITIZED") in ("1", "ON", "TRUE", "YES")

ENTRY = {"SERVER": "127.0.0.1", "FROM": "Web <web@example.org>", "TO": "sales@example.org",
         "SUBJECT": "Files from &name;", "ATTACH": "64", "LOG": "&name; sent &cv; &shot;",
         "BODY": "From &name;: &cv; &shot;\n&note;\n.\nend"}
TEXT_FIELDS = [(b"name", b"Ann"), (b"note", "Grüße\r\nline two".encode())]
EVERY_BYTE = bytes(range(256)) * 4
VALID_TYPES = (b"image/png", b"text/plain", b"text/plain; charset=utf-8", b'a/b; c="d e"')
TOO_LARGE = b"The files sent are too large: at most %d KB can be attached.\n"
NO_FILES = b"The files sent are too large: this form takes no files.\n"
# 300 "=" to a line: every octet could begin a boundary.
FILLER = b"=" * 299 + b"\n"


def candidates(numbers):
    """The boundaries "=_dovra_N" of the numbers, 50 to a line."""
    words = [b"=_dovra_%d" % number for number in numbers]
    return b"".join(b"".join(words[at:at + 50]) + b"\n" for at in range(0, len(words), 50))


def raw_form(disposition, content, content_type=b"text/plain"):
    """(CONTENT_TYPE, body) of the text fields and one part "cv" whose
    Content-Disposition ends in disposition, written out byte for byte."""
    parts = [b'Content-Disposition: form-data; name="%s"\r\n\r\n%s' % (name, value)
             for name, value in TEXT_FIELDS]
    parts.append(b'Content-Disposition: form-data; name="cv"; ' + disposition +
                 b"\r\nContent-Type: " + content_type + b"\r\n\r\n" + content)
    return ("multipart/form-data; boundary=q",
            b"".join(b"--q\r\n" + part + b"\r\n" for part in parts) + b"--q--\r\n")


def post_raw(site, form):
    content_type, body = form
    return site.run(post=body, env={"CONTENT_TYPE": content_type})


def config(**keys):
    """The entry with the keys changed; a key given as None is left out."""
    entry = dict(ENTRY)
    entry.update(keys)
    return config_text({key: value for key, value in entry.items()
                        if value is not None}).encode("utf-8")


class AttachTestCase(DovraTestCase):
    def send(self, fields, post=post_multipart, **keys):
        site = Site(self, config=config(**keys))
        with SmtpServer(self) as server:
            result = post(site, fields)
        return site, server, result

    def delivered(self, fields, **keys):
        """The message as the server took it, after the answer of a sent message."""
        site, server, result = self.send(fields, **keys)
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        return data_section(server.sessions[0])

    def plain_message(self, fields, **keys):
        """What the same fields give today: URL-encoded, no file attached."""
        return self.delivered(fields, post=post_urlencoded, **keys)


class AttachmentsTest(AttachTestCase):
    def assertAttachments(self, fields, files, **keys):
        data = self.delivered(fields + files, **keys)
        message = email.message_from_bytes(data, policy=email.policy.default)
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        parts = list(message.iter_parts())
        self.assertEqual(len(parts), 1 + len(files))
        attached = [(part.get_filename(), part.get_payload(decode=True)) for part in parts[1:]]
        self.assertEqual(attached, [
            (value.filename.decode("utf-8").replace("\\", "/").rsplit("/", 1)[-1], value.content)
            for _, value in files])
        # The type as the browser gave it, when it is one, on the wire as it came.
        types = [value.content_type if value.content_type in VALID_TYPES
                 else b"application/octet-stream" for _, value in files]
        self.assertEqual(re.findall(rb"\r\n--[^\r]*\r\nContent-Type: ([^\r]*)\r\n"
                                    rb"Content-Disposition", data), types)
        for part in parts[1:]:
            self.assertEqual(part.get_content_disposition(), "attachment")
            self.assertEqual(part["Content-Transfer-Encoding"], "base64")
        return data, parts

    def test_files_arrive_as_they_were_sent(self):
        cases = [
            ("every byte value", [(b"cv", FileField(b"bytes.bin", EVERY_BYTE))]),
            ("an empty file", [(b"cv", FileField(b"empty.txt", b"", b"text/plain"))]),
            ("a name that is not ASCII", [(b"cv", FileField("Lebenslauf Zoë €.pdf".encode(),
                                                            b"%PDF-1.4"))]),
            ("a name in another script", [(b"cv", FileField("履歴書.txt".encode(), b"x"))]),
            ("a path, quotes as browsers send them",
             [(b"cv", FileField(b'C:\\docs\\my %22cv%22.txt', b"q"))]),
            ("several files", [(b"cv", FileField(b"a.png", b"\x89PNG" * 100, b"image/png")),
                               (b"shot", FileField(b"b.bin", EVERY_BYTE[:57])),
                               (b"cv", FileField(b"c.bin", EVERY_BYTE[:58]))]),
            ("types that are not taken",
             [(b"cv", FileField(b"a", b"1", b"text/plain\x01")),
              (b"shot", FileField(b"b", b"2", b"nonsense")), (b"cv", FileField(b"c", b"3", None)),
              (b"cv", FileField(b"d", b"4", b"text/")), (b"cv", FileField(b"e", b"5", b"a/b; c")),
              (b"cv", FileField(b"f", b"6", b"image/" + b"x" * 200))]),
            ("types with parameters", [(b"cv", FileField(b"a", b"1", b"text/plain; charset=utf-8")),
                                       (b"cv", FileField(b"b", b"2", b'a/b; c="d e"'))]),
        ]
        for title, files in cases:
            with self.subTest(case=title):
                self.assertAttachments(TEXT_FIELDS, files)

    def test_the_text_part_is_todays_body(self):
        files = [(b"cv", FileField(b"cv.pdf", EVERY_BYTE)), (b"shot", FileField(b"s.png", b"p"))]
        text_type = (b"Content-Type: text/plain; charset=utf-8\r\n"
                     b"Content-Transfer-Encoding: quoted-printable\r\n")
        for keys, part_head in (({}, b""), ({"CHARSET": "utf-8"}, text_type),
                                ({"BODY": None}, b"")):
            with self.subTest(keys=keys):
                today_head, today_body = self.plain_message(TEXT_FIELDS + files,
                                                            **keys).split(b"\r\n\r\n", 1)
                data, parts = self.assertAttachments(TEXT_FIELDS, files, **keys)
                delimiter = b"--" + email.message_from_bytes(
                    data, policy=email.policy.default).get_boundary().encode()
                head, body = data.split(b"\r\n\r\n", 1)
                self.assertTrue(body.startswith(delimiter + b"\r\n" + part_head + b"\r\n"))
                text = body[len(delimiter) + 4 + len(part_head):].split(b"\r\n" + delimiter)[0]
                self.assertEqual(text, today_body)
                # The message's MIME lines stand where CHARSET puts its own, before X-Mailer.
                mime = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
                        delimiter[2:] + b"\"\r\n")
                today_mime = b"MIME-Version: 1.0\r\n" + part_head if part_head else b""
                self.assertEqual(head.replace(mime, today_mime), today_head)
                self.assertIn(mime + X_MAILER[:-4], head + b"\r\n")

    def test_composite_types_go_out_as_octet_stream(self):
        """A part of a multipart or message type would be read as parts or as a
        mail of its own: the file goes out as application/octet-stream."""
        mail = b"From: a@example.org\r\nSubject: hi\r\n\r\nA mail saved as a file.\r\n"
        files = [(b"cv", FileField(b"saved.eml", mail, b"message/rfc822")),
                 (b"cv", FileField(b"m.bin", b"--x\r\n\r\nA\r\n--x--",
                                   b'multipart/mixed; boundary="x"')),
                 (b"shot", FileField(b"p.bin", b"part", b"Message/Partial; id=\"a\"; number=1")),
                 (b"cv", FileField(b"a.bin", b"alt", b"MULTIPART/alternative; boundary=y"))]
        data, parts = self.assertAttachments(TEXT_FIELDS, files)
        self.assertEqual([part.get_content_type() for part in parts[1:]],
                         ["application/octet-stream"] * len(files))

    def test_file_names_from_filename_star(self):
        """filename* (RFC 8187) names a file as filename does, and before it."""
        cases = [
            ("filename* alone", b"filename*=UTF-8''Lebenslauf%20Zo%C3%AB.pdf",
             "Lebenslauf Zoë.pdf"),
            ("a language and a path", b"filename*=utf-8'de'C%3A%5Cdocs%5Ccv.txt", "cv.txt"),
            ("after filename", b"filename=\"fallback.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt",
             "résumé.txt"),
            ("before filename", b"filename*=UTF-8''%E2%82%AC.txt; filename=\"euro.txt\"",
             "€.txt"),
        ]
        for title, disposition, name in cases:
            with self.subTest(case=title):
                site = Site(self, config=config())
                with SmtpServer(self) as server:
                    result = post_raw(site, raw_form(disposition, b"the file"))
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                message = email.message_from_bytes(data_section(server.sessions[0]),
                                                   policy=email.policy.default)
                files = [(part.get_filename(), part.get_payload(decode=True))
                         for part in list(message.iter_parts())[1:]]
                self.assertEqual(files, [(name, b"the file")])
                self.assertLogLine(site, result, b"192.0.2.7",
                                   b"(1) Ann sent " + name.encode() + b" &shot;")

    def test_a_name_that_a_nul_ends(self):
        """A NUL ends a file's name as it ends every text: a name empty up to
        it is no file, as when no file was chosen, and never a file without a name."""
        no_file = self.delivered(TEXT_FIELDS + [(b"cv", FileField(b"", b""))])
        cases = [
            ("unquoted, a NUL first", b'filename=\x00"', None),
            ("quoted, a NUL first", b'filename="\x00cv.txt"', None),
            ("a NUL after the path", b'filename="C:\\docs\\\x00cv.txt"', None),
            ("filename*, a NUL first", b"filename*=UTF-8''%00cv.txt", None),
            ("a NUL inside", b'filename="cv\x00.txt"', "cv"),
        ]
        for title, disposition, name in cases:
            with self.subTest(case=title):
                site = Site(self, config=config())
                with SmtpServer(self) as server:
                    result = post_raw(site, raw_form(disposition, b"content"))
                self.assertAnswer(result, error_page(SENT_MESSAGE))
                data = data_section(server.sessions[0])
                if name is None:
                    self.assertEqual(data, no_file)
                    continue
                message = email.message_from_bytes(data, policy=email.policy.default)
                self.assertEqual([(part.get_filename(), part.get_payload(decode=True))
                                  for part in list(message.iter_parts())[1:]],
                                 [(name, b"content")])

    def test_base64_lines_are_76_characters(self):
        data = self.delivered(TEXT_FIELDS + [(b"cv", FileField(b"a.bin", EVERY_BYTE))])
        encoded = data.split(b"Content-Transfer-Encoding: base64\r\n\r\n", 1)[1].split(b"\r\n--")[0]
        lengths = [len(line) for line in encoded.split(b"\r\n")]
        rest = len(EVERY_BYTE) % 57
        self.assertEqual(lengths, [76] * (len(EVERY_BYTE) // 57) + [(rest + 2) // 3 * 4])

    def test_the_log_line_and_answer_are_those_of_a_plain_form(self):
        files = [(b"cv", FileField(b"cv.pdf", b"x")), (b"shot", FileField(b"", b""))]
        site, server, result = self.send(TEXT_FIELDS + files, SUCCESS="/thanks.html")
        self.assertEqual(result.stdout.split(b"\n")[0], b"Status: 302")
        self.assertLogLine(site, result, b"192.0.2.7", b"(1) Ann sent cv.pdf ")

    def test_no_file_chosen_gives_todays_message(self):
        fields = TEXT_FIELDS + [(b"cv", FileField(b"", b"")), (b"shot", FileField(b"", b""))]
        self.assertEqual(self.delivered(fields), self.plain_message(fields))


class LimitTest(AttachTestCase):
    def test_at_the_limit_and_one_byte_over(self):
        limit = 64 * 1024
        cases = [("one file", [limit], True), ("one file over", [limit + 1], False),
                 ("three files", [limit - 2, 1, 1], True), ("three files over", [limit - 1, 1, 1],
                                                             False)]
        for title, sizes, fits in cases:
            with self.subTest(case=title):
                files = [(b"cv", FileField(b"f%d.bin" % i, bytes([i % 256]) * size))
                         for i, size in enumerate(sizes)]
                site, server, result = self.send(TEXT_FIELDS + files)
                if fits:
                    self.assertAnswer(result, error_page(SENT_MESSAGE))
                    message = email.message_from_bytes(data_section(server.sessions[0]),
                                                       policy=email.policy.default)
                    self.assertEqual([part.get_payload(decode=True)
                                      for part in message.iter_parts()][1:],
                                     [value.content for _, value in files])
                else:
                    self.assertAnswer(result, error_page(TOO_LARGE % 64))
                    self.assertEqual(server.sessions, [])
                    self.assertNoLog(site)

    def test_attach_values_that_count_as_absent(self):
        """Without a usable ATTACH, a file's content is dropped and the message is today's."""
        fields = TEXT_FIELDS + [(b"cv", FileField(b"cv.pdf", b"content"))]
        for value in ("", "0", "10241", "abc", "12k", "-5", "6 4", "99999999999"):
            with self.subTest(attach=value):
                self.assertEqual(self.delivered(fields, ATTACH=value),
                                 self.plain_message(fields, ATTACH=value))

    def test_the_largest_attach(self):
        size = 10240 * 1024
        for extra, fits in ((0, True), (1, False)):
            with self.subTest(size=size + extra):
                files = [(b"cv", FileField(b"big.bin", b"\xa5" * (size + extra)))]
                site, server, result = self.send(TEXT_FIELDS + files, ATTACH="10240")
                if fits:
                    self.assertAnswer(result, error_page(SENT_MESSAGE))
                    message = email.message_from_bytes(data_section(server.sessions[0]),
                                                       policy=email.policy.default)
                    attached = list(message.iter_parts())[1].get_payload(decode=True)
                    self.assertEqual(attached, files[0][1].content)
                else:
                    self.assertAnswer(result, error_page(TOO_LARGE % 10240))

    def test_a_body_beyond_the_bound_is_not_read(self):
        """The bound is 51,200 bytes, the largest ATTACH and 64 KB for the parts' headers."""
        bound = 51200 + 64 * 1024 + 65536
        content_type, body = multipart(TEXT_FIELDS)
        for entries, length, answer in (
                ([{}], bound + 1, error_page(TOO_LARGE % 64)),
                ([{"ATTACH": ""}, {"ATTACH": "64"}], bound + 1, error_page(TOO_LARGE % 64)),
                ([{"ATTACH": ""}], 51200 + 65536 + 1, error_page(NO_FILES))):
            with self.subTest(entries=entries, length=length):
                site = Site(self, config=config_text(*[dict(ENTRY, **keys) for keys in entries]))
                with SmtpServer(self) as server:
                    # Nothing of the announced body but its start is there: it must not be awaited.
                    result = site.run(post=body, content_length=str(length),
                                      env={"CONTENT_TYPE": content_type})
                self.assertAnswer(result, answer)
                self.assertEqual(server.sessions, [])
                self.assertNoLog(site)

    def test_an_entry_without_attach_takes_small_files_only(self):
        """Its bound has no room for files: what fits is dropped, what does not is refused."""
        entries = [dict(ENTRY, ATTACH=""), dict(ENTRY, ATTACH="10240")]
        for size, answer in ((1000, SENT_MESSAGE), (200000, NO_FILES)):
            with self.subTest(size=size):
                site = Site(self, config=config_text(*entries))
                fields = [(b"Config", b"1")] + TEXT_FIELDS + [(b"cv", FileField(b"a", b"a" * size))]
                with SmtpServer(self) as server:
                    result = post_multipart(site, fields)
                self.assertAnswer(result, error_page(answer))
                self.assertEqual(len(server.sessions), answer == SENT_MESSAGE)


class BoundaryTest(AttachTestCase):
    def run_text(self, value):
        """The message of a text of 150,000 "=" and value, with a file."""
        site = Site(self, config=config(BODY=(FILLER * 500).decode() + "&v;"))
        # The work's room grows with the request: the padding makes it hold the whole text.
        pad = b"p" * (51200 - len(value) - 100)
        with SmtpServer(self) as server:
            result = post_multipart(site, [(b"v", value), (b"pad", pad),
                                           (b"cv", FileField(b"a", b"file"))])
        self.assertAnswer(result, error_page(SENT_MESSAGE))
        message = email.message_from_bytes(data_section(server.sessions[0]),
                                           policy=email.policy.default)
        parts = list(message.iter_parts())
        self.assertEqual(parts[0].get_payload(decode=True),
                         (FILLER * 500 + value).replace(b"\n", b"\r\n") + b"\r\n")
        self.assertEqual(parts[1].get_payload(decode=True), b"file")
        return result.ended - result.started, message.get_boundary().encode()

    def test_the_first_boundary_that_the_text_does_not_hold(self):
        cases = [("the first 4000", candidates(range(4000))),
                 ("every other one", candidates(range(0, 4000, 2))),
                 ("a number's start", b"=_dovra_0 =_dovra_1 =_dovra_23\n"),
                 ("a leading zero", b"=_dovra_0 =_dovra_1 =_dovra_2 =_dovra_03\n"),
                 ("the nine digits of each length",
                  candidates([0] + [d * 10 ** k for k in range(4) for d in range(1, 10)]))]
        for title, value in cases:
            text = FILLER * 500 + value
            boundary = next(b"=_dovra_%d" % n for n in range(10 ** 6)
                            if b"=_dovra_%d" % n not in text)
            with self.subTest(case=title, boundary=boundary):
                self.assertEqual(self.run_text(value)[1], boundary)

    def test_the_boundary_costs_no_pass_per_candidate(self):
        """The first 4000 candidates after the "=" once took a pass over the
        text each, a second more than the same text without them."""
        held = candidates(range(4000))
        plain, _ = self.run_text(held.replace(b"=", b"x"))
        seconds, boundary = self.run_text(held)
        self.assertEqual(boundary, b"=_dovra_4000")
        self.assertLess(seconds - plain, 0.3)


# Starts the program as its only child and writes the child's peak RSS in KiB to
# standard error. A small process of its own: a child forked from the test
# would count the test's memory as its own until it starts the program.
PEAK_RSS = """
import os, resource, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
os.waitpid(pid, 0)
sys.stderr.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
"""


@posix_only("the peak memory of a child is read through getrusage()")
class MemoryTest(AttachTestCase):
    @unittest.skipIf(SANITIZED, "the sanitizers' own memory would be measured")
    def test_a_10_mb_upload_needs_about_its_size(self):
        size = 10 * 1024 * 1024
        content_type, body = multipart(TEXT_FIELDS + [(b"cv", FileField(b"big.bin",
                                                                        os.urandom(size)))])
        site = Site(self, config=config(ATTACH="10240"))
        env = {"CONTENT_TYPE": content_type, "CONTENT_LENGTH": str(len(body)),
               "REMOTE_ADDR": "192.0.2.7"}
        with SmtpServer(self) as server:
            run = subprocess.run([sys.executable, "-c", PEAK_RSS, site.program], input=body,
                                 env=env, capture_output=True, timeout=60)
        self.assertEqual(run.stdout, error_page(SENT_MESSAGE))
        self.assertEqual(len(server.sessions), 1)
        peak = int(run.stderr) * 1024
        self.assertLess(peak, 2 * size, "peak RSS %d bytes" % peak)


if __name__ == "__main__":
    main()
