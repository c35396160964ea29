"""The configuration and the submissions that the end-to-end tests send, and
what the program must make of them: the pages, the log line, the mail."""

import email
import email.policy
import re
import sys
import urllib.parse

SUCCESS = "/thanks.html"

# A site owner's configuration as written on Windows: CRLF line ends. The
# body has a line of a single dot and one that starts with two, which the
# program must stuff on the SMTP wire and Postfix must unstuff again.
CONFIG = "\r\n".join([
    "CONFIGCOUNT: 2",
    "CONFIG: 1",
    "SERVER: 127.0.0.1",
    "FROM: Dovra Website <website@example.test>",
    "TO: Sales Desk <sales@example.test>",
    "SUBJECT: Order from &name;",
    "SUCCESS: " + SUCCESS,
    "REQUIRED: name,Email",
    "BODY",
    "An order from the web site",
    "Name: &name;",
    "Email: &Email;",
    ".",
    "..two dots",
    "Message:",
    "&message;",
    ":BODY",
    "CONFIG: 2",
    "SERVER: 127.0.0.1",
    "FROM: website@example.test",
    "TO: support@example.test",
    "SUBJECT: Question",
    "",
])

X_MAILER = "Korvane Dovra v2.00 (https://dovra.korvane.example/)"

# A message typed into a text area: CRLF line ends, and a line of a single
# dot that must not end the mail early.
MESSAGE = "First line\r\n.\r\nLast line & more"


def fields(**changes):
    """The fields of a good submission to config 1, with changes; a field
    changed to None is left out."""
    values = {"Config": "1", "name": "Ann Example", "Email": "ann@example.test",
              "EmailDoubleCheck": "ann@example.test", "message": MESSAGE}
    values.update(changes)
    return values


def encode(values):
    return urllib.parse.urlencode({k: v for k, v in values.items() if v is not None})


def expected_body(values):
    """The body Postfix stores for config 1 (Maildir lines end in LF). The
    configured body ends with a line end, and the end-of-data line's own
    CRLF follows it, so the body ends with an empty line."""
    lines = ["An order from the web site", "Name: " + values["name"], "Email: " + values["Email"],
             ".", "..two dots", "Message:"] + values["message"].split("\r\n")
    return "\n".join(lines) + "\n\n"


# The log text of config 1: LOG is empty, so FROM->TO [SUBJECT] as configured.
LOG_TEXT = "(1) Dovra Website <website@example.test>->Sales Desk <sales@example.test>" \
           " [Order from &name;]"


LOG_LINE = re.compile(r"^(?P<address>\S*) (?P<stamp>[0-9A-F]{8}) (?P<text>.*?)\r?$")

# The refusals of the form checks: the field changes that cause them and the
# message of the page.
REFUSALS = [
    ("required", dict(name=None), "All required fields must be filled in!"),
    ("email", dict(Email="ann.example.test", EmailDoubleCheck="ann.example.test"),
     "The Email specified is invalid, please doublecheck it and try again."),
    ("doublecheck", dict(EmailDoubleCheck="ann@example.org"),
     "The information you entered does not match, please doublecheck try again."),
]

UNABLE_TO_SEND = "Unable to send message"


def page(message):
    """The page the program answers with, line ends as LF."""
    return ("<HTML><BODY><PRE>\n" + message + "\n\nPress your browsers 'Back' button to "
            "continue...\n</PRE></BODY></HTML>\n")


def normalised(text):
    return text.replace("\r\n", "\n")


def parse_message(data):
    return email.message_from_bytes(data, policy=email.policy.compat32)


def find_message(messages, subject):
    for data in messages:
        if parse_message(data)["Subject"] == subject:
            return data
    return None


def program_argument():
    """The program under test: the first argument; the rest go to unittest."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s PROGRAM [unittest options]" % sys.argv[0])
    return sys.argv.pop(1)
