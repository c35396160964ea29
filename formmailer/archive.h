/*
 * archive - the archive of submissions. With "ARCHIVE: yes" in its entry,
 * each submission that passed the checks leaves its record in the day's
 * archive file before it is delivered, and the outcome of the delivery
 * after it, so that a process that ends in the middle of the dialogue
 * still leaves the record; with ATTACH, its uploaded files go into the
 * day's file of kept files beside it. ARCHIVEDAYS removes old days.
 *
 * The files lie in the log's folder, dovradata\logs\, named by the local
 * day as the log is: 02112025.archive.jsonl (one line per record or
 * outcome, archive-format.h) and 02112025.archive.files (the files'
 * contents one after the other, where the record's "at" points). Both are
 * appended to in whole lines (blocks) under the file's append lock, as the
 * log is (FileAppend()); a line that cannot be written costs the request
 * nothing but an HTML comment on its page.
 *
 * Layer: above the fields, the configuration (ARCHIVE, ARCHIVEDAYS, ATTACH),
 * the refusals' cause (smtp-cause.h), the archive's format, the log's
 * folder (log-line.h), the CGI module's files and comments and the
 * platform's listing; the request's delivery (formmail.cpp) and
 * dovra-check call it, none of them is called from here.
 *
 *	ArchiveDelivery delivery;
 *	ArchiveKeep(&delivery, fields, set, index);     the record, before the send
 *	sent = SendMail(fields, entry);                 the dialogue's refusals are kept
 *	ArchiveSettle(&delivery, sent);                 the outcome
 *
 * A submission that the program answers without delivering it (a robot in
 * the trap) leaves its record with its mark and the outcome at once:
 *
 *	ArchiveKeepMarked(fields, set, index, ArchiveMarkTrap);
 *
 * Without ARCHIVE, each of these only reads the entry's key.
 */
#ifndef FORMMAILER_ARCHIVE_H
#define FORMMAILER_ARCHIVE_H

#include "archive-format.h"
#include "config.h"
#include "fields.h"
#include "smtp-cause.h"

/* A day as the log's file names it, MMDDYYYY, and its terminator. */
const int ArchiveDaySize = 9;
/*
 * Room for the path of an archive file: the program's folder, the logs'
 * folder and the name; the log itself composes its path in 512 bytes, and
 * twice that leaves the checker's longer paths room.
 */
const int ArchivePathSize = 1024;

const char ArchiveLinesSuffix[] = ".archive.jsonl";
const char ArchiveFilesSuffix[] = ".archive.files";

/* The marks of a submission that filled in the entry's trap, passed its rate limit, or failed its
 * CAPTCHA check: it is kept, and not sent. */
const char ArchiveMarkTrap[] = "trap";
const char ArchiveMarkLimit[] = "limit";
const char ArchiveMarkCaptcha[] = "captcha";

/* The outcome of a delivery: "sent", or this and the cause. */
const char ArchiveSent[] = "sent";
const char ArchiveNotSent[] = "not sent";

struct ArchiveDelivery {
    int active; /* the record is written, and the outcome goes after it */
    char logs[ArchivePathSize];
    char day[ArchiveDaySize];
    char id[ArchiveIdSize];
    SmtpCause cause;
};

/* 1 when the entry keeps its submissions: ARCHIVE is "yes", ASCII case ignored. */
int ArchiveOn(const ConfigEntry *entry);

void ArchiveKeep(ArchiveDelivery *delivery, const FieldList *fields, const ConfigSet *set,
                 int index);
void ArchiveSettle(ArchiveDelivery *delivery, int sent);
void ArchiveKeepMarked(const FieldList *fields, const ConfigSet *set, int index, const char *mark);

/*
 * For dovra-check, which reads and resends what a program wrote. logs is
 * the logs' folder with its separator at the end; day MMDDYYYY.
 */
/* The logs' folder below a program's directory (empty, or ending in its separator). */
int ArchiveLogsFolder(char *logs, const char *programDirectory);
/* 1 when text is a day: MMDDYYYY of a date that exists. */
int ArchiveDayValid(const char *text);
/* Today's day, by the local date, as the log names its file. */
int ArchiveToday(char *day);
/* logs, day and suffix into path (ArchivePathSize bytes); 0 when it does not fit. */
int ArchiveDayPath(char *path, const char *logs, const char *day, const char *suffix);
/* The outcome of one more delivery of the record id, sent by dovra-check. */
int ArchiveResendOutcome(const char *logs, const char *day, const char *id, int sent,
                         const SmtpCause *cause);
/* 1 when an outcome says that the message went out. */
int ArchiveIsSent(ArchiveText outcome);
/* The seconds since 1 January 1970 of a time that this format writes, or -1. */
long long ArchiveTimeSeconds(const char *time);

#endif
