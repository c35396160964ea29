"""dovra, the whole program - load, end to end: 200 submissions from 20
concurrent clients through lighttpd and the program into a private Postfix.
Each submission carries its own token; every one must be answered with the
redirect, delivered exactly once with its own values, and logged as one whole
line of the day's log.

    test_load.py PROGRAM [unittest options]
"""

import concurrent.futures
import re
import sys
import time
import unittest

import peers
import sample

CLIENTS = 20
SUBMISSIONS_PER_CLIENT = 10
SUBMISSIONS = CLIENTS * SUBMISSIONS_PER_CLIENT

DELIVERY_TIMEOUT = 120

CONFIG = "\n".join([
    "CONFIG: 1",
    "SERVER: 127.0.0.1",
    "FROM: Dovra Website <website@example.test>",
    "TO: Sales Desk <sales@example.test>",
    "SUBJECT: Load &token;",
    "SUCCESS: " + sample.SUCCESS,
    "LOG: &token; from &name; <&Email;>",
    "REQUIRED: token,name,Email",
    "BODY",
    "Token: &token;",
    "Name: &name;",
    "Email: &Email;",
    "&message;",
    ":BODY",
    "",
])


def submission(client, number):
    token = "c%02d-s%02d" % (client, number)
    address = "visitor.%s@example.test" % token
    return {"Config": "1", "token": token, "name": "Visitor %d of client %d" % (number, client),
            "Email": address, "EmailDoubleCheck": address,
            "message": "Message %s\r\n.\r\nwith its own text: %s" % (token, token[::-1])}


def expected_body(values):
    lines = ["Token: " + values["token"], "Name: " + values["name"], "Email: " + values["Email"]]
    return "\n".join(lines + values["message"].split("\r\n")) + "\n\n"


def run_client(client):
    """One client's submissions one after the other; returns (values,
    status, Location) for each."""
    results = []
    for number in range(SUBMISSIONS_PER_CLIENT):
        values = submission(client, number)
        reply = peers.http_request("POST", "/cgi-bin/dovra", sample.encode(values))
        results.append((values, reply.status, reply.headers.get("Location")))
    return results


class LoadTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        work = peers.make_work_dir(cls)
        cls.site = peers.Site(work / "site", cls.program)
        cls.site.write_config(CONFIG)
        cls.mail = peers.start(cls, peers.Postfix(work / "postfix"))
        cls.web = peers.start(cls, peers.Lighttpd(cls.site))

    def delivered(self):
        return len(re.findall(r"status=sent \(delivered to maildir\)", self.mail.log()))

    def test_every_submission_is_answered_delivered_once_and_logged(self):
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            results = [r for rs in pool.map(run_client, range(CLIENTS)) for r in rs]
        answered = time.monotonic() - started
        peers.wait_until(lambda: self.delivered() >= SUBMISSIONS, DELIVERY_TIMEOUT,
                         lambda: "%d deliveries, %d so far" % (SUBMISSIONS, self.delivered()))
        finished = time.monotonic() - started
        print("\n%d submissions from %d clients: answered in %.1f s, all delivered after %.1f s"
              % (SUBMISSIONS, CLIENTS, answered, finished), file=sys.stderr)

        sent = {values["token"]: values for values, _, _ in results}
        self.assertEqual(len(sent), SUBMISSIONS)
        for values, status, location in results:
            self.assertEqual((status, location), (302, sample.SUCCESS), values["token"])
        self.assertEqual(self.web.sanitizer_reports(), [])

        # Every delivery is logged before its file is in new/; nothing may
        # come late, nothing twice.
        time.sleep(0.5)
        self.assertEqual(self.delivered(), SUBMISSIONS)
        messages = self.mail.messages()
        self.assertEqual(len(messages), SUBMISSIONS)
        received = {}
        for data in messages:
            message = sample.parse_message(data)
            token = message["Subject"].removeprefix("Load ")
            self.assertNotIn(token, received, "delivered twice")
            received[token] = message
        self.assertEqual(set(received), set(sent))
        for token, message in received.items():
            self.assertEqual(message.get_payload(), expected_body(sent[token]), token)

        # One whole line per submission: each ends with its line end and
        # carries its own values.
        text = self.site.log_text()
        self.assertTrue(text.endswith("\n"), text[-200:])
        self.assertEqual(len(text.splitlines()), SUBMISSIONS)
        logged = {}
        for line in text.splitlines():
            entry = sample.LOG_LINE.match(line)
            self.assertIsNotNone(entry, line)
            self.assertEqual(entry["address"], peers.LOOPBACK)
            token = entry["text"].split(" ")[1]
            self.assertNotIn(token, logged, line)
            logged[token] = entry["text"]
        self.assertEqual(set(logged), set(sent))
        for token, values in sent.items():
            self.assertEqual(logged[token], "(1) %s from %s <%s>"
                             % (token, values["name"], values["Email"]))


if __name__ == "__main__":
    peers.enter_private_network()
    LoadTest.program = sample.program_argument()
    unittest.main()
