/*
 * smtp-command - commands sent and replies read (see smtp-command.h).
 *
 * Layer: on the socket layer and the core; called by the dialogue and the
 * submission, it calls nothing of the form mailer but the refusals' cause
 * (smtp-cause.h), which is below it.
 *
 * A reply is read in pieces as they come; its lines are cut at their line
 * feeds, each continuation line is noted (for what an EHLO offers) and
 * passed over, and the final line is kept. Every reply but the greeting
 * gets one receive time-out of the socket, the greeting the wait its caller
 * gives.
 */
#include "smtp-command.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "smtp-cause.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* A reply code and the blank or hyphen behind it. */
const int SmtpCodeLength = 4;
/*
 * The lines of one reply together: 64 KiB, far more than the longest reply
 * a server gives (an EHLO reply of a few hundred bytes), and little enough
 * to read in a moment. A peer that sends more is not answering.
 */
const int SmtpReplyMax = 65536;

void SmtpTraceLine(const char *mark, const char *line) {
    int length;

    if (!(RuntimeFlags() & DebugVerbose))
        return;
    length = StrLength(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        length--;
    DebugPrint("%s %.*s\n", mark, length, line);
}

static int SmtpHasCode(const char *line) {
    for (int i = 0; i < SmtpCodeLength - 1; i++)
        if (line[i] < '0' || line[i] > '9')
            return 0;
    return 1;
}

/* A code with nothing behind it ("250\r\n"), which RFC 5321 allows for a final line. */
static int SmtpBareCode(const char *line) {
    char behind = line[SmtpCodeLength - 1];

    return SmtpHasCode(line) && (behind == '\r' || behind == '\n');
}

/* A reply ends with a line whose code is followed by a blank, or by nothing at all. */
static int SmtpFinalLine(const char *line) {
    return SmtpHasCode(line) && (line[SmtpCodeLength - 1] == ' ' || SmtpBareCode(line));
}

/* Whether reply begins with expected; a bare code reads as the code and a blank. */
static int SmtpReplyBegins(const char *reply, const char *expected, int anyCase) {
    char bare[SmtpCodeLength + 1];
    const char *text = reply;

    if (SmtpBareCode(reply)) {
        memcpy(bare, reply, SmtpCodeLength - 1);
        bare[SmtpCodeLength - 1] = ' ';
        bare[SmtpCodeLength] = '\0';
        text = bare;
    }
    if (anyCase)
        return StrEqualNoCaseN(text, expected, StrLength(expected));
    return StrEqualN(text, expected, StrLength(expected));
}

/*
 * Reads a reply up to its final line, which stays in line (SmtpReplySize
 * bytes, terminated) with the line end it had. What a line holds beyond
 * the room is read away. Returns 0 when the peer closed, a read failed or
 * a bound was passed first; line then shows the last text seen.
 */
static int SmtpReadReply(Socket *socket, char *line, int deadline, SmtpCapabilities *capabilities) {
    char piece[SmtpReplySize];
    int total = 0;
    int used = 0;
    int count = 0;

    memset(line, 0, SmtpReplySize);
    for (;;) {
        if (!SocketReceiveBefore(socket, piece, sizeof piece, &count, deadline) || count == 0)
            return 0;
        for (int i = 0; i < count; i++) {
            if (++total > SmtpReplyMax)
                return 0;
            if (used < SmtpReplySize - 1) {
                line[used++] = piece[i];
                line[used] = '\0';
            }
            if (piece[i] != '\n')
                continue;
            SmtpTraceLine("<", line);
            if (capabilities != nullptr)
                SmtpNoteCapability(capabilities, line);
            if (SmtpFinalLine(line))
                return 1;
            used = 0;
        }
    }
}

int SmtpAwaitReply(Socket *socket, int deadline, const char *expected, char *reply) {
    CheckArgument(socket);
    CheckArgument(expected);
    CheckArgument(reply);
    return SmtpReadReply(socket, reply, deadline, nullptr) && SmtpReplyBegins(reply, expected, 0);
}

int SmtpCommandShown(Socket *socket, const char *command, const char *shown, const char *expected,
                     int *code, SmtpCapabilities *capabilities, char *reply) {
    int sent = 0;

    CheckArgument(socket);
    CheckArgument(command);
    CheckArgument(shown);
    CheckArgument(expected);
    CheckArgument(code);
    CheckArgument(reply);
    *code = 0;
    SmtpTraceLine(">", shown);
    if (!SocketSend(socket, command, StrLength(command), &sent)) {
        reply[0] = '\0';
        DebugPrint("Failed to write '%s'\n", shown);
        return 0;
    }
    if (!SmtpReadReply(socket, reply, SocketDeadline(socket), capabilities)) {
        DebugPrint("Failed to read response to '%s'\n", shown);
        return 0;
    }
    if (SmtpReplyBegins(reply, expected, 1))
        return 1;
    DebugPrint("Invalid response '%s' not '%s'\n", reply, expected);
    /* atoi() reads the code, and blanks and a sign that stand before it with it. */
    if (reply[SmtpCodeLength - 1] == ' ' || SmtpBareCode(reply))
        *code = atoi(reply);
    return 0;
}

int SmtpCommand(Socket *socket, const char *command, const char *expected, int *code) {
    char reply[SmtpReplySize];

    return SmtpCommandShown(socket, command, command, expected, code, nullptr, reply);
}

int SmtpStep(Socket *socket, const char *command, const char *expected, const char *step) {
    int code = 0;

    if (SmtpCommand(socket, command, expected, &code))
        return 1;
    SmtpRefusal("%s failed (%d)", step, code);
    return 0;
}

/* This end's address literal, "[a.b.c.d]", names the client: servers take it from anyone. */
static void SmtpHelloLine(Socket *socket, const char *verb, char *work, int workSize) {
    unsigned char local[4] = {0, 0, 0, 0};

    SocketLocalAddress(socket, local);
    snprintf(work, workSize, "%s [%d.%d.%d.%d]\r\n", verb, local[0], local[1], local[2], local[3]);
}

void SmtpHello(Socket *socket, char *work, int workSize) {
    SmtpHelloLine(socket, "HELO", work, workSize);
    SmtpStep(socket, work, SmtpOk, "HELO");
}

int SmtpExtendedHello(Socket *socket, SmtpCapabilities *capabilities, char *work, int workSize) {
    char reply[SmtpReplySize];
    int code = 0;

    memset(capabilities, 0, sizeof *capabilities);
    SmtpHelloLine(socket, "EHLO", work, workSize);
    if (SmtpCommandShown(socket, work, work, SmtpOk, &code, capabilities, reply))
        return 1;
    SmtpRefusal("EHLO failed (%d)", code);
    return 0;
}

static int SmtpIsKeyword(const char *line, const char *keyword) {
    int length = StrLength(keyword);
    char behind;

    if (!StrEqualNoCaseN(line, keyword, length))
        return 0;
    behind = line[length];
    return behind == '\0' || behind == ' ' || behind == '=' || behind == '\r' || behind == '\n';
}

/* The mechanisms of an AUTH line: "AUTH PLAIN LOGIN", or "AUTH=LOGIN" as some servers add it. */
static void SmtpNoteMechanisms(SmtpCapabilities *capabilities, const char *mechanisms) {
    while (*mechanisms != '\0') {
        while (*mechanisms == ' ' || *mechanisms == '=')
            mechanisms++;
        if (SmtpIsKeyword(mechanisms, "PLAIN"))
            capabilities->authPlain = 1;
        if (SmtpIsKeyword(mechanisms, "LOGIN"))
            capabilities->authLogin = 1;
        if (SmtpIsKeyword(mechanisms, "XOAUTH2"))
            capabilities->authXoauth2 = 1;
        if (SmtpIsKeyword(mechanisms, "OAUTHBEARER"))
            capabilities->authOauthBearer = 1;
        while (*mechanisms != '\0' && *mechanisms != ' ')
            mechanisms++;
    }
}

/* An EHLO line is the code 250 and its separator, then the keyword. */
void SmtpNoteCapability(SmtpCapabilities *capabilities, const char *line) {
    const char *keyword;

    CheckArgument(capabilities);
    CheckArgument(line);
    if (StrLength(line) < SmtpCodeLength || !StrEqualN(line, SmtpOk, SmtpCodeLength - 1))
        return;
    keyword = line + SmtpCodeLength;
    if (SmtpIsKeyword(keyword, "STARTTLS"))
        capabilities->startTls = 1;
    else if (SmtpIsKeyword(keyword, "AUTH"))
        SmtpNoteMechanisms(capabilities, keyword + 4);
}
