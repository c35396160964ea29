/*
 * undelivered - dovra-check's --undelivered: the archived submissions of a
 * day whose last outcome is not "sent", each with its cause, so that the
 * site owner sees what was lost and why before resending it.
 *
 * Layer: the checker, above the archive's reader (archive-read.h);
 * checker.cpp calls it. It prints one line per submission:
 *
 *	02112025-140512-4242-01f3 2025-02-11T05:05:12Z (1) not sent: AUTH refused (535): ...
 *
 * and returns dovra-check's exit status: 0 when every submission of the
 * day was delivered (or none was archived), 1 when one was not.
 */
#ifndef CHECKER_UNDELIVERED_H
#define CHECKER_UNDELIVERED_H

/* What a record without any outcome says: the process ended during its delivery, or still runs. */
extern const char UndeliveredNoOutcome[];

/* day null: today. */
int ListUndelivered(const char *programDirectory, const char *day);

#endif
