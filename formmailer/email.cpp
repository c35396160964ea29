/*
 * email - the SMTP dialogue that hands one message to the configured
 * server (see email.h).
 *
 * Layer: the top of the delivery, below the request (formmail.cpp) and the
 * checker's test send, which call SendMail(). It calls the submission
 * (smtp-submit.h), the commands and replies (smtp-command.h), the message
 * (message.h) and the DATA writer it goes through, the addresses of the
 * envelope (address.h), the expansion and the socket layer; none of them
 * calls back.
 *
 * The dialogue is the smallest that servers take: greeting, HELO, MAIL,
 * RCPT (one per recipient), DATA, the message, the end of data, QUIT. It
 * uses no extension, unless the entry sets TLS or USER: then it greets with
 * EHLO, and smtp-submit.cpp adds TLS and the login (see smtp-submit.h).
 * A refused HELO is passed over, and so is a refused recipient when the
 * server takes another address of TO; after any other refusal nothing more
 * is said and the connection is shut down. Only the reply to the end of
 * data decides the result. The greeting is waited for SmtpGreetingTimeout
 * at most, every other reply for the socket's receive time-out.
 *
 * Who writes what: SmtpEnvelope() says MAIL FROM and RCPT TO, the bare
 * addresses of FROM and of each address of TO (address.h finds them);
 * MessageWrite() writes everything between DATA and the end of data
 * (message.h), through an SmtpData whose writer is the socket.
 */
#include "email.h"

#include <stdio.h>

#include "address.h"
#include "expand.h"
#include "message.h"
#include "smtp-cause.h"
#include "smtp-command.h"
#include "smtp-data.h"
#include "smtp-submit.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* Room for an expanded SERVER, FROM or TO text. */
const int SmtpTextSize = ConfigTextSize;
/* Room for the trace line that stands for the message: "(message of ", an int and " bytes)". */
const int SmtpMessageShownSize = 40;

/* The bare address of FROM, as MAIL FROM carries it. */
static void SmtpExpandAddress(const FieldList *fields, const char *text, char *address) {
    AddressList list;

    AddressListParse(&list, fields, text, 0);
    AddressRecipient(&list, 0, address, SmtpTextSize);
}

static int SmtpGreeting(Socket *socket) {
    char reply[SmtpReplySize];
    int deadline = SocketDeadlineWithin(socket, SmtpGreetingTimeout);

    if (SmtpAwaitReply(socket, deadline, SmtpReady, reply))
        return 1;
    SmtpRefusal("Invalid header '%s'", reply);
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
        SmtpRecipientRefusal(code, address);
        if (code == 0) /* no reply came: the connection is lost */
            return 0;
    }
    return accepted > 0;
}

static int SmtpEnvelope(Socket *socket, const FieldList *fields, const ConfigEntry *entry,
                        char *work, int workSize) {
    char address[SmtpTextSize];
    AddressList to;

    /* Sent to a part of a TO too long, it would miss people unnoticed: it goes to nobody. */
    AddressListParse(&to, fields, entry->to, 1);
    if (to.tooMany) {
        SmtpRefusal("TO names more than %d addresses: not sent", AddressRecipientsMax);
        return 0;
    }
    SmtpExpandAddress(fields, entry->from, address);
    DebugPrint("From: <%s>\n", address);
    snprintf(work, workSize, "MAIL From: <%s>\r\n", address);
    if (!SmtpStep(socket, work, SmtpOk, "MAIL FROM"))
        return 0;
    if (!SmtpRecipients(socket, &to, work, workSize))
        return 0;
    return SmtpStep(socket, "DATA\r\n", SmtpStartInput, "DATA");
}

/* The end of data leaves with the rest of the message; the server's verdict follows. */
static int SmtpEndData(Socket *socket, SmtpData *data) {
    char reply[SmtpReplySize];
    char message[SmtpMessageShownSize];

    snprintf(message, sizeof message, "(message of %d bytes)", data->total);
    SmtpTraceLine(">", message);
    SmtpTraceLine(">", ".");
    if (!SmtpDataClose(data)) {
        SmtpRefusal("Failed to write DATA");
        return 0;
    }
    if (SmtpAwaitReply(socket, SocketDeadline(socket), SmtpOk, reply))
        return 1;
    SmtpRefusal("Invalid DATA complete '%s'", reply);
    return 0;
}

/* The DATA section's writer: the bytes go out on the connection. */
static int SmtpSocketSend(void *context, const char *bytes, int length, int *sent) {
    return SocketSend((Socket *)context, bytes, length, sent);
}

/* The dialogue on a connected socket; 1 when the server accepted the message. */
static int SmtpDeliver(Socket *socket, const FieldList *fields, const ConfigEntry *entry,
                       const SmtpSubmission *submission, const char *server, char *work,
                       int workSize) {
    SmtpWriter writer = {SmtpSocketSend, socket};
    MessageRoute route = {server, submission->tls != ConfigTlsNone};
    SmtpData data;

    DebugPrint("Connected... Sending mail...\n");
    if (submission->tls == ConfigTlsImplicit && !SmtpSubmitHandshake(socket, server))
        return 0;
    if (!SmtpGreeting(socket))
        return 0;
    if (SmtpSubmissionExtended(submission)) {
        if (!SmtpSubmitOpen(socket, submission, server, work, workSize))
            return 0;
    } else {
        SmtpHello(socket, work, workSize);
    }
    if (!SmtpEnvelope(socket, fields, entry, work, workSize))
        return 0;
    SmtpDataOpen(&data, &writer);
    MessageWrite(&data, fields, entry, &route, work, workSize);
    if (!SmtpEndData(socket, &data))
        return 0;
    /* The message is accepted; what the server says to QUIT changes nothing. */
    SmtpStep(socket, "QUIT\r\n", SmtpClosing, "QUIT");
    DebugPrint("Disconnected... Mail Sent!\n");
    return 1;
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
        SmtpRefusal("Unable to resolve name '%s'", server);
        return 0;
    }
    host.port = submission.port;
    DebugPrint("Contacting host %d.%d.%d.%d:%d...\n", host.address[0], host.address[1],
               host.address[2], host.address[3], host.port);
    workSize = MessageWorkSize(fields);
    work = (char *)MemAlloc(workSize, __FILE__, __LINE__);
    SocketCreate(&socket);
    SocketOpen(socket, SocketProtocolTcp);
    if (SocketConnect(socket, host.address, host.port))
        result = SmtpDeliver(socket, fields, entry, &submission, server, work, workSize);
    else
        SmtpCauseNote("connection failed: %s", NetErrorCodeText(SocketConnectError()));
    SmtpForgetHidden();
    MemFree(&work, workSize, __FILE__, __LINE__);
    SocketShutdown(socket);
    SocketClose(socket);
    SocketDestroy(&socket);
    return result;
}
