/*
 * submission-checks - the checks on a submission: which configuration
 * serves it, whether its REQUIRED, e-mail and DoubleCheck fields pass, and
 * whether a robot filled in the entry's trap.
 *
 * The module stands above the fields, the configuration, the log line and
 * the answers; it calls nothing of the request's stages, so dovra-check
 * links it to choose and to judge exactly as the program does.
 * SelectConfigEntry() picks the entry by the field "Config";
 * SubmissionRefusal() tells the answer with which the checks refuse the
 * fields, without giving it; CheckSubmission() gives it, as a page or for a
 * script as JSON naming every failed field, and returns 0. The request runs
 * SubmissionTrapped() first, then CheckSubmission().
 */
#ifndef FORMMAILER_SUBMISSION_CHECKS_H
#define FORMMAILER_SUBMISSION_CHECKS_H

#include "config.h"
#include "fields.h"

/* The answer to a submission that leaves a REQUIRED field empty (the checker quotes it). */
extern const char RequiredMessage[];

int SelectConfigEntry(const FieldList *fields, const ConfigSet *config);
/* The answer with which the checks refuse the fields, or null when they pass them. */
const char *SubmissionRefusal(const FieldList *fields, const ConfigEntry *entry);
int CheckSubmission(const FieldList *fields, const ConfigEntry *entry);
/*
 * 1 when the fields fill in the entry's trap, 0 otherwise. A caught robot
 * has its line in the log and the answer of a delivered message, so that it
 * learns nothing; nothing is sent and the network is not touched.
 */
int SubmissionTrapped(const FieldList *fields, const ConfigEntry *entry, int index);

#endif
