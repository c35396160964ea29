/*
 * smtp-data - the DATA section of one message, gathered into few sends (see
 * smtp-data.h).
 *
 * Layer: below the message and the dialogue; calls mime.h and the core.
 *
 * A message is written in many small pieces. Sent one by one, the last of
 * them would wait, with Nagle's algorithm, for the peer's delayed
 * acknowledgement; so the pieces are copied into one buffer that is sent
 * whole, and a send that takes only part of it is followed by another for
 * the rest.
 */
#include "smtp-data.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mime.h"
#include "tesk-str.h"

static const char SmtpLineEnd[] = "\r\n";
static const char SmtpEndOfData[] = "\r\n.\r\n";

int SmtpDataOpen(SmtpData *data, const SmtpWriter *writer) {
    CheckArgument(data);
    CheckArgument(writer);
    data->writer = *writer;
    data->buffer = (char *)MemAllocUncleared(SmtpDataBufferSize, __FILE__, __LINE__);
    data->used = 0;
    data->failed = 0;
    data->total = 0;
    return 1;
}

/* A send that makes no progress fails: the connection blocks, so it has given up. */
static void SmtpDataFlush(SmtpData *data) {
    int done = 0;

    while (!data->failed && done < data->used) {
        int sent = 0;
        int taken =
            data->writer.send(data->writer.context, data->buffer + done, data->used - done, &sent);

        if (!taken || sent <= 0)
            data->failed = 1;
        done += sent;
    }
    data->used = 0;
}

void SmtpDataPut(SmtpData *data, const char *bytes, int length) {
    data->total += length;
    while (length > 0) {
        int room = SmtpDataBufferSize - data->used;
        int part = length < room ? length : room;

        memcpy(data->buffer + data->used, bytes, (size_t)part);
        data->used += part;
        bytes += part;
        length -= part;
        if (data->used == SmtpDataBufferSize)
            SmtpDataFlush(data);
    }
}

void SmtpDataPrint(SmtpData *data, const char *format, ...) {
    char line[SmtpDataLineSize];
    int length;
    va_list args;

    va_start(args, format);
    length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length >= (int)sizeof line)
        length = (int)sizeof line - 1;
    if (length > 0)
        SmtpDataPut(data, line, length);
}

int SmtpDataClose(SmtpData *data) {
    SmtpDataPut(data, SmtpEndOfData, (int)sizeof SmtpEndOfData - 1);
    SmtpDataFlush(data);
    MemFree(&data->buffer, SmtpDataBufferSize, __FILE__, __LINE__);
    return !data->failed;
}

void SmtpBodyStart(SmtpBody *body, SmtpData *data, int quoted) {
    CheckArgument(body);
    CheckArgument(data);
    body->data = data;
    body->quoted = quoted;
    body->column = 0;
    body->hasPending = 0;
    body->pending = 0;
    body->afterCr = 0;
    body->lineStart = 1;
    body->lineLength = 0;
    body->inserted = 0;
}

/*
 * Where a full line is broken, next being the octet that does not fit: after
 * the last blank of the text, or else at the last start of a UTF-8 character.
 * Text that is no UTF-8 there is broken at the limit. Either way at least one
 * octet of the text goes before the break.
 */
static int SmtpBodyBreakPoint(const SmtpBody *body, char next) {
    int cut = SmtpLineMax;

    for (int i = SmtpLineMax - 1; i >= body->inserted; i--)
        if (StrIsBlankOrTab(body->line[i]))
            return i + 1;
    for (int back = 0; back < MimeUtf8ContinuationMax; back++) {
        if (!MimeIsUtf8Continuation(cut < SmtpLineMax ? body->line[cut] : next))
            return cut;
        cut--;
    }
    return MimeIsUtf8Continuation(body->line[cut]) ? SmtpLineMax : cut;
}

/* The line goes on after "\r\n" and a blank, as Postfix breaks lines; unfolding restores it. */
static void SmtpBodyBreakLine(SmtpBody *body, char next) {
    int cut = SmtpBodyBreakPoint(body, next);
    int rest = body->lineLength - cut;

    SmtpDataPut(body->data, body->line, cut);
    SmtpDataPut(body->data, SmtpLineEnd, (int)sizeof SmtpLineEnd - 1);
    memmove(body->line + 1, body->line + cut, (size_t)rest);
    body->line[0] = ' ';
    body->lineLength = rest + 1;
    body->inserted = 1;
}

static void SmtpBodyWireOctet(SmtpBody *body, char octet) {
    if (body->lineStart && octet == '.') {
        body->line[body->lineLength++] = '.';
        body->inserted = 1;
    }
    body->lineStart = 0;
    while (body->lineLength == SmtpLineMax)
        SmtpBodyBreakLine(body, octet);
    body->line[body->lineLength++] = octet;
}

static void SmtpBodySendLine(SmtpBody *body) {
    SmtpDataPut(body->data, body->line, body->lineLength);
    body->lineLength = 0;
    body->inserted = 0;
}

static void SmtpBodyWireLineEnd(SmtpBody *body) {
    SmtpBodySendLine(body);
    SmtpDataPut(body->data, SmtpLineEnd, (int)sizeof SmtpLineEnd - 1);
    body->lineStart = 1;
}

/*
 * Writes the octet held back; atLineEnd tells whether it ends its line. A
 * soft line break goes before it when the line would be too long, and a
 * line that goes on keeps room for one.
 */
static void SmtpBodyQuotedPending(SmtpBody *body, int atLineEnd) {
    char form[MimeQuotedOctetMax];
    int limit = atLineEnd ? MimeQuotedLineMax : MimeQuotedLineMax - 1;
    int length;

    if (!body->hasPending)
        return;
    body->hasPending = 0;
    length = MimeQuotedOctet(body->pending, atLineEnd, form);
    if (body->column + length > limit) {
        SmtpBodyWireOctet(body, '=');
        SmtpBodyWireLineEnd(body);
        body->column = 0;
    }
    for (int i = 0; i < length; i++)
        SmtpBodyWireOctet(body, form[i]);
    body->column += length;
}

/* An octet of the text is held back until it is known whether the line ends behind it. */
static void SmtpBodyOctet(SmtpBody *body, char octet) {
    if (!body->quoted) {
        SmtpBodyWireOctet(body, octet);
        return;
    }
    SmtpBodyQuotedPending(body, 0);
    body->pending = octet;
    body->hasPending = 1;
}

static void SmtpBodyLineEnd(SmtpBody *body) {
    SmtpBodyQuotedPending(body, 1);
    body->column = 0;
    SmtpBodyWireLineEnd(body);
}

/*
 * Plain text after the first octet of a line needs neither a doubled dot nor
 * an encoding: the octets up to the next line end go into the line in one
 * copy, as far as it has room. Returns how many were taken.
 */
static int SmtpBodyPlainRun(SmtpBody *body, const char *text, int length) {
    int room = SmtpLineMax - body->lineLength;
    int run = 0;

    if (body->quoted)
        return 0;
    while (run < length && run < room && text[run] != '\r' && text[run] != '\n')
        run++;
    memcpy(body->line + body->lineLength, text, (size_t)run);
    body->lineLength += run;
    return run;
}

/* A carriage return, a line feed and the pair of both each end a line. */
void SmtpBodyWrite(SmtpBody *body, const char *text, int length) {
    for (int i = 0; i < length; i++) {
        int afterCr = body->afterCr;

        body->afterCr = text[i] == '\r';
        if (text[i] == '\n' && afterCr)
            continue;
        if (text[i] == '\r' || text[i] == '\n') {
            SmtpBodyLineEnd(body);
            continue;
        }
        SmtpBodyOctet(body, text[i]);
        i += SmtpBodyPlainRun(body, text + i + 1, length - i - 1);
    }
}

/* The last line needs no line end of its own: the end of data begins with one. */
void SmtpBodyFinish(SmtpBody *body) {
    SmtpBodyQuotedPending(body, 1);
    SmtpBodySendLine(body);
}
