/*
 * formmail - the life of one form submission, from the entry point to the
 * exit: the frame of the request, the checks on the submitted fields, and the
 * delivery with its log line and its answer to the browser.
 *
 * main() hands its arguments to FormMailMain() and returns what it returns.
 * The stages in between are open to tests: SelectConfigEntry() picks the
 * configuration by the field "Config", CheckSubmission() answers a failed
 * check with an error page and returns 0 (SubmissionRefusal() tells the
 * answer without giving it). Every page goes to standard output after its
 * header.
 */
#ifndef FORMMAILER_FORMMAIL_H
#define FORMMAILER_FORMMAIL_H

#include "fields.h"
#include "tesk-core.h"
#include "config.h"

/* The answer to a submission that leaves a REQUIRED field empty (the checker quotes it). */
extern const char RequiredMessage[];

int FormMailMain(int argc, const char *const *argv);

int SelectConfigEntry(const FieldList *fields, const ConfigSet *config);
/* The answer with which the checks refuse the fields, or null when they pass them. */
const char *SubmissionRefusal(const FieldList *fields, const ConfigEntry *entry);
int CheckSubmission(const FieldList *fields, const ConfigEntry *entry);

#endif
