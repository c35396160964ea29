/*
 * https - the HTTPS client (see https.h).
 *
 * HttpsPost() goes: the URL read, the host looked up, a TCP connection whose
 * every wait is at most HttpsWait and all of whose waits end by one
 * deadline, the TLS handshake with the host's name, the request in one
 * send, and reads until http-answer.h says the answer is whole or broken.
 * The connection is then closed at once: the answer's end is all that the
 * client waits for.
 */
#include "https.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "http-answer.h"
#include "platform.h"
#include "socket.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char HttpsScheme[] = "https://";
const int HttpsSchemeLength = sizeof HttpsScheme - 1;
const int HttpsPortMax = 65535;
/* A host name has at most 253 characters. */
const int HttpsHostMax = 253;
/* Room for the request's head without the path and host, whose rooms are added. */
const int HttpsHeadRoom = 256;

static const char HttpsRequestFormat[] = "POST %s HTTP/1.1\r\n"
                                         "Host: %s%s\r\n"
                                         "Accept: application/json\r\n"
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: %d\r\n"
                                         "Connection: close\r\n"
                                         "\r\n";

static int HttpsIsHostCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '.';
}

/* The port behind the host's ":", digits only, 1 to 65535. */
static int HttpsPortValue(const char *digits, int length, int *port) {
    int value = 0;

    if (length == 0)
        return 0;
    for (int i = 0; i < length; i++) {
        if (digits[i] < '0' || digits[i] > '9')
            return 0;
        value = value * 10 + (digits[i] - '0');
        if (value > HttpsPortMax)
            return 0;
    }
    *port = value;
    return value > 0;
}

/* host[:port], up to the path; no user part, no IPv6 literal. */
static int HttpsAuthority(const char *text, int length, HttpsUrl *parsed) {
    int hostLength = 0;

    while (hostLength < length && HttpsIsHostCharacter(text[hostLength]))
        hostLength++;
    if (hostLength == 0 || hostLength > HttpsHostMax || text[0] == '.' || text[0] == '-')
        return 0;
    memcpy(parsed->host, text, (size_t)hostLength);
    parsed->host[hostLength] = '\0';
    parsed->port = HttpsDefaultPort;
    if (hostLength == length)
        return 1;
    return text[hostLength] == ':' &&
           HttpsPortValue(text + hostLength + 1, length - hostLength - 1, &parsed->port);
}

/* The path and query: visible ASCII only, no fragment. */
static int HttpsPath(const char *text, HttpsUrl *parsed) {
    int length = StrLength(text);
    int slash = text[0] != '/';

    if (length + slash >= HttpsPathSize)
        return 0;
    for (int i = 0; i < length; i++)
        if ((unsigned char)text[i] <= ' ' || (unsigned char)text[i] >= 0x7F || text[i] == '#')
            return 0;
    parsed->path[0] = '/';
    memcpy(parsed->path + slash, text, (size_t)length + 1);
    return 1;
}

int HttpsUrlParse(const char *url, HttpsUrl *parsed) {
    const char *authority;
    int length = 0;

    CheckArgument(url);
    CheckArgument(parsed);
    memset(parsed, 0, sizeof *parsed);
    if (!StrEqualNoCaseN(url, HttpsScheme, HttpsSchemeLength))
        return 0;
    authority = url + HttpsSchemeLength;
    while (authority[length] != '\0' && authority[length] != '/' && authority[length] != '?' &&
           authority[length] != '#')
        length++;
    if (!HttpsAuthority(authority, length, parsed) || !HttpsPath(authority + length, parsed)) {
        memset(parsed, 0, sizeof *parsed);
        return 0;
    }
    return 1;
}

static int HttpsFail(char *reason, int reasonSize, const char *format, ...) TESK_PRINTF(3, 4);

static int HttpsFail(char *reason, int reasonSize, const char *format, ...) {
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(reason, (size_t)reasonSize, format, arguments);
    va_end(arguments);
    return 0;
}

static const char *HttpsTlsFailureText(PlatformTlsFailure failure) {
    switch (failure) {
    case PlatformTlsFailureUnavailable:
        return "TLS is not available";
    case PlatformTlsFailureUntrusted:
        return "its certificate is not trusted";
    case PlatformTlsFailureExpired:
        return "its certificate has expired or is not valid yet";
    case PlatformTlsFailureWrongName:
        return "its certificate does not name the host";
    case PlatformTlsFailureUsage:
        return "its certificate is not meant for a server";
    default:
        return "the TLS handshake failed";
    }
}

/* The connection and the handshake, every wait bounded by wait. */
static int HttpsConnect(Socket *socket, const HttpsUrl *url, int wait, char *reason,
                        int reasonSize) {
    PlatformTlsFailure failure = PlatformTlsFailureNone;
    char tlsReason[PlatformTlsTextSize];
    NetHost host;

    if (!NetResolve(&host, url->host))
        return HttpsFail(reason, reasonSize, "the name %s was not found", url->host);
    SocketOpen(socket, SocketProtocolTcp);
    socket->receiveTimeout = wait < socket->receiveTimeout ? wait : socket->receiveTimeout;
    socket->sendTimeout = socket->receiveTimeout;
    if (!SocketConnect(socket, host.address, url->port))
        return HttpsFail(reason, reasonSize, "the connection to %s:%d failed: %s", url->host,
                         url->port, NetErrorCodeText(SocketConnectError()));
    if (!SocketStartTls(socket, url->host, &failure, tlsReason, sizeof tlsReason))
        return HttpsFail(reason, reasonSize, "TLS with %s: %s (%s)", url->host,
                         HttpsTlsFailureText(failure), tlsReason);
    return 1;
}

/* The head and the form in one send, so that they leave in one TLS record where they fit. */
static int HttpsRequest(Socket *socket, const HttpsUrl *url, const char *form, int formLength,
                        char *reason, int reasonSize) {
    char port[8] = "";
    int size = HttpsHeadRoom + HttpsPathSize + HttpsHostSize + formLength;
    char *request = (char *)MemAlloc(size, __FILE__, __LINE__);
    int sent = 0;

    if (url->port != HttpsDefaultPort)
        snprintf(port, sizeof port, ":%d", url->port);
    int length =
        snprintf(request, (size_t)size, HttpsRequestFormat, url->path, url->host, port, formLength);
    memcpy(request + length, form, (size_t)formLength);
    int done =
        SocketSend(socket, request, length + formLength, &sent) && sent == length + formLength;
    /* The form may hold a secret: it stays in no memory that is handed out again. */
    memset(request, 0, (size_t)size);
    MemFree(&request, size, __FILE__, __LINE__);
    return done ? 1
                : HttpsFail(reason, reasonSize, "the request could not be sent to %s", url->host);
}

/* Reads until the answer is whole; the body goes into result. */
static int HttpsAnswer(Socket *socket, const HttpsUrl *url, int deadline, HttpsResult *result,
                       char *reason, int reasonSize) {
    char *bytes = (char *)MemAlloc(HttpsAnswerMax, __FILE__, __LINE__);
    HttpAnswerState state = HttpAnswerIncomplete;
    HttpAnswer answer;
    int received = 0, count = 0, closed = 0, late = 0;

    result->bodySize = HttpsAnswerMax + 1;
    result->body = (char *)MemAlloc(result->bodySize, __FILE__, __LINE__);
    while (state == HttpAnswerIncomplete && received < HttpsAnswerMax) {
        closed = !SocketReceiveBefore(socket, bytes + received, HttpsAnswerMax - received, &count,
                                      deadline);
        received += closed ? 0 : count;
        state = HttpAnswerRead(bytes, received, closed, result->body, HttpsAnswerMax, &answer);
        /* A read that ran out of time is no end of the connection: the answer is cut off. */
        late = closed && (int)((unsigned)deadline - (unsigned)PlatformMilliseconds()) <= 0;
        if (late)
            state = HttpAnswerBroken;
    }
    memset(bytes, 0, HttpsAnswerMax);
    MemFree(&bytes, HttpsAnswerMax, __FILE__, __LINE__);
    if (state == HttpAnswerComplete) {
        result->status = answer.status;
        result->bodyLength = answer.bodyLength;
        result->body[answer.bodyLength] = '\0';
        return 1;
    }
    HttpsResultRelease(result);
    if (state == HttpAnswerIncomplete)
        return HttpsFail(reason, reasonSize, "the answer of %s is larger than %d bytes", url->host,
                         HttpsAnswerMax);
    if (late)
        return HttpsFail(reason, reasonSize, "%s did not answer in time", url->host);
    return HttpsFail(reason, reasonSize,
                     "the answer of %s is no HTTP/1.1 answer, or it was cut off", url->host);
}

int HttpsPost(const char *url, const char *form, int formLength, HttpsResult *result, char *reason,
              int reasonSize) {
    return HttpsPostWithin(url, form, formLength, HttpsWait, result, reason, reasonSize);
}

int HttpsPostWithin(const char *url, const char *form, int formLength, int wait,
                    HttpsResult *result, char *reason, int reasonSize) {
    HttpsUrl parsed;
    Socket *socket = nullptr;
    int deadline;
    int done;

    CheckArgument(url);
    CheckArgument(form);
    CheckArgument(result);
    CheckArgument(reason);
    memset(result, 0, sizeof *result);
    reason[0] = '\0';
    if (!HttpsUrlParse(url, &parsed))
        return HttpsFail(reason, reasonSize, "'%s' is no https:// URL", url);
    SocketCreate(&socket);
    deadline = SocketDeadlineWithin(socket, wait);
    done = HttpsConnect(socket, &parsed, wait, reason, reasonSize) &&
           HttpsRequest(socket, &parsed, form, formLength, reason, reasonSize) &&
           HttpsAnswer(socket, &parsed, deadline, result, reason, reasonSize);
    SocketClose(socket);
    SocketDestroy(&socket);
    return done;
}

void HttpsResultRelease(HttpsResult *result) {
    CheckArgument(result);
    if (result->body != nullptr) {
        memset(result->body, 0, (size_t)result->bodySize);
        MemFree(&result->body, result->bodySize, __FILE__, __LINE__);
    }
    memset(result, 0, sizeof *result);
}
