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
 *
 * The hidden texts are the dialogue's one state beyond the socket: a
 * process holds one dialogue at a time. A line is masked as soon as it is
 * whole, or as far as it came, before anything traces or keeps it: each
 * run of SmtpHiddenRunMin octets or more that stands somewhere in a hidden
 * text becomes "(hidden)", and so does any shorter such run at the end of
 * a line that was cut at the room, since the rest of the text lay beyond.
 * The code and its separator are never masked: they decide the reply.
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
/*
 * The login's texts, each in base64: AUTH PLAIN's, AUTH LOGIN's name and
 * password, or a token login's line and its one try with a new token.
 */
const int SmtpHiddenMax = 2;
/*
 * The shortest run of a reply that is masked anywhere: four base64 digits,
 * three octets of the login. A run of ordinary reply text that long stands
 * in a login's base64 by chance about once in a million lines.
 */
const int SmtpHiddenRunMin = 4;
static const char SmtpHiddenShown[] = "(hidden)";
/* The last place in a line where the mark still fits whole. */
static const int SmtpHiddenShownMax = SmtpReplySize - (int)sizeof SmtpHiddenShown;

struct SmtpHiddenText {
    char *text;
    int length;
};

static SmtpHiddenText SmtpHidden[SmtpHiddenMax];
static int SmtpHiddenCount = 0;

void SmtpHideInReplies(const char *text, int length) {
    SmtpHiddenText *hidden;

    CheckArgument(text);
    SetSourceContext(__FILE__, __LINE__);
    Assert(SmtpHiddenCount < SmtpHiddenMax, "Too many hidden texts (%d)\n", SmtpHiddenCount);
    hidden = &SmtpHidden[SmtpHiddenCount];
    hidden->text = (char *)MemAlloc(length + 1, __FILE__, __LINE__);
    memcpy(hidden->text, text, (size_t)length);
    hidden->length = length;
    SmtpHiddenCount++;
}

void SmtpForgetHidden(void) {
    for (int i = 0; i < SmtpHiddenCount; i++) {
        memset(SmtpHidden[i].text, 0, (size_t)SmtpHidden[i].length);
        MemFree(&SmtpHidden[i].text, SmtpHidden[i].length + 1, __FILE__, __LINE__);
    }
    SmtpHiddenCount = 0;
}

/*
 * The longest run from at on (of at most length octets) that stands in a
 * hidden text. Only the places that hold at's first octet are compared: a
 * token's base64 may be thousands of characters long.
 */
static int SmtpHiddenRun(const char *at, int length) {
    int longest = 0;

    for (int i = 0; i < SmtpHiddenCount; i++) {
        const char *text = SmtpHidden[i].text;
        const char *end = text + SmtpHidden[i].length;
        for (const char *start = (const char *)memchr(text, at[0], (size_t)(end - text));
             start != nullptr && longest < length;
             start = (const char *)memchr(start + 1, at[0], (size_t)(end - start - 1))) {
            int run = 1;
            while (run < length && start + run < end && at[run] == start[run])
                run++;
            longest = run > longest ? run : longest;
        }
    }
    return longest;
}

/* The line with every piece of a hidden text shown as "(hidden)"; cut: the line lost its end. */
static void SmtpMaskLine(char *line, int cut) {
    char masked[SmtpReplySize];

    if (SmtpHiddenCount == 0)
        return;
    int length = StrLength(line);
    int at = length < SmtpCodeLength ? length : SmtpCodeLength;
    int used = at;
    memcpy(masked, line, (size_t)at);
    while (at < length) {
        int run = SmtpHiddenRun(line + at, length - at);
        if (run >= SmtpHiddenRunMin || (cut && run > 0 && at + run == length)) {
            /* Where the room ends, the mark takes the place of what stood before it. */
            used = used < SmtpHiddenShownMax ? used : SmtpHiddenShownMax;
            memcpy(masked + used, SmtpHiddenShown, sizeof SmtpHiddenShown - 1);
            used += (int)sizeof SmtpHiddenShown - 1;
            at += run;
        } else if (used < SmtpReplySize - 1) {
            masked[used++] = line[at++];
        } else {
            at++;
        }
    }
    masked[used] = '\0';
    memcpy(line, masked, (size_t)used + 1);
}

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
    int cut = 0;
    int count = 0;

    memset(line, 0, SmtpReplySize);
    for (;;) {
        if (!SocketReceiveBefore(socket, piece, sizeof piece, &count, deadline) || count == 0)
            break;
        for (int i = 0; i < count; i++) {
            if (++total > SmtpReplyMax) {
                SmtpMaskLine(line, cut);
                return 0;
            }
            if (used < SmtpReplySize - 1) {
                line[used++] = piece[i];
                line[used] = '\0';
            } else {
                cut = 1;
            }
            if (piece[i] != '\n')
                continue;
            SmtpMaskLine(line, cut);
            SmtpTraceLine("<", line);
            if (capabilities != nullptr)
                SmtpNoteCapability(capabilities, line);
            if (SmtpFinalLine(line))
                return 1;
            used = 0;
            cut = 0;
        }
    }
    SmtpMaskLine(line, cut);
    return 0;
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
