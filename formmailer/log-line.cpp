/*
 * log-line - the request log's line for one submission (see log-line.h).
 *
 * The line is "(N) TEXT", "(N) [trap] TEXT" for a caught robot, or
 * "(N) [limit] TEXT" for a visitor past the rate limit: the
 * entry's number counted from 1, then the log text; CgiLog() puts the
 * client's address and the minute before it.
 */
#include "log-line.h"

#include <stdarg.h>
#include <stdio.h>

#include "cgi.h"
#include "expand.h"
#include "tesk-core.h"

static const char DefaultTextFormat[] = "%s->%s [%s]";

int LogLineDefaultLength(const ConfigEntry *entry) {
    return snprintf(nullptr, 0, DefaultTextFormat, entry->from, entry->to, entry->subject);
}

/* Formats into text, cut to the size - 1 characters that fit. */
static void TESK_PRINTF(3, 4) FormatCut(char *text, int size, const char *format, ...) {
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(text, (size_t)size, format, arguments);
    va_end(arguments);
}

/* The LOG template filled in, or sender, recipient and subject as configured, cut to size - 1. */
static void ComposeText(const FieldList *fields, const ConfigEntry *entry, char *text, int size) {
    /* Configured texts hold no line ends; filled-in values may, and one submission is one line. */
    if (entry->log[0])
        ExpandMessageLine(fields, entry->log, text, size);
    else
        FormatCut(text, size, DefaultTextFormat, entry->from, entry->to, entry->subject);
}

/* mark stands between the number and the text: empty, or the trap's with its blank. */
static void WriteLine(const FieldList *fields, const ConfigEntry *entry, int index,
                      const char *mark) {
    char text[LogLineTextSize];

    ComposeText(fields, entry, text, sizeof text);
    CgiLog(LogLineDirectory, "(%d) %s%s\n", index + 1, mark, text);
}

void LogLineWrite(const FieldList *fields, const ConfigEntry *entry, int index) {
    WriteLine(fields, entry, index, "");
}

void LogLineWriteTrapped(const FieldList *fields, const ConfigEntry *entry, int index) {
    WriteLine(fields, entry, index, "[trap] ");
}

void LogLineWriteLimited(const FieldList *fields, const ConfigEntry *entry, int index) {
    WriteLine(fields, entry, index, "[limit] ");
}
