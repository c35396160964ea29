/*
 * http-answer - the reader of an HTTP/1.1 answer (see http-answer.h).
 *
 * Each call reads the bytes from their first on: the head line by line,
 * then the body by the framing the head chose. Any step that finds its
 * line or its bytes not there yet makes the answer incomplete, which a
 * closed connection turns into broken: an answer cut short is never taken.
 */
#include "http-answer.h"

#include <string.h>

#include "tesk-core.h"
#include "tesk-str.h"

/* Digits of a Content-Length or hex digits of a chunk size; more are more than any body here. */
const int HttpLengthDigitsMax = 9;
const int HttpChunkDigitsMax = 7;
const int HttpStatusMin = 100;
const int HttpStatusMax = 599;
/* "HTTP/1.1 200": the version, a blank and three digits. */
const int HttpStatusLineMin = 12;
const int HttpSwitchingProtocols = 101;
const int HttpNoContent = 204;
const int HttpNotModified = 304;

/* The bytes still to read; line is set by HttpNextLine(). */
struct HttpCursor {
    const char *at;
    const char *end;
    const char *line;
    int lineLength;
};

enum HttpLineResult { HttpLineMissing, HttpLineRead, HttpLineBroken };

/* Control bytes may not stand in a line, but for the tab. */
static int HttpIsControl(unsigned char character) {
    return (character < 0x20 && character != '\t') || character == 0x7F;
}

/* One line, its end (CR LF or LF) cut off; a CR elsewhere or another control byte breaks it. */
static HttpLineResult HttpNextLine(HttpCursor *cursor) {
    const char *feed = (const char *)memchr(cursor->at, '\n', (size_t)(cursor->end - cursor->at));
    const char *stop;

    if (feed == nullptr)
        return HttpLineMissing;
    stop = feed > cursor->at && feed[-1] == '\r' ? feed - 1 : feed;
    for (const char *at = cursor->at; at < stop; at++)
        if (HttpIsControl((unsigned char)*at))
            return HttpLineBroken;
    cursor->line = cursor->at;
    cursor->lineLength = (int)(stop - cursor->at);
    cursor->at = feed + 1;
    return HttpLineRead;
}

static int HttpIsDigit(char character) {
    return character >= '0' && character <= '9';
}

/* "HTTP/1.0" or "HTTP/1.1", a blank, three digits, and a blank before a reason, if any. */
static int HttpStatusLine(const HttpCursor *cursor, int *status) {
    const char *line = cursor->line;
    int length = cursor->lineLength;

    if (length < HttpStatusLineMin || memcmp(line, "HTTP/1.", 7) != 0 ||
        (line[7] != '0' && line[7] != '1') || line[8] != ' ')
        return 0;
    for (int i = 9; i < 12; i++)
        if (!HttpIsDigit(line[i]))
            return 0;
    if (length > HttpStatusLineMin && line[HttpStatusLineMin] != ' ')
        return 0;
    *status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return *status >= HttpStatusMin && *status <= HttpStatusMax;
}

static int HttpIsTokenCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           HttpIsDigit(character) || (character != '\0' && strchr("!#$%&'*+-.^_`|~", character));
}

/* The framing that the head's fields chose, and their values as read. */
struct HttpFraming {
    int contentLength; /* -1 for none */
    int chunked;
    int transferEncodings;
};

/* The field's value, blanks around it dropped. */
static void HttpFieldValue(const char *from, const char *end, const char **value, int *length) {
    while (from < end && StrIsBlankOrTab(*from))
        from++;
    while (end > from && StrIsBlankOrTab(end[-1]))
        end--;
    *value = from;
    *length = (int)(end - from);
}

static int HttpNameIs(const char *name, int length, const char *wanted) {
    return length == StrLength(wanted) && StrEqualNoCaseN(name, wanted, length);
}

static int HttpContentLength(HttpFraming *framing, const char *value, int length) {
    int number = 0;

    if (length == 0 || length > HttpLengthDigitsMax)
        return 0;
    for (int i = 0; i < length; i++) {
        if (!HttpIsDigit(value[i]))
            return 0;
        number = number * 10 + (value[i] - '0');
    }
    /* Two fields that agree say the same once; two that differ cannot both be right. */
    if (framing->contentLength >= 0 && framing->contentLength != number)
        return 0;
    framing->contentLength = number;
    return 1;
}

/* "name: value" of the head; 0 when the line is no field. */
static int HttpField(HttpFraming *framing, const char *line, int length) {
    int nameLength = 0;
    const char *value;
    int valueLength;

    while (nameLength < length && HttpIsTokenCharacter(line[nameLength]))
        nameLength++;
    if (nameLength == 0 || nameLength == length || line[nameLength] != ':')
        return 0;
    HttpFieldValue(line + nameLength + 1, line + length, &value, &valueLength);
    if (HttpNameIs(line, nameLength, "Content-Length"))
        return HttpContentLength(framing, value, valueLength);
    if (HttpNameIs(line, nameLength, "Transfer-Encoding")) {
        framing->transferEncodings++;
        framing->chunked = HttpNameIs(value, valueLength, "chunked");
        return framing->chunked && framing->transferEncodings == 1;
    }
    return 1;
}

/* The field lines up to the empty one: the head's, or a chunked body's trailer. */
static HttpLineResult HttpFields(HttpCursor *cursor, HttpFraming *framing) {
    for (;;) {
        HttpLineResult result = HttpNextLine(cursor);
        if (result != HttpLineRead)
            return result;
        if (cursor->lineLength == 0)
            return HttpLineRead;
        /* A line that begins with a blank would fold onto the field before it. */
        if (StrIsBlankOrTab(cursor->line[0]) ||
            !HttpField(framing, cursor->line, cursor->lineLength))
            return HttpLineBroken;
    }
}

/* One head: the status line and its fields; interim answers are read by the caller. */
static HttpAnswerState HttpHead(HttpCursor *cursor, HttpFraming *framing, int *status) {
    HttpLineResult result = HttpNextLine(cursor);

    *framing = HttpFraming{-1, 0, 0};
    if (result == HttpLineRead && !HttpStatusLine(cursor, status))
        return HttpAnswerBroken;
    if (result == HttpLineRead)
        result = HttpFields(cursor, framing);
    if (result == HttpLineBroken)
        return HttpAnswerBroken;
    if (result == HttpLineMissing)
        return HttpAnswerIncomplete;
    if (framing->chunked && framing->contentLength >= 0)
        return HttpAnswerBroken;
    return HttpAnswerComplete;
}

/* A chunk's size line: hex digits, then blanks or extensions after ";". */
static int HttpChunkSize(const HttpCursor *cursor, int *size) {
    int digits = 0;

    *size = 0;
    while (digits < cursor->lineLength && StrHexDigitValue(cursor->line[digits]) >= 0) {
        if (digits == HttpChunkDigitsMax)
            return 0;
        *size = *size * 16 + StrHexDigitValue(cursor->line[digits++]);
    }
    if (digits == 0)
        return 0;
    for (int i = digits; i < cursor->lineLength; i++) {
        if (cursor->line[i] == ';')
            return 1;
        if (!StrIsBlankOrTab(cursor->line[i]))
            return 0;
    }
    return 1;
}

/* Appends count bytes to the body; 0 when they do not fit. */
static int HttpBodyPut(char *body, int bodySize, int *used, const char *bytes, int count) {
    if (count > bodySize - *used)
        return 0;
    memcpy(body + *used, bytes, (size_t)count);
    *used += count;
    return 1;
}

static HttpAnswerState HttpChunks(HttpCursor *cursor, char *body, int bodySize, int *used) {
    HttpFraming trailer = {-1, 0, 0};

    for (;;) {
        HttpLineResult result = HttpNextLine(cursor);
        int size = 0;

        if (result == HttpLineRead && !HttpChunkSize(cursor, &size))
            result = HttpLineBroken;
        if (result != HttpLineRead)
            return result == HttpLineMissing ? HttpAnswerIncomplete : HttpAnswerBroken;
        if (size == 0)
            break;
        if (cursor->end - cursor->at < size)
            return HttpAnswerIncomplete;
        if (!HttpBodyPut(body, bodySize, used, cursor->at, size))
            return HttpAnswerBroken;
        cursor->at += size;
        /* The chunk's data ends with a line end of its own. */
        result = HttpNextLine(cursor);
        if (result == HttpLineRead && cursor->lineLength != 0)
            result = HttpLineBroken;
        if (result != HttpLineRead)
            return result == HttpLineMissing ? HttpAnswerIncomplete : HttpAnswerBroken;
    }
    HttpLineResult result = HttpFields(cursor, &trailer);
    if (result == HttpLineMissing)
        return HttpAnswerIncomplete;
    /* A trailer says nothing about the framing: the chunks have framed the body. */
    return result == HttpLineRead && trailer.contentLength < 0 && trailer.transferEncodings == 0
               ? HttpAnswerComplete
               : HttpAnswerBroken;
}

static HttpAnswerState HttpBody(HttpCursor *cursor, const HttpFraming *framing, int closed,
                                char *body, int bodySize, HttpAnswer *answer) {
    int used = 0;
    int rest = (int)(cursor->end - cursor->at);
    HttpAnswerState state = HttpAnswerComplete;

    if (framing->chunked) {
        answer->chunked = 1;
        state = HttpChunks(cursor, body, bodySize, &used);
    } else if (framing->contentLength >= 0) {
        if (framing->contentLength > bodySize)
            return HttpAnswerBroken;
        if (rest < framing->contentLength)
            state = HttpAnswerIncomplete;
        else
            HttpBodyPut(body, bodySize, &used, cursor->at, framing->contentLength);
    } else {
        answer->untilClose = 1;
        if (!closed)
            state = HttpAnswerIncomplete;
        else if (!HttpBodyPut(body, bodySize, &used, cursor->at, rest))
            return HttpAnswerBroken;
    }
    answer->bodyLength = used;
    return state;
}

static HttpAnswerState HttpAnswerReadOpen(const char *bytes, int length, int closed, char *body,
                                          int bodySize, HttpAnswer *answer) {
    HttpCursor cursor = {bytes, bytes + length, nullptr, 0};
    HttpFraming framing;
    HttpAnswerState state;

    do {
        state = HttpHead(&cursor, &framing, &answer->status);
        if (cursor.at - bytes > HttpHeadMax ||
            (state == HttpAnswerIncomplete && length > HttpHeadMax))
            return HttpAnswerBroken;
        if (state != HttpAnswerComplete)
            return state;
        /* A switch to another protocol is nothing this client asked for. */
        if (answer->status == HttpSwitchingProtocols)
            return HttpAnswerBroken;
    } while (answer->status < 200);
    if (answer->status == HttpNoContent || answer->status == HttpNotModified)
        return HttpAnswerComplete;
    return HttpBody(&cursor, &framing, closed, body, bodySize, answer);
}

HttpAnswerState HttpAnswerRead(const char *bytes, int length, int closed, char *body, int bodySize,
                               HttpAnswer *answer) {
    CheckArgument(bytes);
    CheckArgument(body);
    CheckArgument(answer);
    *answer = HttpAnswer{0, 0, 0, 0};
    HttpAnswerState state = HttpAnswerReadOpen(bytes, length, closed, body, bodySize, answer);
    if (state == HttpAnswerIncomplete && closed)
        state = HttpAnswerBroken;
    if (state != HttpAnswerComplete)
        answer->bodyLength = 0;
    return state;
}
