/*
 * test-send - one test delivery through a configuration, exactly as the
 * program makes it (its SendMail()), with the dialogue's trace lines on
 * the runtime's console. The runtime must have been started with
 * DebugToConsole and the socket library with NetStartup(). Nothing is
 * logged.
 */
#ifndef CHECKER_TEST_SEND_H
#define CHECKER_TEST_SEND_H

#include "config.h"
#include "template.h"

/* 1 when the server took the message. */
int TestSend(const ConfigSet *set, int number, const FieldList *fields);

#endif
