#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus/NAME/.

Each seed is laid out as its harness reads it. Strings that a harness takes
with FuzzedDataProvider's ConsumeRandomLengthString end in a backslash and one
other byte; the numbers and flags it takes with ConsumeBool or
ConsumeIntegralInRange are its last bytes, the first one taken last. A server
script (fake-net.h) is a run of chunks, each an op byte (length - 1) and its
bytes, or one of the ops below.

Run it again after changing a harness's layout: tests/fuzz/seeds.py
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

CLOSE, RESET, TIMEOUT, FLOOD = b"\xf0", b"\xf1", b"\xf2", b"\xf3"
CHUNK_MAX = 97


def text(value):
    """One ConsumeRandomLengthString() text."""
    data = value.encode("latin-1") if isinstance(value, str) else value
    return data.replace(b"\\", b"\\\\") + b"\\|"


def chunks(data, size=CHUNK_MAX):
    """The bytes arriving in chunks of at most size bytes."""
    out = b""
    for start in range(0, len(data), size):
        piece = data[start:start + size]
        out += bytes([len(piece) - 1]) + piece
    return out


def replies(*lines):
    """Each reply line in a chunk of its own."""
    return b"".join(chunks(line.encode("latin-1")) for line in lines)


def flood(line, kib):
    """The line arriving again and again, about kib KiB in all."""
    times = (kib * 1024) // len(line) // 64
    return FLOOD + bytes([times - 1]) + chunks(line.encode("latin-1"))


GOOD = ["220 mail.test ready\r\n", "250 hello\r\n", "250 sender ok\r\n",
        "250 recipient ok\r\n", "354 go ahead\r\n", "250 queued\r\n", "221 bye\r\n"]


def dialogue(**changes):
    """The good dialogue with some replies replaced: greeting, helo, mail, rcpt, data, end, quit."""
    steps = ["greeting", "helo", "mail", "rcpt", "data", "end", "quit"]
    script = b""
    for step, line in zip(steps, GOOD):
        script += changes.get(step, replies(line))
    return script


# fuzz_smtp: query, FROM, TO, SUBJECT, body, the text hidden in replies, script; then refuse,
# send limit, has-body.
NO_REFUSE, SENDS_NEVER_FAIL, HAS_BODY, NO_BODY = b"\x01", b"\x28", b"\x01", b"\x00"


def smtp(query, script, body="Hello &name;\r\n.\r\n..dots\r\nbye", has_body=HAS_BODY,
         limit=SENDS_NEVER_FAIL, refuse=NO_REFUSE, subject="Order from &name;",
         to="&name; <&Email;>", hidden=""):
    return (text(query) + text("Web site <web@example.com>") + text(to) +
            text(subject) + text(body) + text(hidden) + script + refuse + limit + has_body)


QUERY = "name=Ann+Lee&Email=ann%40example.com&note=a%0d%0a.%0d%0ab"

SMTP = {
    "delivered": smtp(QUERY, dialogue()),
    "recipient-list": smtp("name=Smith%2C+J&Email=a%40x.org", dialogue(
        rcpt=replies("250 ok\r\n", "550 no such user\r\n", "250 ok\r\n")),
        to='Sales <s@x.org>, "&name;" <b@x.org>, &Email;'),
    "recipient-list-filled-in": smtp("list=a%40x.org%2C+Bo+%3Cb%40y.org%3E", dialogue(
        rcpt=replies("550 no\r\n", "550 no\r\n")), to="&list;"),
    "no-body-no-subject": smtp(QUERY, dialogue(), has_body=NO_BODY, subject=""),
    "multi-line-replies": smtp(QUERY, dialogue(
        greeting=replies("220-mail.test\r\n", "220-more\r\n", "220 ready\r\n"),
        helo=chunks(b"250-mail.test\r\n250-SIZE 1000\r\n250 HELP\r\n", 5),
        end=replies("2", "50 ", "queued\r\n"))),
    "refused-recipient": smtp(QUERY, dialogue(rcpt=replies("550 no such user\r\n"))),
    "closed-after-data": smtp(QUERY, dialogue(end=CLOSE)),
    "reset-at-mail": smtp(QUERY, dialogue(mail=RESET)),
    "timeout-at-rcpt": smtp(QUERY, dialogue(rcpt=TIMEOUT)),
    "sends-fail": smtp(QUERY, dialogue(), limit=b"\x06"),
    "refused-connection": smtp(QUERY, b"", refuse=b"\x00"),
    # Regressions: a reply flood over 64 KiB, and the bare reply code.
    "flood-mail-reply": smtp(QUERY, dialogue(
        mail=flood("250-flooding the client\r\n", 100) + replies("250 ok\r\n"))),
    "flood-greeting-then-close": smtp(QUERY, flood("220-trickle\r\n", 200) + CLOSE),
    "bare-250-end-of-data": smtp(QUERY, dialogue(end=replies("250\r\n"))),
    "bare-250-mail": smtp(QUERY, dialogue(mail=replies("250\r\n"))),
    "bare-220-greeting": smtp(QUERY, dialogue(greeting=replies("220\r\n"))),
    "bare-354-data": smtp(QUERY, dialogue(data=replies("354\r\n"))),
    "bare-250-lf-end-of-data": smtp(QUERY, dialogue(end=replies("250-queued\n250\n"))),
    # Replies that repeat a hidden text, whole, in part and across pieces.
    "hidden-in-replies": smtp(QUERY, dialogue(
        helo=replies("250-QUJDREVG\r\n", "250 ok QUJ\r\n"),
        mail=chunks(b"250 QUJDREVGR0g\r\n", 6),
        end=replies("250 queued QUJDREVGR0g=\r\n")), hidden="QUJDREVGR0g="),
}

# fuzz_main: REMOTE_ADDR, request, config.txt, script; then REMOTE_ADDR given, POST.
GET, POST, REMOTE, NO_REMOTE = b"\x00", b"\x01", b"\x01", b"\x00"

CONFIG = """SERVER: mail.test
FROM: Web site <web@example.com>
TO: Sales <sales@example.com>
SUBJECT: Order from &name;
SUCCESS: /thanks.html
REQUIRED: name,Email
LOG: order by &name;
BODY
From: &name; <&Email;>

&message;
.
:BODY
"""

TWO_CONFIGS = """CONFIGCOUNT: 2
CONFIG: 1
SERVER: mail.test
TO: one@example.com
CONFIG: 2
SERVER: mail.test
FROM: web@example.com
TO: two@example.com
REQUIRED: name
"""

REQUEST = "name=Ann&Email=ann%40example.com&EmailDoubleCheck=ANN%40example.com&message=Hi%0d%0a.%0d%0abye"


def main(request, config=CONFIG, script=None, remote="10.0.0.1", given=REMOTE, post=POST):
    script = dialogue() if script is None else script
    return text(remote) + text(request) + text(config) + script + given + post


MAIN = {
    "post-redirect": main(REQUEST),
    "get-second-config": main("Config=2&name=Bo", TWO_CONFIGS, post=GET),
    "no-remote-address": main(REQUEST, given=NO_REMOTE),
    "required-missing": main("Email=ann%40example.com"),
    "email-invalid": main("name=Ann&Email=ann@"),
    "doublecheck-differs": main("name=Ann&Email=a%40b.cd&EmailDoubleCheck=x%40b.cd"),
    "no-parameters": main("", post=GET),
    "no-config": main(REQUEST, config=""),
    "server-refuses": main(REQUEST, script=dialogue(mail=replies("451 try later\r\n"))),
    # Regressions: line breaks in REMOTE_ADDR, the reply flood, the bare reply code.
    "remote-address-line-breaks": main(REQUEST, remote="10.0.0.1\r\n10.6.6.6 forged (1) x\n"),
    "flood-rcpt-reply": main(REQUEST, script=dialogue(
        rcpt=flood("250-flooding the client\r\n", 100) + replies("250 ok\r\n"))),
    "bare-250-end-of-data": main(REQUEST, script=dialogue(end=replies("250\r\n"))),
}

# fuzz_fields: mode (0 GET, 1 POST, 2 POST with the announced length), length, text.
def fields(mode, body, announced=0):
    return bytes([mode]) + announced.to_bytes(4, "little", signed=True) + body.encode("latin-1")


FIELDS = {
    "get": fields(0, "name=Ann&Email=ann%40example.com&x=%41%2&a==b&&=v&full+name=A%20b"),
    "post": fields(1, "name=Ann+Lee&NameDoubleCheck=ann+lee&Config=2nd&Email=a%40b.cd"),
    "post-short-read": fields(2, "a=1&b=2", announced=100),
    "post-deferred": fields(2, "x=" + "y" * 600, announced=700),
    "post-too-long": fields(2, "a=b", announced=51201),
}

# fuzz_config: the file's bytes; the first byte also sets the capacity of the line pass.
CONFIG_SEEDS = {
    "entry": CONFIG.encode(),
    "two-entries": TWO_CONFIGS.replace("\n", "\r\n").encode(),
    "edge-lines": ("TO : nobody\nsubject:   Hello there   \n-\nBODY\nno marker follows\n"
                   "REQUIRED: name, email\nREQUIRED:\nCONFIGCOUNT: 3\nCONFIG: 3\nBODY\nx:body\n"
                   "CONFIGCOUNT: 1\nSERVER: " + "s" * 320 + "\nTO: after the long line\n").encode(),
}

# fuzz_cost: the configuration's head and unit, the request's unit, then its tail.
def cost(unit, request_unit, tail="", head=""):
    return text(head) + text(unit) + text(request_unit) + tail.encode("latin-1")


COST = {
    "plain-lines": cost("SERVER: mail.test\n", "name=Ann&"),
    # Regressions: the cost must stay bounded by the size.
    "required-lines": cost("REQUIRED: a\n", "a=1&"),
    "doublecheck-fields": cost("", "DoubleCheck&"),
    "required-names-in-the-last-field": cost("REQUIRED: z\n", "a=1&", tail="z=1"),
    "configcount-resizes": cost("CONFIGCOUNT: 100\nCONFIGCOUNT: 2\n", "a=1&"),
}

# fuzz_expand: the fields' names and values, then the template; then count, room.
def expand(fields_, template, room):
    data = b"".join(text(name) + text(value) for name, value in fields_) + template.encode("latin-1")
    return data + bytes([len(fields_), (room - 2) % 256, (room - 2) // 256])


EXPAND = {
    "placeholders": expand([("name", "Ann"), ("", "empty"), ("Email", "a@b.cd")],
                           "Dear &NAME;, &; &Email; &unknown; && &name &name;;", 320),
    "tight-room": expand([("v", "x" * 100)], "ab&v;cd", 20),
    "long-name": expand([("n" * 79, "79"), ("m" * 80, "80")],
                        "&" + "n" * 79 + "; &" + "m" * 80 + ";", 700),
    "line-ends": expand([("note", "a\r\nb\nc\r")], "x&note;y\r\n", 100),
}

# fuzz_small: target (0 e-mail, 1 argument, 2 directory, 3 certificate name), capacity, index
# or capacity (for a certificate name, the entry's kind: 0 dNSName, 1 iPAddress, 2 another),
# text (for a certificate name, the host, a line feed and the entry's bytes).
SMALL = {
    "email-valid": b"\x00\x10\x01user@example.com",
    "email-dots": b"\x00\x10\x01a@b..zz",
    "email-dot-after-at": b"\x00\x10\x01a@.zzc",
    "argument-quoted": b"\x01\x20\x01\"C:\\My Dir\\prog.exe\" x",
    "argument-closing-quote": b"\x01\x20\x03a\"b c\"d e",
    "argument-empty-quotes": b"\x01\x08\x00\"\" next",
    "directory-drive": b"\x02\x08\x01C:form.exe",
    "directory-slashes": b"\x02\x30\x01/srv/www/cgi-bin/dovra",
    "tls-name-exact": b"\x03\x00\x00mail.example.org\nMail.Example.org",
    "tls-name-wildcard": b"\x03\x00\x00mail.example.org\n*.example.org",
    "tls-name-top-level": b"\x03\x00\x00mail.test\n*.test",
    "tls-name-address": b"\x03\x00\x01127.0.0.1\n\x7f\x00\x00\x01",
    "tls-name-address-as-name": b"\x03\x00\x00127.0.0.1\n127.0.0.1",
}


# fuzz_headers: name, subject text; then, taken from the end: charset, FROM, TO,
# REPLYTO, SUBJECT template and Reply-To address (each an index into its table).
def headers(name, topic, charset=0, from_=0, to=0, reply_to=0, subject=1, visitor=0):
    data = name.encode("utf-8") if isinstance(name, str) else name
    topic = topic.encode("utf-8") if isinstance(topic, str) else topic
    return text(data) + topic + bytes([visitor, subject, reply_to, to, from_, charset])


HEADERS = {
    "comma": headers("Smith, John", "Order", to=1),
    "group": headers("Dr. Who: Time Lord", "Re: a; b", charset=1, to=2),
    "own-address": headers("Eve <evil@example.net>", "hi", from_=1, reply_to=1),
    "arrow-charset": headers("J\u00f6rg -> Vertrieb", "Gr\u00fc\u00dfe", charset=1, to=1),
    "quotes": headers('Al "Bo" \\ Cy', "=?utf-8?Q?x?=", charset=1, from_=2, visitor=2),
    "long-script": headers("\u6771\u4eac " * 60, "\U0001d11e" * 70, charset=1, to=2),
    "invalid-utf8": headers(b"\xff\xc3(\xe6\x9d \x80x", b"\xc3\xc3\xa9\xf0\x9d", charset=1),
    "not-an-address": headers("Ann", "x", reply_to=0, visitor=3),
    "address-alone": headers("Ann", "x", reply_to=2, visitor=1, subject=2),
}


# fuzz_lines: pairs of a run's kind and count, taken from the end (see BodyText()).
LETTERS, BLANK, TAB, DOT, TWO, THREE, FOUR, CONTINUATION, FF, CRLF, LF, CR = range(12)


def lines(*runs):
    return b"".join(bytes([count, kind]) for kind, count in reversed(runs))


LINES = {
    "dot-at-the-limit": lines((DOT, 0), (LETTERS, 124), (LETTERS, 0), (CRLF, 0), (DOT, 1),
                              (LETTERS, 124), (LETTERS, 1)),
    "two-octet-characters": lines((LETTERS, 124), (LETTERS, 0), (TWO, 3), (TWO, 3), (LF, 0)),
    "three-and-four": lines((LETTERS, 123), (THREE, 3), (FOUR, 3), (LETTERS, 124), (FOUR, 3)),
    "tabs-and-blanks": lines((LETTERS, 124), (TAB, 1), (LETTERS, 2), (BLANK, 3), (LETTERS, 124)),
    "no-utf-8": lines((LETTERS, 124), (LETTERS, 0), (CONTINUATION, 3), (FF, 2), (LETTERS, 124)),
    "line-ends": lines((LETTERS, 124), (CR, 0), (LF, 0), (CRLF, 0), (LETTERS, 124),
                       (LETTERS, 124), (CR, 0), (DOT, 0)),
}


# fuzz_multipart: flags, boundary length, boundary number, then the fields (name, value,
# separated by 0xff; a name "\x01name:file:type" is a file field), or for a raw body
# (flag 1) the boundary, 0xff and the body.
def multipart(flags, fields_, boundary_length=30, number=7):
    rest = b"\xff".join(name + b"\xff" + value for name, value in fields_)
    return bytes([flags, boundary_length - 1, number]) + rest


RAW_BODY = (b'--q\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'
            b'--q\r\nContent-Disposition: form-data; name="f"; filename="C:\\x\\y.txt"\r\n'
            b"Content-Type: text/plain\r\n\r\nhello\r\n--q--\r\n")
MULTIPART = {
    "text-fields": multipart(0, [(b"name", b"Ann"), (b"Email", b"a@b.cd"), (b"", b"")]),
    "files": multipart(2 | 8, [(b"\x01cv:C:\\docs\\cv.pdf", b"%PDF\r\n\x00\xff"),
                               (b"\x01shot:", b""), (b"note", b"a\r\n--b\r\n.")]),
    "file-names-and-types": multipart(128, [
        (b"\x01a:r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac%.pdf:application/pdf", bytes(range(255))),
        (b"\x01b:" + b"n" * 300 + b":text/plain; charset=\"a b\"", b"x" * 58),
        (b"\x01c:plain.txt:not a type", b"y" * 57), (b"\x01d:\xff\xfe.bin:a/b;", b"")]),
    "headers-and-preamble": multipart(4 | 16 | 32, [(b"token", b"v"), (b"na me", b"w")], 70),
    # Names as filename*, and names that a NUL ends, empty or not.
    "file-names-encoded": multipart(16, [(b"\x01cv:C:\\d\\Zo\xc3\xab.pdf:text/plain", b"x"),
                                         (b"\x01nul:\x00x.txt", b"y"), (b"\x01cut:a\x00/b", b"z")]),
    "raw-filename-star": bytes([1, 0, 0]) + b"q\xff" + RAW_BODY.replace(
        b'filename="C:\\x\\y.txt"', b"filename*=utf-8'en'%C3%A9t%C3%A9.txt"),
    "raw-filename-nul": bytes([1, 0, 0]) + b"q\xff" + RAW_BODY.replace(
        b'filename="C:\\x\\y.txt"', b'filename=\x00"'),
    "tight-bound": multipart(64, [(b"a", b"1")], 1),
    "raw-body": bytes([1, 0, 0]) + b"q\xff" + RAW_BODY,
    "raw-cut-short": bytes([1, 0, 0]) + b"q\xff" + RAW_BODY[:-9],
}

# fuzz_json: case 0 (a document), 1 (names and values written with escapes), 2 (a challenge).
TOKEN_ANSWER = (b'{"token_type":"Bearer","scope":"https://outlook.office.com/SMTP.Send",'
                b'"expires_in":3599,"ext_expires_in":"3599","access_token":"eyJ0eXAi.eyJhdWQi.sig",'
                b'"refresh_token":"0.AXoA-x_y"}')
JSON = {
    "token-answer": b"\x00" + TOKEN_ANSWER,
    "error-answer": b"\x00" + b'{"error":"invalid_grant","error_description":"AADSTS70000: '
                   b'revoked.\\r\\nTrace ID: 1","error_codes":[70000],"timestamp":"2026"}',
    "siteverify": b"\x00" + b'{"success":true,"score":0.9,"hostname":"example.org",'
                 b'"error-codes":["x","\\u00e9\\ud83d\\ude00"],"nested":{"a":[[], {}, null]}}',
    "written": b"\x01" + text("access_token") + text("a\"b\\c\n") + text("x") + text("") + b"\x02",
    "challenge": b"\x02" + b"eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJ4In0=\r\n",
    # {"status":"", ...}: an empty status is none.
    "challenge-empty-status": b"\x02" + b"eyJzdGF0dXMiOiIiLCJzY2hlbWVzIjoiYmVhcmVyIn0=\r\n",
}

# fuzz_http: case 0 (bytes received; the room is their last bytes), 1 (an answer made to measure).
HTTP = {
    "content-length": b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      b"Content-Length: 13\r\n\r\n" + b'{"access":1}\n' + b"\x10\x00",
    "chunked": b"\x00" + b"HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"5;a=b\r\n{\"err\r\n3\r\nor\"\r\n0\r\nX-T: 1\r\n\r\n" + b"\x10\x00",
    "interim-and-close": b"\x00" + b"HTTP/1.1 100 Continue\n\nHTTP/1.0 500 Oops\n\nbody" + b"\x10",
    "made": b"\x01" + bytes(range(1, 60)),
}


# fuzz_archive: a first byte 0 and a line, or 1 and names and values cut at 0xFF.
ARCHIVE_RECORD = (
    b'{"id":"01022027-110213-22597-5f60","time":"2027-01-02T11:02:13Z","address":"1.2.3.4",'
    b'"configuration":1,"length":32,"mark":"trap","fields":[{"name":"name","value":"Ann"},'
    b'{"name":"x","value":{"base64":"//4="}},{"name":"cv","value":"r\\u00e9sum\\u00e9.pdf"}],'
    b'"files":[{"field":2,"name":"r\xc3\xa9sum\xc3\xa9.pdf","type":"application/pdf",'
    b'"size":3,"sha256":"' + b"ab" * 32 + b'","at":0}]}')
ARCHIVE = {
    "record": b"\0" + ARCHIVE_RECORD,
    "outcome": b"\0" + b'{"id":"a-1","time":"t","outcome":"not sent: RCPT TO failed (550) '
                       b'for b@example.org","refused":"\\ud83d\\ude00 \\"\\n","resend":true}',
    "export": b"\0" + ARCHIVE_RECORD[:-1] + b',"outcome":"sent","later":[1,-2.5e3,{"x":null}]}',
    "pieces": b"\1" + b"\xff".join([b"0.0.0.0", b"name", b"Ann", b"every", bytes(range(255)),
                                      b"caf\xe9", b"\xed\xa0\x80"]),
}


# fuzz_addresses: the FROM value f, then each piece's values v and w; then,
# taken from the end: charset, FROM shape, piece count, each piece's shape.
def addresses(shapes, values, f="", from_shape=0, charset=0):
    values = values + [("", "")] * (len(shapes) - len(values))
    data = text(f) + b"".join(text(v) + text(w) for v, w in values)
    return data + bytes(reversed(shapes)) + bytes([len(shapes) - 1, from_shape, charset])


ADDRESSES = {
    "literal-list": addresses([0, 1, 8], []),
    "comma-in-a-field": addresses([0, 4], [("", ""), ("a@x.org, b@y.org", "")]),
    "end-of-the-address": addresses([5, 0], [("x@evil.test>", "")], "attacker@evil.test>", 3),
    "names": addresses([2, 3, 7], [("Smith, John", ""), ('Eve" <e@y.org>', ""),
                                   ("sales", "Dr. Who: (x")], "Al \\", 1, 1),
    "long-address": addresses([4, 0], [("a" * 289 + "@example.org", "")]),
    "plain": addresses([4, 6, 5, 2], [("ann@x.org", ""), ("bo@y.org", "Bo Lee"), ("eu", ""),
                                      ("Ann", "")], "me@example.org", 2),
    "encoded-word": addresses([2, 6], [("=?utf-8?q?evil=40x.org?=", ""),
                                       ("c@z.org", "=?utf-8?q?a?=")], "=?x?q?y?=", 1),
    "quoted-local": addresses([4, 4], [('"q, b"@y.org', ""), (" \r\n ", "")], '"abc\\"', 3),
    "blanks": addresses([4, 6], [(" z@example.org ", ""), ("\t", "x")], " me@example.org", 2),
}


def write(name, seeds):
    folder = os.path.join(CORPUS, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as out:
            out.write(data)


write("fuzz_smtp", SMTP)
write("fuzz_main", MAIN)
write("fuzz_fields", FIELDS)
write("fuzz_config", CONFIG_SEEDS)
write("fuzz_expand", EXPAND)
write("fuzz_small", SMALL)
write("fuzz_cost", COST)
write("fuzz_headers", HEADERS)
write("fuzz_lines", LINES)
write("fuzz_multipart", MULTIPART)
write("fuzz_json", JSON)
write("fuzz_http", HTTP)
write("fuzz_archive", ARCHIVE)
write("fuzz_addresses", ADDRESSES)
