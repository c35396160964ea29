/*
 * https - the program's one HTTPS client: a POST of a form
 * (application/x-www-form-urlencoded) to an https:// URL, and its answer.
 *
 * Layer: in TeskCore beside cgi, on top of socket. It calls socket (the
 * connection and its TLS session), http-answer (the reading of the answer),
 * tesk-str and tesk-core, and nothing of the form mailer: it knows nothing
 * of tokens or mail, so that every part of the program that asks a web
 * service (the OAuth token endpoint, a CAPTCHA check) and dovra-check use
 * the same client, with the same trust rules as the mail's submission.
 *
 *	HttpsResult result;
 *	if (HttpsPost(url, form, formLength, &result, reason, sizeof reason))
 *	    ... result.status, result.body (result.bodyLength bytes, terminated) ...
 *	HttpsResultRelease(&result);
 *
 * The connection is TLS from its first byte, through SocketStartTls(): the
 * certificate must chain to a root in the system's store and name the URL's
 * host, and TLS 1.2 is the least version; nothing turns that off, and there
 * is no plain http:// at all. One request, HTTP/1.1 with Connection: close,
 * and one answer, read within HttpsWait and HttpsAnswerMax bytes; an answer
 * that sends elsewhere (3xx) is returned as it is, never followed. The form
 * may hold secrets: it goes nowhere but into the TLS session, and neither
 * it nor the answer's body is ever traced.
 */
#ifndef TESKCORE_HTTPS_H
#define TESKCORE_HTTPS_H

/*
 * The whole exchange, from the connection to the answer's last byte, waits
 * at most 30 s: a web service answers in well under a second, and the
 * visitor's browser waits for the request.
 */
const int HttpsWait = 30000;
/* The answer may take 64 KiB: a token answer has a few KB, a check's answer less. */
const int HttpsAnswerMax = 65536;
/* Room for a URL's host name (253 characters at most) and its terminator. */
const int HttpsHostSize = 256;
/* Room for a URL's path and query, terminator included; a configured text is shorter. */
const int HttpsPathSize = 1024;
const int HttpsDefaultPort = 443;

struct HttpsUrl {
    char host[HttpsHostSize];
    int port;
    char path[HttpsPathSize]; /* from its "/" on; "/" when the URL has none */
};

struct HttpsResult {
    int status;     /* the answer's status code */
    char *body;     /* tracked memory, terminated; null before an answer */
    int bodyLength; /* bytes before the terminator */
    int bodySize;   /* bytes allocated */
};

/*
 * An "https://host[:port][/path]" URL, the scheme and host in any case; 0
 * for any other scheme, a user part, a fragment, a port outside 1 to
 * 65535, a host that is no DNS name or IPv4 address, or a byte that a
 * request line cannot carry.
 */
int HttpsUrlParse(const char *url, HttpsUrl *parsed);

/*
 * POSTs the formLength bytes of form to url and reads the answer. 1 when an
 * answer came, whatever its status; 0 with reason (reasonSize bytes) telling
 * why not: the URL, the name lookup, the connection, TLS and the
 * certificate, a wait or a size bound, or an answer that is no HTTP.
 * NetStartup() must have run. The result is released by the caller.
 */
int HttpsPost(const char *url, const char *form, int formLength, HttpsResult *result, char *reason,
              int reasonSize);
/* HttpsPost() whose whole exchange waits at most wait ms instead of HttpsWait. */
int HttpsPostWithin(const char *url, const char *form, int formLength, int wait,
                    HttpsResult *result, char *reason, int reasonSize);
void HttpsResultRelease(HttpsResult *result);

#endif
