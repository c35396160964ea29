"""An OAuth 2.0 token endpoint stand-in for the tests of the OAuth login:
HTTPS on 127.0.0.1 with a certificate of the test CA (provider.py), and an
SMTP authenticator for the scripted provider that takes the tokens it gave.

TokenEndpoint serves POST /token (client credentials, refresh token and
device code grants), POST /devicecode (RFC 8628) and POST /introspect (RFC
7662, for Dovecot). Refresh tokens rotate: each refresh gives a new one and
spends the old, and a spent one gets invalid_grant, as a provider that
revokes a used refresh token does. Every request is recorded: its path, its
head and its form. A mode changes the answers:

    "ok"            tokens, with Content-Length
    "chunked"       tokens, the body in chunks
    "close"         tokens, the body ended by the close of the connection
    "invalid_grant" every grant refused as revoked
    "500"           an HTML page with status 500
    "bad-json"      a body that is no JSON
    "redirect"      302 to another place
    "slow"          tokens after `delay` seconds

The access tokens are "at-N", the refresh tokens "rt-N".
"""

import base64
import json
import os
import ssl
import threading
import time
import urllib.parse

from dovra_harness import LoopbackListener

CLIENT_ID = "client-0c6f"
CLIENT_SECRET = "s3cr3t~&=+ value"
EXPIRES_IN = 3599
DEVICE_CODE = "device-code-9F"
USER_CODE = "WDJB-MJHT"
TIMEOUT = 60


def xoauth2(user, token):
    return base64.b64encode(b"user=" + user.encode() + b"\x01auth=Bearer " + token.encode() +
                            b"\x01\x01")


def oauthbearer(user, host, port, token):
    return base64.b64encode(b"n,a=" + user.encode() + b",\x01host=" + host.encode() +
                            b"\x01port=%d\x01auth=Bearer " % port + token.encode() + b"\x01\x01")


def fnv_name(url, client, user, scope):
    """The store's file stem of a login (oauth-store.cpp)."""
    value = 14695981039346656037
    for text in (url, client, user, scope):
        for byte in text.encode() + b"\n":
            value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return "t%016x" % value


def store_text(url, client, user, scope, access="", expires=0, refresh=""):
    return ("dovra-tokens 1\nurl %s\nclient %s\nuser %s\nscope %s\naccess %s\nexpires %d\n"
            "refresh %s\n" % (url, client, user, scope, access, expires, refresh))


class TokenEndpoint(LoopbackListener):
    def __init__(self, test, port, certificates, chain, mode="ok", delay=0, pending=0,
                 client_secret=CLIENT_SECRET, username=""):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        stem = os.path.basename(chain).split(".")[0]
        self.context.load_cert_chain(chain, certificates.path(stem, "key"))
        self.mode = mode
        self.delay = delay
        self.client_secret = client_secret
        self.username = username  # the mailbox that introspection names for every good token
        self.requests = []  # (path, head, form) of each request
        self.handshakes_failed = 0
        self.issued = 0
        self.access = set()    # access tokens that are good
        self.refresh = set()   # refresh tokens that may be spent once
        self.spent = []        # refresh tokens in the order they were spent
        self.pending = pending  # device polls answered authorization_pending before the grant
        self.state = threading.Lock()
        super().__init__(test, port, backlog=128)

    def add_refresh_token(self, token):
        with self.state:
            self.refresh.add(token)

    def grants(self, kind):
        return [form for path, head, form in self.requests
                if path == "/token" and form.get("grant_type") == kind]

    def _issue(self, rotate):
        with self.state:
            self.issued += 1
            access = "at-%d" % self.issued
            self.access.add(access)
            answer = {"token_type": "Bearer", "access_token": access, "expires_in": EXPIRES_IN,
                      "scope": "https://mail.provider.test/.default"}
            if rotate:
                refresh = "rt-%d" % self.issued
                self.refresh.add(refresh)
                answer["refresh_token"] = refresh
        return 200, answer

    def _token(self, form):
        if form.get("client_id") != CLIENT_ID:
            return 400, {"error": "invalid_client", "error_description": "unknown client"}
        kind = form.get("grant_type")
        if kind == "client_credentials":
            if form.get("client_secret") != self.client_secret:
                return 401, {"error": "invalid_client", "error_description": "bad secret"}
            return self._issue(rotate=False)
        if kind == "refresh_token":
            token = form.get("refresh_token")
            with self.state:
                good = token in self.refresh
                self.refresh.discard(token)
                self.spent.append(token)
            if not good:
                return 400, {"error": "invalid_grant",
                             "error_description": "AADSTS70000: the refresh token was spent "
                                                  "or revoked.\r\nTrace ID: 42"}
            return self._issue(rotate=True)
        if kind == "urn:ietf:params:oauth:grant-type:device_code":
            if form.get("device_code") != DEVICE_CODE:
                return 400, {"error": "invalid_grant"}
            with self.state:
                self.pending -= 1
                waiting = self.pending >= 0
            if waiting:
                return 400, {"error": "authorization_pending"}
            return self._issue(rotate=True)
        return 400, {"error": "unsupported_grant_type"}

    def _answer(self, path, form):
        if self.mode == "invalid_grant" and path == "/token":
            return 400, {"error": "invalid_grant", "error_description": "AADSTS50173: revoked"}
        if path == "/token":
            return self._token(form)
        if path == "/devicecode":
            return 200, {"device_code": DEVICE_CODE, "user_code": USER_CODE,
                         "verification_uri": "https://mail.provider.test/devicelogin",
                         "expires_in": 900, "interval": 1,
                         "message": "To sign in, use a web browser to open the page "
                                    "https://mail.provider.test/devicelogin and enter the code "
                                    "WDJB-MJHT to authenticate."}
        if path == "/introspect":
            with self.state:
                active = form.get("token") in self.access
            return 200, {"active": True, "username": self.username} if active else \
                {"active": False}
        return 404, {"error": "not_found"}

    def _send(self, connection, status, answer):
        body = json.dumps(answer).encode()
        reason = {200: b"OK", 400: b"Bad Request", 401: b"Unauthorized"}.get(status, b"Other")
        if self.mode == "500":
            status, reason, body = 500, b"Internal Server Error", b"<html>oops</html>"
        if self.mode == "bad-json":
            body = b'{"access_token": "at-x", "token_type": "Bearer"'
        if self.mode == "redirect":
            connection.sendall(b"HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/token\r\n"
                               b"Content-Length: 0\r\n\r\n")
            return
        head = b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n" % (status, reason)
        if self.mode == "chunked":
            pieces = [body[i:i + 7] for i in range(0, len(body), 7)]
            chunks = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)
            connection.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n" + chunks +
                               b"0\r\n\r\n")
        elif self.mode == "close":
            connection.sendall(head + b"Connection: close\r\n\r\n" + body)
        else:
            connection.sendall(head + b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def serve(self, connection):
        connection.settimeout(TIMEOUT)
        try:
            secure = self.context.wrap_socket(connection, server_side=True)
        except (OSError, ssl.SSLError):
            with self.state:
                self.handshakes_failed += 1
            connection.close()
            return
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = secure.recv(65536)
                if not piece:
                    return
                data += piece
            head, body = data.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(body) < length:
                piece = secure.recv(65536)
                if not piece:
                    return
                body += piece
            path = head.split(b" ")[1].decode()
            form = dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))
            with self.state:
                self.requests.append((path, head, form))
            if self.mode == "slow":
                time.sleep(self.delay)
            status, answer = self._answer(path, form)
            self._send(secure, status, answer)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                secure.close()
            except OSError:
                pass


class Authenticator:
    """The provider's check of AUTH XOAUTH2 and OAUTHBEARER: the token must be
    one that the endpoint gave (and not refused by the test); a refused token
    gets the 334 error challenge, then 535 after the client's answer."""

    ERROR = base64.b64encode(json.dumps({"status": "401", "schemes": "bearer",
                                         "scope": "https://mail.google.com/"}).encode())

    def __init__(self, endpoint, user, refused=(), challenge=True):
        self.endpoint = endpoint
        self.user = user
        self.refused = set(refused)
        self.challenge = challenge

    def token_of(self, mechanism, data):
        text = base64.b64decode(data)
        fields = text.split(b"\x01")
        if mechanism == b"XOAUTH2":
            user = fields[0][len(b"user="):]
        else:
            user = fields[0][len(b"n,a="):-1]
        auth = [f for f in fields if f.startswith(b"auth=Bearer ")]
        return user.decode(), auth[0][len(b"auth=Bearer "):].decode() if auth else ""

    def __call__(self, session, line):
        parts = line.split(b" ")
        mechanism = parts[1].upper() if len(parts) > 1 else b""
        if mechanism not in (b"XOAUTH2", b"OAUTHBEARER") or len(parts) != 3:
            session.connection.sendall(b"504 5.5.4 Unrecognized authentication type\r\n")
            return True
        user, token = self.token_of(mechanism, parts[2])
        with self.endpoint.state:
            good = token in self.endpoint.access and token not in self.refused
        if good and user == self.user:
            session.connection.sendall(b"235 2.7.0 Accepted\r\n")
            return True
        if self.challenge:
            session.connection.sendall(b"334 " + self.ERROR + b"\r\n")
            if session.line() is None:
                return False
        session.connection.sendall(b"535 5.7.8 Username and Password not accepted\r\n")
        return True
