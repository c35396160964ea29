/*
 * archive-read - one day of the archive read back: its lines, each record
 * with its last outcome, and a record's fields and files made again as the
 * request had them, so that a resend writes the message the request wrote.
 *
 * Layer: above the archive (archive.h), its format and the fields;
 * dovra-check calls it. Every line is read by ArchiveLineRead(), the
 * format's one reader.
 *
 *	ArchiveDay day;
 *	if (ArchiveDayLoad(&day, logs, "02112025")) {
 *	        for (int i = 0; i < day.recordCount; i++) {
 *	                ArchiveLine record;
 *	                ArchiveDayLine(&day, day.records[i].line, &record);
 *	                ... day.records[i].outcome: the line of its last outcome, or -1 ...
 *	                ArchiveLineRelease(&record);
 *	        }
 *	        ArchiveDayRelease(&day);
 *	}
 *
 *	FieldList *fields;
 *	FieldListCreate(&fields);
 *	if (ArchiveRebuild(&record, logs, day, attach, fields, &problem))
 *	        sent = SendMail(fields, entry);
 */
#ifndef FORMMAILER_ARCHIVE_READ_H
#define FORMMAILER_ARCHIVE_READ_H

#include "archive.h"

struct ArchiveSpan {
    int at;
    int length; /* without the line end */
};

struct ArchiveDayRecord {
    char id[ArchiveIdSize];
    int line;    /* in lines */
    int outcome; /* the line of its last outcome, or -1 for none */
};

struct ArchiveDay {
    char day[ArchiveDaySize];
    char *text; /* the whole file, size bytes */
    int size;
    ArchiveSpan *lines;
    int lineCount;
    ArchiveDayRecord *records; /* in the order of the file */
    int recordCount;
    int unreadable; /* lines that are no archive line, passed over */
};

/* The day's archive file under logs, read whole; 0 when it cannot be read (there is none). */
int ArchiveDayLoad(ArchiveDay *day, const char *logs, const char *name);
/* The line of that number read into read (ArchiveLineRelease() releases it). */
int ArchiveDayLine(const ArchiveDay *day, int line, ArchiveLine *read);
/* The index of the record id in records, or -1. */
int ArchiveDayFind(const ArchiveDay *day, const char *id);
void ArchiveDayRelease(ArchiveDay *day);

/*
 * The record's fields, in their order and with the request's length, into
 * fields; with attach (the entry's ATTACH is set), its files from the day's
 * kept files, each checked against its SHA-256. 0 when that cannot be
 * done, problem then saying why.
 */
int ArchiveRebuild(const ArchiveLine *record, const char *logs, const char *day, int attach,
                   FieldList *fields, const char **problem);

#endif
