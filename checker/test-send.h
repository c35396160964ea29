/*
 * test-send - one test delivery through a configuration, exactly as the
 * program makes it (its SendMail()), with the whole dialogue traced on the
 * runtime's console: the connection, each line said and heard, and why the
 * server did not take the message. Nothing is logged. Fields that the
 * program's own checks would refuse are not sent: their answer is shown,
 * with the fields left empty.
 *
 * The runtime runs silent around it: TestSend() restarts it with
 * DebugToConsole and DebugVerbose for the delivery alone, and silent again
 * afterwards, with the debug log name that it was started with. The socket
 * library must have been started with NetStartup().
 *
 * Part of the checker, at its bottom; it calls the program's delivery
 * (SendMail()), its submission checks and field list, and the socket layer.
 */
#ifndef CHECKER_TEST_SEND_H
#define CHECKER_TEST_SEND_H

#include "fields.h"
#include "config.h"

/* 1 when the server took the message. */
int TestSend(const ConfigSet *set, int number, const FieldList *fields, const char *logName);

#endif
