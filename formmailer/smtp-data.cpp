/*
 * smtp-data - the DATA section of one message, gathered into few sends (see
 * smtp-data.h).
 *
 * Each small piece of a message used to be a send of its own, and with
 * Nagle's algorithm the last of them waited for the peer's delayed
 * acknowledgement. Here the pieces are copied into one buffer that is sent
 * whole, and a send that takes only part of it is followed by another for
 * the rest.
 */
#include "smtp-data.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static const char SmtpLineEnd[] = "\r\n";
static const char SmtpEndOfData[] = "\r\n.\r\n";

int SmtpDataOpen(SmtpData *data, Socket *socket) {
    CheckArgument(data);
    CheckArgument(socket);
    data->socket = socket;
    data->buffer = (char *)MemAlloc(SmtpDataBufferSize, __FILE__, __LINE__);
    data->used = 0;
    data->failed = 0;
    return 1;
}

/* A send that makes no progress fails: the socket blocks, so it has given up. */
static void SmtpDataFlush(SmtpData *data) {
    int done = 0;

    while (!data->failed && done < data->used) {
        int sent = 0;

        if (!SocketSend(data->socket, data->buffer + done, data->used - done, &sent) || sent <= 0)
            data->failed = 1;
        done += sent;
    }
    data->used = 0;
}

void SmtpDataPut(SmtpData *data, const char *bytes, int length) {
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

void SmtpBodyStart(SmtpBody *body, SmtpData *data) {
    body->data = data;
    body->lineStart = 1;
    body->afterCr = 0;
}

static void SmtpBodyLineEnd(SmtpBody *body) {
    SmtpDataPut(body->data, SmtpLineEnd, (int)sizeof SmtpLineEnd - 1);
    body->lineStart = 1;
}

/*
 * A carriage return, a line feed and the pair of both each end a line. Runs
 * of plain text are copied as they lie; the state carries over from one
 * piece of text to the next.
 */
void SmtpBodyWrite(SmtpBody *body, const char *text, int length) {
    int start = 0;

    for (int i = 0; i < length; i++) {
        int afterCr = body->afterCr;

        body->afterCr = text[i] == '\r';
        if (text[i] == '\r' || text[i] == '\n') {
            SmtpDataPut(body->data, text + start, i - start);
            start = i + 1;
            if (!(text[i] == '\n' && afterCr))
                SmtpBodyLineEnd(body);
            continue;
        }
        if (text[i] == '.' && body->lineStart)
            SmtpDataPut(body->data, ".", 1);
        body->lineStart = 0;
    }
    SmtpDataPut(body->data, text + start, length - start);
}

void SmtpBodyFinish(SmtpBody *body) {
    body->lineStart = 1;
    body->afterCr = 0;
}
