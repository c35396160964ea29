/*
 * undelivered - the day's submissions that were not delivered (see
 * undelivered.h).
 */
#include "undelivered.h"

#include <stdio.h>

#include "archive-read.h"
#include "exit-status.h"
#include "tesk-str.h"

// C++ gives a namespace-scope const array internal linkage unless it was declared extern before;
// the declaration in undelivered.h, included above, is what lets other files link to this one.
const char UndeliveredNoOutcome[] =
    "no outcome: the program ended during the delivery, or is still delivering";

/* A server's words may hold control bytes; on a terminal they would do more than show. */
static void PrintShown(const char *text, int length) {
    // The cast makes bytes from 0x80 up compare as large values, so UTF-8 text passes through
    // unchanged; as plain signed chars they would be negative and turn into '?'.
    for (int at = 0; at < length; at++)
        putchar((unsigned char)text[at] < ' ' || text[at] == 0x7F ? '?' : text[at]);
}

/* The record's line, when its last outcome is not "sent"; 1 when it was listed. */
static int ListRecord(const ArchiveDay *day, const ArchiveDayRecord *indexed) {
    ArchiveLine record;
    ArchiveLine outcome;
    int listed = 0;

    if (!ArchiveDayLine(day, indexed->line, &record))
        return 0;
    // An outcome index below 0 means that none was archived. The outcome is filled only when
    // hasOutcome is 1, so each later use and its release must stay behind that flag; an outcome
    // line that cannot be read counts as none.
    int hasOutcome = indexed->outcome >= 0 && ArchiveDayLine(day, indexed->outcome, &outcome);
    if (!hasOutcome || !ArchiveIsSent(outcome.outcome)) {
        printf("%s %s (%d) ", record.id, record.time, record.configuration);
        if (hasOutcome)
            PrintShown(outcome.outcome.bytes, outcome.outcome.length);
        else
            fputs(UndeliveredNoOutcome, stdout);
        putchar('\n');
        listed = 1;
    }
    if (hasOutcome)
        ArchiveLineRelease(&outcome);
    ArchiveLineRelease(&record);
    return listed;
}

int ListUndelivered(const char *programDirectory, const char *given) {
    char logs[ArchivePathSize];
    char name[ArchiveDaySize];
    ArchiveDay day;
    int listed = 0;

    // The day is checked before StrCopy() below, which is given no size for name.
    if (given && !ArchiveDayValid(given)) {
        fprintf(stderr, "dovra-check: %s is no day (MMDDYYYY)\n", given);
        return CheckerTrouble;
    }
    if (given)
        StrCopy(name, given);
    if ((!given && !ArchiveToday(name)) || !ArchiveLogsFolder(logs, programDirectory))
        return CheckerTrouble;
    if (!ArchiveDayLoad(&day, logs, name)) {
        printf("%s: nothing was archived (no %s%s%s)\n", name, logs, name, ArchiveLinesSuffix);
        return CheckerClean;
    }
    // ListRecord() returns 0 or 1, so the sum is a count: of three records, one sent, one refused
    // and one without an outcome, two are listed and the status is CheckerFound.
    for (int i = 0; i < day.recordCount; i++)
        listed += ListRecord(&day, &day.records[i]);
    printf("%s: %d of %d submission%s not delivered\n", name, listed, day.recordCount,
           day.recordCount == 1 ? "" : "s");
    // Unreadable lines are reported only; they do not change the exit status.
    if (day.unreadable > 0)
        printf("%s: %d line%s that %s no archive line, passed over\n", name, day.unreadable,
               day.unreadable == 1 ? "" : "s", day.unreadable == 1 ? "is" : "are");
    ArchiveDayRelease(&day);
    return listed > 0 ? CheckerFound : CheckerClean;
}
