/*
 * log-line - the line of the request log for one submission, and its text:
 * the entry's LOG template filled in with the fields, or without a LOG the
 * default text "FROM->TO [SUBJECT]" of the entry's texts as configured.
 *
 * The module stands above the fields, the configuration and the expansion
 * of placeholders, and writes through the CGI module's request log. The
 * request's delivery writes a submission's line with LogLineWrite(), the
 * trap a caught robot's with LogLineWriteTrapped(), the rate limit a
 * refused one's with LogLineWriteLimited(); dovra-check asks
 * LogLineDefaultLength() how long an entry's default text runs, to warn
 * where LogLineTextSize cuts it.
 */
#ifndef FORMMAILER_LOG_LINE_H
#define FORMMAILER_LOG_LINE_H

#include "config.h"
#include "fields.h"

/*
 * Room for the log text, terminator included: that of a configured text,
 * so that a LOG without placeholders is logged whole.
 */
const int LogLineTextSize = ConfigTextSize;

/* The day files' folder, below the program's; the archive keeps its files there too. */
const char LogLineDirectory[] = "dovradata\\logs\\";

/* The characters of entry's default text before it is cut to the room. */
int LogLineDefaultLength(const ConfigEntry *entry);
/* The line for the entry at index (counted from 0); it does not say whether the mail went out. */
void LogLineWrite(const FieldList *fields, const ConfigEntry *entry, int index);
/* The same line, marked as the trap's. */
void LogLineWriteTrapped(const FieldList *fields, const ConfigEntry *entry, int index);
/* The same line, marked as refused by the rate limit. */
void LogLineWriteLimited(const FieldList *fields, const ConfigEntry *entry, int index);

#endif
