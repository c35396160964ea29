/*
 * rate-limit - a limit of submissions per visitor (see rate-limit.h).
 *
 * The file is opened for appending, which holds it against every other
 * appender from the open to the close (platform.h), as the log's lines are:
 * the reading, the judgement and the writing of one request are thus one
 * step, and 50 requests at once from one address under 5/10 send exactly
 * 5. The file lies beside the logs, where the web server's user may write
 * already, and not beside config.txt, whose folder it must not change.
 */
#include "rate-limit.h"

#include <stdio.h>
#include <time.h>

#include "answer.h"
#include "cgi.h"
#include "log-line.h"
#include "platform.h"
#include "program-directory.h"
#include "rate-state.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char StateFileName[] = "dovradata\\logs\\ratelimit.dat";
static const char StateFailedComment[] = "Unable to update the rate limit\n\n";
static const int SecondsPerMinute = 60;
/* Room for the state file's path with its terminator, as for the log's. */
static const int StatePathSize = 512;

static int ComposeStatePath(char *path) {
    return GetProgramDirectory(path, StatePathSize) &&
           StrLength(path) + StrLength(StateFileName) < StatePathSize &&
           StrAppend(path, StateFileName);
}

/* The judgement's bytes go back: all of them, or the new record at the end. */
static int WriteBack(FILE *file, int size, const unsigned char *state, const RateOutcome *outcome) {
    int written = 0;
    if (outcome->rewrite)
        return PlatformFileEmpty(file) && FileWrite(file, state, outcome->length, &written);
    int count = outcome->length - outcome->appendFrom;
    if (count == 0)
        return 1;
    /* A write after a read on one stream needs a seek between them. */
    fseek(file, 0, SEEK_END);
    if (FileWrite(file, state + outcome->appendFrom, count, &written))
        return 1;
    PlatformFileTakeBack(file, size, written);
    return 0;
}

/* Reads, judges and writes back the file of size bytes; 0 when it could not be read or written. */
static int JudgeFile(FILE *file, int size, const RateRequest *request, RateOutcome *outcome) {
    /* A file beyond the largest that this program writes is none of its own: it starts anew. */
    int length = size <= RateStateSizeMax ? size : 0;
    int room = length + RateStateHeaderSize + RateRecordSize;
    unsigned char *state = (unsigned char *)MemAlloc(room, __FILE__, __LINE__);
    int read = 0;
    int done = FileRead(file, state, length, &read);
    if (done) {
        RateStateApply(state, length, request, outcome);
        done = WriteBack(file, size, state, outcome);
    }
    MemFree(&state, room, __FILE__, __LINE__);
    return done;
}

/* The visitor's judgement from the file; 0 when the file could not be read or written. */
static int JudgeVisitor(int count, int minutes, int entry, RateOutcome *outcome) {
    unsigned char key[VisitorKeySize];
    char path[StatePathSize];
    FILE *file = nullptr;
    int size = 0;

    VisitorKeyOf(CgiRemoteAddress(), key);
    RateRequest request = {key, entry, count, (unsigned)(minutes * SecondsPerMinute),
                           (unsigned)time(nullptr)};
    if (!ComposeStatePath(path) || !FileOpen(&file, path, &size, "a+b"))
        return 0;
    int done = JudgeFile(file, size, &request, outcome);
    FileClose(&file);
    return done;
}

int RateLimitRefused(const FieldList *fields, const ConfigEntry *entry, int index) {
    const char *limit = ConfigOptionalText(entry, ConfigRateLimit);
    RateOutcome outcome = {};
    int count;
    int minutes;

    /* Most entries have no limit, and a request pays nothing more for one. */
    if (!limit[0] || !ConfigRateLimitValue(limit, &count, &minutes))
        return 0;
    if (!JudgeVisitor(count, minutes, index + 1, &outcome)) {
        CgiCommentOnPage(StateFailedComment);
        return 0;
    }
    if (outcome.allowed)
        return 0;
    LogLineWriteLimited(fields, entry, index);
    AnswerTooMany(outcome.retry);
    return 1;
}
