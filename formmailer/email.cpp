/*
 * email - the configured texts filled with the submitted values, and the
 * SMTP dialogue that hands one message to the configured server.
 *
 * The first half is the expansion: ExpandMessageText() and
 * ExpandMessageLine() fill the placeholders of a configured text. The second
 * half sends: SendMail() looks up SERVER, connects and runs SmtpDeliver().
 *
 * The dialogue is the smallest that servers take: greeting, HELO, MAIL,
 * RCPT (one per recipient), DATA, the header block, the body, the end of
 * data, QUIT. It uses no extension, unless the entry sets TLS or USER: then
 * it greets with EHLO, and smtp-submit.cpp adds TLS and the login (see
 * smtp-submit.h). Each reply is read up to its final line, so that a reply
 * in several lines or several pieces is judged by its code. A refused HELO
 * is passed over, and so is a refused recipient when the server takes
 * another address of TO; after any other refusal nothing more is said and
 * the connection is shut down. Only the reply to the end of data decides
 * the result. The greeting is waited for SmtpGreetingTimeout at most, every
 * other reply for the socket's receive time-out.
 *
 * Who writes what: SmtpEnvelope() says MAIL FROM and RCPT TO, the bare
 * addresses of FROM and of each address of TO (address.h fills them in and
 * judges them, once for the envelope and the header block; one that does
 * not hold sends nothing); with TLS set, SmtpSubmitHeaders() opens the
 * header block with Date and Message-ID; SmtpHeaders() writes the header
 * block, in this order: From, To (the addresses shaped by address.h),
 * Subject (when SUBJECT is set), Reply-To (when REPLYTO gives one mailbox),
 * the MIME lines (with a CHARSET or attached files) and X-Mailer;
 * SmtpMessageBody() writes the body, the expanded BODY or the field list,
 * and with attached files the parts around it (attachments.cpp).
 */
#include "email.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "address.h"
#include "attachments.h"
#include "identity.h"
#include "mime.h"
#include "smtp-data.h"
#include "smtp-submit.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* Room for an expanded SERVER, FROM, TO or SUBJECT text. */
const int SmtpTextSize = ConfigTextSize;
/* The work buffer holds the expanded body: a multiple of the request's room, and no less than this.
 */
const int SmtpWorkFactor = 4;
const int SmtpWorkSizeMin = 10240;
/* A reply code and its blank. */
const int SmtpCodeLength = 4;
/* The lines of one reply together; a peer that sends more is not answering. */
const int SmtpReplyMax = 65536;
/* Room for the trace line that stands for the message. */
const int SmtpMessageShownSize = 40;

static const char SmtpReady[] = "220 ";
static const char SmtpOk[] = "250 ";
static const char SmtpStartInput[] = "354 ";
static const char SmtpClosing[] = "221 ";

int ExpandEndsName(char character) {
    return (unsigned char)character <= ' ' || character == '&' || character == ';';
}

/* The length of the placeholder name at name, or -1 when no placeholder starts there. */
static int ExpandNameLength(const char *name) {
    int length = 0;

    while (length <= ExpandNameMax && !ExpandEndsName(name[length]))
        length++;
    if (length > ExpandNameMax || name[length] != ';')
        return -1;
    return length;
}

/* The value for the placeholder behind the "&" at text, or null; skip receives its length. */
static const char *ExpandPlaceholder(const FieldList *fields, const char *text, int *skip) {
    int length = ExpandNameLength(text + 1);
    const Field *field;

    if (length < 0)
        return nullptr;
    field = FieldListFind(fields, text + 1, length);
    *skip = length + 2;
    return field ? field->value : nullptr;
}

/* A value that does not fit is cut at the end of the room. */
static int ExpandCopy(char *output, const char *value, int room) {
    int written = 0;

    while (written < room && value[written] != '\0') {
        output[written] = value[written];
        written++;
    }
    return written;
}

int ExpandMessageText(const FieldList *fields, const char *text, char *output, int size,
                      int *length) {
    const char *value = nullptr;
    int written = 0;
    int skip = 0;

    CheckArgument(fields);
    CheckArgument(text);
    CheckArgument(output);
    CheckArgument(length);
    SetSourceContext(__FILE__, __LINE__);
    Assert(size >= ExpandOutputMin, "Expansion room too small (%d bytes)\n", size);
    while (written < size - 2 && *text != '\0') {
        value = *text == '&' ? ExpandPlaceholder(fields, text, &skip) : nullptr;
        if (value != nullptr) {
            written += ExpandCopy(output + written, value, size - 2 - written);
            text += skip;
        } else {
            output[written++] = *text++;
        }
    }
    output[written] = '\0';
    *length = written;
    return 1;
}

int ExpandMessageLine(const FieldList *fields, const char *text, char *output, int size) {
    int length = 0;
    char *kept = output;

    ExpandMessageText(fields, text, output, size, &length);
    for (const char *next = output; *next != '\0'; next++)
        if (*next != '\r' && *next != '\n')
            *kept++ = *next;
    *kept = '\0';
    return 1;
}

/* ---- Sending: the SMTP dialogue and the message it carries ---------------- */

/*
 * With DebugVerbose the dialogue itself is traced, for a person watching a
 * test delivery: "> " and each line said, "< " and each line of each reply,
 * its line end shown as the trace's own.
 */
static void SmtpTraceLine(const char *mark, const char *line) {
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
 * bytes, terminated) with the line end it had. Continuation lines are passed
 * over, and what a line holds beyond the room is read away. The whole reply
 * must come before deadline and within SmtpReplyMax bytes, so that no peer
 * can hold the request by talking on. Returns 0 when the peer closed, a read
 * failed or a bound was passed first; line then shows the last text seen.
 */
static int SmtpReadReplyNoting(Socket *socket, char *line, int deadline,
                               SmtpCapabilities *capabilities) {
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

static int SmtpReadReplyBefore(Socket *socket, char *line, int deadline) {
    return SmtpReadReplyNoting(socket, line, deadline, nullptr);
}

/* Every reply but the greeting gets one receive time-out. */
static int SmtpReadReply(Socket *socket, char *line) {
    return SmtpReadReplyBefore(socket, line, SocketDeadline(socket));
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
    if (!SmtpReadReplyNoting(socket, reply, SocketDeadline(socket), capabilities)) {
        DebugPrint("Failed to read response to '%s'\n", shown);
        return 0;
    }
    if (SmtpReplyBegins(reply, expected, 1))
        return 1;
    DebugPrint("Invalid response '%s' not '%s'\n", reply, expected);
    if (reply[SmtpCodeLength - 1] == ' ' || SmtpBareCode(reply))
        *code = atoi(reply);
    return 0;
}

int SmtpCommand(Socket *socket, const char *command, const char *expected, int *code) {
    char reply[SmtpReplySize];

    return SmtpCommandShown(socket, command, command, expected, code, nullptr, reply);
}

/* One command of the dialogue; a refusal is traced as "<step> failed (<code>)". */
static int SmtpStep(Socket *socket, const char *command, const char *expected, const char *step) {
    int code = 0;

    if (SmtpCommand(socket, command, expected, &code))
        return 1;
    DebugPrint("%s failed (%d)\n", step, code);
    return 0;
}

/* A configured header or address text filled in, as one line. */
static void SmtpExpandLine(const FieldList *fields, const char *text, char *line) {
    ExpandMessageLine(fields, text, line, SmtpTextSize);
}

static int SmtpGreeting(Socket *socket) {
    char reply[SmtpReplySize];
    int deadline = SocketDeadlineWithin(socket, SmtpGreetingTimeout);

    if (SmtpReadReplyBefore(socket, reply, deadline) && SmtpReplyBegins(reply, SmtpReady, 0))
        return 1;
    DebugPrint("Invalid header '%s'\n", reply);
    return 0;
}

/* This end's address literal, "[a.b.c.d]", names the client: servers take it from anyone. */
static void SmtpHelloLine(Socket *socket, const char *verb, char *work, int workSize) {
    unsigned char local[4] = {0, 0, 0, 0};

    SocketLocalAddress(socket, local);
    snprintf(work, workSize, "%s [%d.%d.%d.%d]\r\n", verb, local[0], local[1], local[2], local[3]);
}

/* Servers refuse MAIL before a HELO; one that refuses the HELO itself still gets the MAIL. */
static void SmtpHello(Socket *socket, char *work, int workSize) {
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
    DebugPrint("EHLO failed (%d)\n", code);
    return 0;
}

/* One RCPT per address of TO; the message goes on when the server took one of them. */
static int SmtpRecipients(Socket *socket, const AddressList *to, char *work, int workSize) {
    char address[SmtpTextSize];
    int accepted = 0;

    for (int i = 0; i < to->recipientCount; i++) {
        int code = 0;

        AddressRecipient(to, i, address, sizeof address);
        DebugPrint("To: <%s>\n", address);
        snprintf(work, workSize, "RCPT TO: <%s>\r\n", address);
        if (SmtpCommand(socket, work, SmtpOk, &code)) {
            accepted++;
            continue;
        }
        DebugPrint("RCPT TO failed (%d)\n", code);
        if (code == 0) /* no reply came: the connection is lost */
            return 0;
    }
    return accepted > 0;
}

/*
 * FROM and TO are judged here, once for the envelope and the header block
 * alike: one that a visitor's text would bend, or that is too long, goes to
 * nobody.
 */
static int SmtpEnvelope(Socket *socket, const FieldList *fields, const ConfigEntry *entry,
                        const char *charset, AddressList *from, AddressList *to, char *work,
                        int workSize) {
    char address[SmtpTextSize];

    if (!AddressListFill(to, fields, entry->to, &AddressTo, charset) ||
        !AddressListFill(from, fields, entry->from, &AddressFrom, charset))
        return 0;
    AddressRecipient(from, 0, address, sizeof address);
    DebugPrint("From: <%s>\n", address);
    snprintf(work, workSize, "MAIL From: <%s>\r\n", address);
    if (!SmtpStep(socket, work, SmtpOk, "MAIL FROM"))
        return 0;
    if (!SmtpRecipients(socket, to, work, workSize))
        return 0;
    return SmtpStep(socket, "DATA\r\n", SmtpStartInput, "DATA");
}

/* The entry's CHARSET when it can be used, else null: the mail then goes out as it always did. */
static const char *SmtpCharset(const ConfigEntry *entry) {
    const char *charset = ConfigOptionalText(entry, ConfigCharset);

    return MimeIsCharset(charset) ? charset : nullptr;
}

/* "Name: text", with a charset encoded and folded. */
static void SmtpHeader(SmtpData *data, const char *name, const char *text, const char *charset) {
    char line[MimeHeaderSize];

    if (charset == nullptr) {
        SmtpDataPrint(data, "%s: %s\r\n", name, text);
        return;
    }
    MimeHeaderText(line, sizeof line, name, text, charset);
    SmtpDataPut(data, line, StrLength(line));
}

/* From, To or Reply-To, of a list that held. */
static void SmtpAddressHeader(SmtpData *data, AddressList *list, const AddressKind *kind,
                              const char *charset) {
    char line[MimeHeaderSize];

    AddressHeader(list, line, sizeof line, kind->header, charset);
    SmtpDataPut(data, line, StrLength(line));
}

/*
 * With a charset or files, the MIME lines go last, just before the X-Mailer
 * line that ends the block.
 */
static void SmtpHeaders(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                        const char *charset, const AttachPlan *plan, AddressList *from,
                        AddressList *to) {
    char text[SmtpTextSize];
    AddressList replyTo;

    SmtpAddressHeader(data, from, &AddressFrom, charset);
    SmtpAddressHeader(data, to, &AddressTo, charset);
    if (entry->subject[0] != '\0') {
        SmtpExpandLine(fields, entry->subject, text);
        SmtpHeader(data, "Subject", text, charset);
    }
    /* A Reply-To that is not one mailbox is left out. */
    if (AddressListFill(&replyTo, fields, ConfigOptionalText(entry, ConfigReplyTo), &AddressReplyTo,
                        charset))
        SmtpAddressHeader(data, &replyTo, &AddressReplyTo, charset);
    if (charset != nullptr || AttachActive(plan))
        SmtpDataPrint(data, "MIME-Version: 1.0\r\n");
    if (AttachActive(plan))
        AttachHeaders(data, plan);
    else if (charset != nullptr)
        AttachTextType(data, charset);
    SmtpDataPrint(data, "X-Mailer: %s %s v%s (%s)\r\n\r\n", DovraMaker, DovraProduct, DovraVersion,
                  DovraWebAddress);
}

/* Without a BODY, the message lists the fields, one "name: value" line each. */
static void SmtpBodyFields(SmtpBody *body, const FieldList *fields) {
    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];

        SmtpBodyWrite(body, field->name, StrLength(field->name));
        SmtpBodyWrite(body, ": ", 2);
        SmtpBodyWrite(body, field->value, StrLength(field->value));
        SmtpBodyWrite(body, "\r\n", 2);
    }
}

static void SmtpMessageBody(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                            const AttachPlan *plan, char *work, int workSize) {
    SmtpBody body;
    int length = 0;

    if (AttachActive(plan))
        AttachTextPart(data, plan);
    SmtpBodyStart(&body, data, plan->charset != nullptr);
    if (entry->body == nullptr) {
        SmtpBodyFields(&body, fields);
    } else {
        ExpandMessageText(fields, entry->body, work, workSize, &length);
        SmtpBodyWrite(&body, work, length);
    }
    SmtpBodyFinish(&body);
    if (AttachActive(plan))
        AttachFiles(data, plan);
}

/* The end of data leaves with the rest of the message; the server's verdict follows. */
static int SmtpEndData(Socket *socket, SmtpData *data) {
    char reply[SmtpReplySize];
    char message[SmtpMessageShownSize];

    snprintf(message, sizeof message, "(message of %d bytes)", data->total);
    SmtpTraceLine(">", message);
    SmtpTraceLine(">", ".");
    if (!SmtpDataClose(data)) {
        DebugPrint("Failed to write DATA\n");
        return 0;
    }
    if (SmtpReadReply(socket, reply) && SmtpReplyBegins(reply, SmtpOk, 0))
        return 1;
    DebugPrint("Invalid DATA complete '%s'\n", reply);
    return 0;
}

/* The dialogue on a connected socket; 1 when the server accepted the message. */
static int SmtpDeliver(Socket *socket, const FieldList *fields, const ConfigEntry *entry,
                       const SmtpSubmission *submission, const char *server, char *work,
                       int workSize) {
    const char *charset = SmtpCharset(entry);
    SmtpData data;
    AttachPlan plan;
    AddressList from;
    AddressList to;

    DebugPrint("Connected... Sending mail...\n");
    if (submission->tls == SmtpTlsImplicit && !SmtpSubmitHandshake(socket, server))
        return 0;
    if (!SmtpGreeting(socket))
        return 0;
    if (SmtpSubmissionExtended(submission)) {
        if (!SmtpSubmitOpen(socket, submission, server, work, workSize))
            return 0;
    } else {
        SmtpHello(socket, work, workSize);
    }
    if (!SmtpEnvelope(socket, fields, entry, charset, &from, &to, work, workSize))
        return 0;
    AttachPlanStart(&plan, fields, entry, charset, work, workSize);
    SmtpDataOpen(&data, socket);
    if (submission->tls != SmtpTlsNone)
        SmtpSubmitHeaders(&data, fields, entry, server);
    SmtpHeaders(&data, fields, entry, charset, &plan, &from, &to);
    SmtpMessageBody(&data, fields, entry, &plan, work, workSize);
    if (!SmtpEndData(socket, &data))
        return 0;
    /* The message is accepted; what the server says to QUIT changes nothing. */
    SmtpStep(socket, "QUIT\r\n", SmtpClosing, "QUIT");
    DebugPrint("Disconnected... Mail Sent!\n");
    return 1;
}

static int SmtpWorkSize(const FieldList *fields) {
    int size = fields->bufferSize * SmtpWorkFactor;

    return size < SmtpWorkSizeMin ? SmtpWorkSizeMin : size;
}

int SendMail(const FieldList *fields, const ConfigEntry *entry) {
    char server[SmtpTextSize];
    SmtpSubmission submission;
    NetHost host;
    Socket *socket = nullptr;
    char *work;
    int workSize;
    int length = 0;
    int result = 0;

    CheckArgument(fields);
    CheckArgument(entry);
    /* An entry whose keys ask for what cannot be done safely says nothing to anyone. */
    if (!SmtpSubmissionRead(entry, &submission))
        return 0;
    ExpandMessageText(fields, entry->server, server, sizeof server, &length);
    DebugPrint("Looking up (%s) '%s'\n", entry->server, server);
    if (!NetResolve(&host, server)) {
        DebugPrint("Unable to resolve name '%s'\n", server);
        return 0;
    }
    host.port = submission.port;
    DebugPrint("Contacting host %d.%d.%d.%d:%d...\n", host.address[0], host.address[1],
               host.address[2], host.address[3], host.port);
    workSize = SmtpWorkSize(fields);
    work = (char *)MemAlloc(workSize, __FILE__, __LINE__);
    SocketCreate(&socket);
    SocketOpen(socket, SocketProtocolTcp);
    if (SocketConnect(socket, host.address, host.port))
        result = SmtpDeliver(socket, fields, entry, &submission, server, work, workSize);
    MemFree(&work, workSize, __FILE__, __LINE__);
    SocketShutdown(socket);
    SocketClose(socket);
    SocketDestroy(&socket);
    return result;
}
