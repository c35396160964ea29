/*
 * archive-format - one line of the archive: the record of a submission, or
 * the outcome of one delivery of it, as one JSON object (RFC 8259) in UTF-8
 * on a line of its own, the same on every system.
 *
 * Layer: beside the fields, below the archive (archive.h), which writes
 * the lines, and dovra-check, which reads them back; it calls mime's base64
 * digits, utf8.h, tesk-memory and tesk-str, nothing above. This module is
 * the one reader of the format: whoever reads an archive line asks
 * ArchiveLineRead().
 *
 * A record, written before the delivery (one line, shown folded here):
 *
 *	{"id":"02112025-140512-4242-01f3","time":"2025-02-11T05:05:12Z",
 *	 "address":"203.0.113.7","configuration":1,"length":57,
 *	 "fields":[{"name":"name","value":"Ann"},{"name":"x","value":{"base64":"/w=="}}],
 *	 "files":[{"field":2,"name":"cv.pdf","type":"application/pdf","size":1234,
 *	           "sha256":"9f86...","at":0}]}
 *
 * and an outcome, written after it, with the record's id:
 *
 *	{"id":"02112025-140512-4242-01f3","time":"2025-02-11T05:05:14Z",
 *	 "outcome":"not sent: AUTH refused (535): 535 5.7.8 Error"}
 *
 * Every text that is UTF-8 is a JSON string; one that is not (a browser's
 * Latin-1, a file name in some old code page) is {"base64":"..."} of its
 * bytes, so that every byte comes back as it was sent. A record may carry
 * a "mark" (why the program did not deliver it: "trap"), a file "at" (its
 * place in the day's file of kept files, absent when it was not kept); an
 * outcome "refused" (the recipients that the server refused though the
 * message went to others) and "resend" (written by dovra-check --resend).
 * A record with "outcome" and "refused" is the form of an export, which
 * joins a record and its last outcome. Members that the reader does not
 * know are passed over, so that later lines may say more.
 *
 *	int length = ArchiveLineFormat(&line, nullptr, 0);    the bytes needed
 *	ArchiveLineFormat(&line, output, length);              the line and its "\n"
 *
 *	ArchiveLine read;
 *	if (ArchiveLineRead(&read, bytes, length)) {           without the line end
 *	        ... read.fields[i].value.bytes ...
 *	        ArchiveLineRelease(&read);
 *	}
 */
#ifndef FORMMAILER_ARCHIVE_FORMAT_H
#define FORMMAILER_ARCHIVE_FORMAT_H

#include "sha256.h"

/*
 * Room for an id, terminator included: the day, the time, a process number
 * of up to 10 digits and 4 hexadecimal digits, "02112025-140512-4242-01f3",
 * take at most 31 characters.
 */
const int ArchiveIdSize = 32;
/* Room for a time, "2025-02-11T05:05:12Z", and its terminator. */
const int ArchiveTimeSize = 21;

/* length bytes, NUL-terminated where the reader made them; bytes is null for a text left out. */
struct ArchiveText {
    const char *bytes;
    int length;
};

struct ArchiveField {
    ArchiveText name;
    ArchiveText value;
};

struct ArchiveFile {
    int field; /* the field whose value is the file's name, counted from 0 */
    ArchiveText type;
    int size;
    char sha256[Sha256TextSize];
    int at; /* where the content begins in the day's kept files, or -1 */
};

enum ArchiveLineKind { ArchiveRecordLine, ArchiveOutcomeLine };

struct ArchiveLine {
    ArchiveLineKind kind;
    char id[ArchiveIdSize];
    char time[ArchiveTimeSize]; /* UTC, ISO 8601 */
    /* A record. */
    ArchiveText address;
    int configuration; /* counted from 1 */
    int length;        /* the request text's, by which the message's work is sized */
    ArchiveText mark;
    ArchiveField *fields;
    int fieldCount;
    ArchiveFile *files;
    int fileCount;
    /* An outcome, or with a record the last outcome of an export. */
    ArchiveText outcome;
    ArchiveText refused;
    int resend;
    /* What ArchiveLineRead() allocated for the line. */
    char *memory;
    int memorySize;
};

/*
 * Writes the line and its "\n" into output (size bytes) and returns its
 * length; with a null output, only the length. -1 when size is too small.
 */
int ArchiveLineFormat(const ArchiveLine *line, char *output, int size);
/*
 * Reads the length bytes of one line (its line end left off) into line; 1
 * when they are a record or an outcome, which ArchiveLineRelease() then
 * releases. 0 for anything else, with nothing to release.
 */
int ArchiveLineRead(ArchiveLine *line, const char *bytes, int length);
void ArchiveLineRelease(ArchiveLine *line);

#endif
