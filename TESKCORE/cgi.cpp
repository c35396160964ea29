/*
 * cgi - the boundary to the web server.
 *
 * CgiInit() takes the request from the CGI environment once per process: the
 * query string of a GET, or a POST body, which is read at once when it is
 * small and left on standard input for CgiReadQuery() when it is large. The
 * output operations write the response to standard output through stdio
 * only, so that headers, page text and comments reach the web server in the
 * order in which they were written.
 */
#include "cgi.h"

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "tesk-str.h"

static const char ContentTypeHeader[] = "Content-Type: text/html\n\n";

/* Room for an int in decimal: a sign, the ten digits of 2147483647 and the terminator. */
static const int IntTextSize = 12;

/* The request as CgiInit() found it; kept until the process ends. */
static int headerSent;
static const char *queryText;
static int queryLength;
static int readPosition;
static const char *remoteAddress;
static int announcedLength;
static char bodyBuffer[CgiBodyAtOnceMax + 1];
/* The comments of CgiCommentOnPage() that wait for the end of the page, each once. */
static const char *pageComments[CgiPageCommentsMax];
static int pageCommentCount;
/* The header lines that every answer carries from CgiAllowOrigin() and CgiRetryAfter() on. */
static const char *allowedOrigin;
static int retrySeconds = -1;

/*
 * The answer leaves in blocks of this buffer, most answers in one. Without
 * a buffer of its own, the C library of Windows asks the system for every
 * byte it writes whether standard output is a console (under Wine a round
 * trip to its server each, measured), and glibc asks the system for the
 * stream's kind before its first write. 4096 bytes are a pipe's page.
 */
static const int CgiAnswerBufferSize = 4096;
static char answerBuffer[CgiAnswerBufferSize];
static int answerBuffered;

/*
 * Once per process, before the answer's first byte; what came before leaves
 * first. Only the stream of descriptor 1 takes the buffer: one put in
 * stdout's place, such as a memory stream, has no descriptor and keeps its own.
 */
static void BufferAnswer(void) {
    const int standardOutput = 1;

    if (answerBuffered || fileno(stdout) != standardOutput)
        return;
    fflush(stdout);
    setvbuf(stdout, answerBuffer, _IOFBF, sizeof answerBuffer);
    answerBuffered = 1;
}

/* White space as the C library's conversions skip it: the blank, tab to carriage return. */
static int IsSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

/*
 * Whether a run of digits that StrParseDigits() held at INT_MAX says
 * INT_MAX itself rather than more: leading zeros aside, it is then INT_MAX's
 * own digits and no further one.
 */
static int SaysIntMax(const char *digits) {
    char largest[IntTextSize];
    int value;

    snprintf(largest, sizeof largest, "%d", INT_MAX);
    while (*digits == '0')
        digits++;
    int length = StrLength(largest);
    return StrParseDigits(digits, &value) == length && StrEqualN(digits, largest, length);
}

int CgiParseDecimal(const char *text) {
    int value;

    CheckArgument(text);
    while (IsSpace(*text))
        text++;
    char sign = *text;
    if (sign == '-' || sign == '+')
        text++;
    StrParseDigits(text, &value);
    if (sign != '-')
        return value;
    /* INT_MIN lies one further from zero than INT_MAX, where a longer run is held. */
    return value == INT_MAX && !SaysIntMax(text) ? INT_MIN : -value;
}

/* The announced body length; an absent CONTENT_LENGTH announces nothing. */
static int AnnouncedLength(void) {
    const char *text = getenv("CONTENT_LENGTH");
    return text ? CgiParseDecimal(text) : 0;
}

static void TakeQueryString(void) {
    queryText = getenv("QUERY_STRING");
    queryLength = queryText ? StrLength(queryText) : 0;
}

/* A body may stop short of its announced length; what arrived is the request. */
static void ReadSmallBody(int length) {
    int got = (int)fread(bodyBuffer, 1, (size_t)length, stdin);
    bodyBuffer[got] = '\0';
    queryText = bodyBuffer;
    queryLength = got;
}

int CgiInit(void) {
    headerSent = 0;
    pageCommentCount = 0;
    allowedOrigin = nullptr;
    retrySeconds = -1;
    readPosition = 0;
    queryText = nullptr;
    queryLength = 0;
    remoteAddress = getenv("REMOTE_ADDR");
    /* The body is read once into buffers of its own: a stream buffer would only copy it. */
    setvbuf(stdin, nullptr, _IONBF, 0);
    BufferAnswer();

    int length = AnnouncedLength();
    announcedLength = length;
    PlatformStdinBinary();
    /* The trace line's words, "will no be qued" among them, are the system's own: kept as is. */
    if (length > CgiBodyAtOnceMax)
        DebugPrint("Query too large, will no be qued (%d > %d)\n", length, CgiBodyAtOnceMax);
    if (length <= 0) {
        TakeQueryString();
    } else if (length <= CgiBodyAtOnceMax) {
        ReadSmallBody(length);
    } else {
        /* Deferred: the field list reads the body straight into its own buffer. */
        queryLength = length;
    }
    return 1;
}

int CgiGetQuery(const char **query, int *length) {
    CheckArgument(query);
    CheckArgument(length);
    *query = queryText;
    *length = queryLength;
    return queryLength > 0;
}

int CgiReadQuery(char *dest, int count) {
    if (count <= 0)
        return 1;
    CheckArgument(dest);
    if (count > queryLength - readPosition) {
        DebugPrint("Request too large (%d / %d / %d)\n", count, queryLength, readPosition);
        return 0;
    }
    if (queryText) {
        memcpy(dest, queryText + readPosition, (size_t)count);
        readPosition += count;
        return 1;
    }
    int got = (int)fread(dest, 1, (size_t)count, stdin);
    readPosition += got;
    return got == count;
}

int CgiDone(void) {
    int count = pageCommentCount;

    pageCommentCount = 0;
    for (int at = 0; at < count && headerSent; at++)
        CgiCommentOnPage(pageComments[at]);
    return 1;
}

const char *CgiRemoteAddress(void) {
    return remoteAddress;
}

/* Looked up when asked for: most requests never need them. */
const char *CgiRequestType(void) {
    return getenv("CONTENT_TYPE");
}

const char *CgiAccept(void) {
    return getenv("HTTP_ACCEPT");
}

const char *CgiMethod(void) {
    return getenv("REQUEST_METHOD");
}

const char *CgiOrigin(void) {
    return getenv("HTTP_ORIGIN");
}

const char *CgiReferer(void) {
    return getenv("HTTP_REFERER");
}

/* The Host header names the site as the visitor's browser asked for it; SERVER_NAME is configured.
 */
const char *CgiHost(void) {
    const char *host = getenv("HTTP_HOST");
    return host && host[0] ? host : getenv("SERVER_NAME");
}

int CgiAnnouncedLength(void) {
    return announcedLength;
}

int CgiParseNumber(const char *text) {
    int value = 0;

    if (text)
        StrParseDigits(text, &value);
    return value;
}

int CgiUrlDecode(const char *source, char *dest) {
    CheckArgument(source);
    CheckArgument(dest);
    /* dest never runs ahead of source, so both may be the same buffer. */
    while (*source) {
        int high = source[0] == '%' ? StrHexDigitValue(source[1]) : -1;
        int low = high >= 0 ? StrHexDigitValue(source[2]) : -1;
        if (low >= 0) {
            *dest++ = (char)(high * 16 + low);
            source += 3;
        } else if (*source == '+') {
            *dest++ = ' ';
            source++;
        } else {
            *dest++ = *source++;
        }
    }
    *dest = '\0';
    return 1;
}

/* The lines that the request's checks gave every answer; most requests have none. */
static void WriteKeptLines(void) {
    if (retrySeconds >= 0)
        printf("Retry-After: %d\n", retrySeconds);
    if (allowedOrigin)
        printf("Access-Control-Allow-Origin: %s\nVary: Origin\n", allowedOrigin);
}

static void WriteStatus(int status) {
    if (status != CgiStatusOk)
        printf("Status: %d\n", status);
    if (retrySeconds >= 0 || allowedOrigin)
        WriteKeptLines();
}

int CgiContentType(void) {
    return CgiPageHeader(CgiStatusOk);
}

int CgiPageHeader(int status) {
    headerSent = 1;
    WriteStatus(status);
    fputs(ContentTypeHeader, stdout);
    return 1;
}

int CgiEmptyAnswer(int status, const char *lines) {
    CheckArgument(lines);
    WriteStatus(status);
    fputs(lines, stdout);
    fputs("\n", stdout);
    return 1;
}

int CgiAllowOrigin(const char *origin) {
    CheckArgument(origin);
    allowedOrigin = origin;
    return 1;
}

int CgiRetryAfter(int seconds) {
    retrySeconds = seconds;
    return 1;
}

int CgiHeader(int status, const char *type, const char *charset) {
    CheckArgument(type);
    WriteStatus(status);
    if (charset)
        printf("Content-Type: %s; charset=%s\n\n", type, charset);
    else
        printf("Content-Type: %s\n\n", type);
    return 1;
}

int CgiRedirect(const char *url) {
    CheckArgument(url);
    fputs("Status: 302\n", stdout);
    if (allowedOrigin)
        WriteKeptLines();
    fputs("Cache-Control: no-cache\n", stdout);
    fputs("Pragma: no-cache\n", stdout);
    printf("Location: %s\n\n", url);
    printf("<HTML><HEAD><meta http-equiv=refresh content=\"0; URL=%s\"></HEAD><BODY>\n", url);
    printf("<A HREF=\"%s\">Click here</A> to continue\n</BODY></HTML>", url);
    return 1;
}

int CgiPrint(const char *format, ...) {
    CheckArgument(format);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    return 1;
}

int CgiText(const char *text) {
    CheckArgument(text);
    fputs(text, stdout);
    return 1;
}

int CgiWrite(const char *data, int length) {
    CheckArgument(data);
    fwrite(data, 1, (size_t)length, stdout);
    return 1;
}

/*
 * The comment closer brings its own line ends, so the format's last one
 * goes: the text is formatted whole, then written without it.
 */
TESK_PRINTF(1, 0)
static void WriteComment(const char *format, va_list args) {
    int formatLength = StrLength(format);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return;
    char *text = (char *)MemAlloc(length + 1, __FILE__, __LINE__);
    vsnprintf(text, (size_t)length + 1, format, args);
    int kept = format[formatLength - 1] == '\n' ? length - 1 : length;
    fwrite(text, 1, (size_t)kept, stdout);
    MemFree(&text, length + 1, __FILE__, __LINE__);
}

int CgiComment(const char *format, ...) {
    CheckArgument(format);
    if (!headerSent)
        return 1;
    fputs("<!-- ", stdout);
    va_list args;
    va_start(args, format);
    WriteComment(format, args);
    va_end(args);
    fputs(" -->\n\n", stdout);
    return 1;
}

int CgiCommentOnPage(const char *text) {
    CheckArgument(text);
    if (!headerSent) {
        for (int at = 0; at < pageCommentCount; at++)
            if (pageComments[at] == text)
                return 1;
        if (pageCommentCount < CgiPageCommentsMax)
            pageComments[pageCommentCount++] = text;
        return 1;
    }
    /* As the text's own format, its last line end gives way to the closer's. */
    int length = StrLength(text);
    return CgiComment("%.*s", length > 0 && text[length - 1] == '\n' ? length - 1 : length, text);
}
