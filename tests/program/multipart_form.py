"""Forms as a browser sends them with enctype="multipart/form-data", built
by Python's email package, and the same fields URL-encoded by urllib.

A field is (name, value) with bytes, or (name, FileField(...)) for a file
input. Text values are given with CR LF line ends, as browsers send them in
both encodings; a file's content goes into the body byte for byte.
"""

import email.generator
import email.message
import email.policy
import io
import urllib.parse
from email.mime.multipart import MIMEMultipart

# Headers as written, no folding, CR LF: the layout of a browser's request.
FORM_POLICY = email.policy.compat32.clone(linesep="\r\n", max_line_length=0)


class FileField:
    def __init__(self, filename, content=b"", content_type=b"application/octet-stream"):
        self.filename = filename
        self.content = content
        self.content_type = content_type


def raw(data):
    """Bytes as a str that the email generator writes back unchanged."""
    return data.decode("ascii", "surrogateescape")


def multipart(fields, boundary=None):
    """(CONTENT_TYPE, body) of the fields as a multipart/form-data request."""
    root = MIMEMultipart("form-data", boundary=boundary, policy=FORM_POLICY)
    contents = {}
    for name, value in fields:
        part = email.message.Message(policy=FORM_POLICY)
        if isinstance(value, FileField):
            if value.content_type is not None:
                part["Content-Type"] = raw(value.content_type)
            part["Content-Disposition"] = 'form-data; name="%s"; filename="%s"' % (
                raw(name), raw(value.filename))
            # The generator would turn the file's line ends into CR LF: it goes in afterwards.
            token = "@@content-%d@@" % len(contents)
            contents[token.encode()] = value.content
            part.set_payload(token)
        else:
            part["Content-Disposition"] = 'form-data; name="%s"' % raw(name)
            part.set_payload(raw(value))
        root.attach(part)
    out = io.BytesIO()
    email.generator.BytesGenerator(out, policy=FORM_POLICY, mangle_from_=False).flatten(root)
    head, body = out.getvalue().split(b"\r\n\r\n", 1)
    for token, content in contents.items():
        body = body.replace(token, content)
    boundary = root.get_boundary().encode()
    for content in contents.values():
        assert b"--" + boundary not in content
    content_type = next(line for line in head.split(b"\r\n")
                        if line.lower().startswith(b"content-type:"))
    return content_type.split(b":", 1)[1].strip().decode("latin-1"), body


def urlencoded(fields):
    """The same fields URL-encoded, as a browser sends them: a file field gives its name."""
    return urllib.parse.urlencode(
        [(name, value.filename if isinstance(value, FileField) else value)
         for name, value in fields]).encode("ascii")


def post_multipart(site, fields, boundary=None, env=None, **request):
    content_type, body = multipart(fields, boundary)
    environment = {"CONTENT_TYPE": content_type}
    environment.update(env or {})
    return site.run(post=body, env=environment, **request)


def post_urlencoded(site, fields, env=None, **request):
    environment = {"CONTENT_TYPE": "application/x-www-form-urlencoded"}
    environment.update(env or {})
    return site.run(post=urlencoded(fields), env=environment, **request)
