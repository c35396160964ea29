/*
 * test-send - a test delivery through one configuration (see test-send.h).
 */
#include "test-send.h"

#include <stdio.h>

#include "email.h"

int TestSend(const ConfigSet *set, int number, const FieldList *fields) {
    printf("sending one message through configuration %d\n", number);
    fflush(stdout);
    int sent = SendMail(fields, &set->entries[number - 1]);
    if (sent)
        printf("the server took the message\n");
    else
        printf("the message was not sent: the trace above shows how far it got\n");
    return sent;
}
