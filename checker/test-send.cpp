/*
 * test-send - a test delivery through one configuration (see test-send.h).
 *
 * The trace is on for SendMail() alone. Before it, the loader's lines would
 * come first; after it, DebugVerbose makes tracked memory report its
 * statistics; neither tells the site owner anything about the mail. It goes
 * to standard output with the checker's own lines, on every system, so that
 * a site owner who keeps or pipes the output has all of it in its order.
 */
#include "test-send.h"

#include <stdio.h>

#include "email.h"
#include "platform.h"
#include "socket.h"
#include "submission-checks.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const int TraceFlags = DebugToConsole | DebugVerbose;

/* The fields that the program's checks would refuse: those left empty, and names never sent. */
static void ListEmptyFields(const FieldList *fields, const ConfigEntry *entry) {
    int empty = 0;

    for (int i = 0; i < fields->count; i++) {
        const char *name = fields->items[i].name;
        if (FieldListFind(fields, name, StrLength(name)) == &fields->items[i] &&
            !FieldListFindFilled(fields, name, StrLength(name)))
            printf("%s%s", empty++ ? " " : "empty fields: ", name);
    }
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);
    while (ConfigRequiredNext(&cursor))
        if (!FieldListFind(fields, cursor.name, cursor.length))
            printf("%s%.*s", empty++ ? " " : "empty fields: ", cursor.length, cursor.name);
    printf("%s--field NAME=VALUE fills in a field\n", empty ? "\n" : "");
}

/* Fields that the program would refuse are not sent: its answer is shown instead. */
static int Refused(const FieldList *fields, const ConfigEntry *entry) {
    const char *refusal = SubmissionRefusal(fields, entry);

    if (!refusal)
        return 0;
    printf("the program refuses these fields with \"%s\", so nothing is sent\n", refusal);
    ListEmptyFields(fields, entry);
    return 1;
}

static void RuntimeRestart(const char *logName, int flags) {
    RuntimeStop();
    RuntimeStart(logName, flags);
}

int TestSend(const ConfigSet *set, int number, const FieldList *fields, const char *logName) {
    if (Refused(fields, &set->entries[number - 1]))
        return 0;
    printf("sending one message through configuration %d\n", number);
    fflush(stdout);
    PlatformConsoleOnStandardOutput();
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
