/*
 * test-send - a test delivery through one configuration (see test-send.h).
 *
 * The trace is on for SendMail() alone. Before it, the loader's lines would
 * come first; after it, DebugVerbose makes tracked memory report its
 * statistics; neither tells the site owner anything about the mail.
 */
#include "test-send.h"

#include <stdio.h>

#include "email.h"
#include "socket.h"
#include "tesk-core.h"

static const int TraceFlags = DebugToConsole | DebugVerbose;

static void RuntimeRestart(const char *logName, int flags) {
    RuntimeStop();
    RuntimeStart(logName, flags);
}

int TestSend(const ConfigSet *set, int number, const FieldList *fields, const char *logName) {
    printf("sending one message through configuration %d\n", number);
    fflush(stdout);
    RuntimeRestart(logName, TraceFlags);
    int sent = SendMail(fields, &set->entries[number - 1]);
    RuntimeRestart(logName, 0);
    if (sent)
        printf("the server took the message\n");
    else if (SocketConnectError() != 0)
        printf("the message was not sent: the connection failed: %s\n",
               NetErrorCodeText(SocketConnectError()));
    else
        printf("the message was not sent: the trace above shows how far it got\n");
    return sent;
}
