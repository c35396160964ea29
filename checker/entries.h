/*
 * entries - the configurations as the program's loader filled them: shown
 * one by one, and checked as a whole (a missing SERVER, FROM or TO, a
 * server name that does not resolve, a log text that will be cut, a
 * HONEYPOT field that is also REQUIRED, a login without TLS, half a login
 * or a login to a SERVER from the form, TLS that cannot work on its port,
 * a password that everyone may read), each by the program's own rule.
 *
 * NetStartup() must have run before CheckEntries(), which looks names up.
 *
 * Part of the checker, above the placeholders and the findings; it calls
 * those, the key table, and the rules' homes in the program: the log line,
 * the submission checks and the login rule of smtp-submit.
 */
#ifndef CHECKER_ENTRIES_H
#define CHECKER_ENTRIES_H

#include "config-walk.h"
#include "config.h"

void PrintEntries(const ConfigSet *set);
void CheckEntries(const ConfigSet *set, const ConfigWalk *walk);
/* A warning when an entry has a PASSWORD and the file at path is readable by everyone. */
void CheckPasswordReaders(const ConfigSet *set, const char *path);

#endif
