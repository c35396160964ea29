/*
 * resend - dovra-check's --resend: the archived submissions of a day that
 * were not delivered, or one of them by its id, delivered again with the
 * configuration as it is now (once the owner has mended a password, say),
 * each new outcome appended to the day's archive. A submission whose last
 * outcome is "sent" is never sent again.
 *
 * Layer: the checker, above the archive's reader (archive-read.h) and the
 * program's SendMail(); checker.cpp calls it. The socket library must have
 * been started with NetStartup().
 *
 *	status = Resend(set, programDirectory, "02112025");           every one of the day
 *	status = Resend(set, programDirectory, "02112025-140512-...");  one
 *
 * It returns dovra-check's exit status: 0 when the submission named went
 * out, or when no submission of the day is left undelivered; 1 otherwise;
 * 2 when there is no such archive or record.
 */
#ifndef CHECKER_RESEND_H
#define CHECKER_RESEND_H

#include "config.h"

/*
 * A record without an outcome may be one whose delivery is still under way
 * for this long after its time: web servers end a CGI program well before
 * (Apache after 60 seconds, IIS after 15 minutes), and a resend before it
 * could send the message twice.
 */
const int ResendInFlightSeconds = 3600;

int Resend(const ConfigSet *set, const char *programDirectory, const char *target);

#endif
