/*
 * rate-state - the rate limit's state bytes (see rate-state.h).
 *
 * One pass over the records counts those that still count, all of them
 * and the visitor's of the entry, whose ends it keeps for the wait it may
 * have to tell. A refusal changes nothing. An allowed submission adds its
 * record at the end, or, when the file is to be pruned, the records that
 * still count move to the front in their order and the new one follows.
 */
#include "rate-state.h"

#include <string.h>

static const int KeyAt = 0;
static const int EntryAt = VisitorKeySize;
static const int EndAt = VisitorKeySize + 4;

static unsigned ReadNumber(const unsigned char *bytes) {
    return (unsigned)bytes[0] | (unsigned)bytes[1] << 8 | (unsigned)bytes[2] << 16 |
           (unsigned)bytes[3] << 24;
}

static void WriteNumber(unsigned char *bytes, unsigned number) {
    for (int at = 0; at < 4; at++)
        bytes[at] = (unsigned char)(number >> (8 * at));
}

/* What the pass over the records found. */
struct RateCount {
    int records;                 /* whole records after a valid header */
    int whole;                   /* the bytes are a header and whole records, or none */
    int counting;                /* records that still count */
    int visitor;                 /* of those, the visitor's of the entry */
    unsigned ends[RateCountMax]; /* the visitor's ends, the first RateCountMax of them */
};

static int Counts(const unsigned char *record, unsigned now) {
    return ReadNumber(record + EndAt) > now;
}

static int IsVisitors(const unsigned char *record, const RateRequest *request) {
    return memcmp(record + KeyAt, request->key, VisitorKeySize) == 0 &&
           ReadNumber(record + EntryAt) == (unsigned)request->entry;
}

static void CountRecords(const unsigned char *state, int length, const RateRequest *request,
                         RateCount *count) {
    int headed =
        length >= RateStateHeaderSize && memcmp(state, RateStateMagic, RateStateHeaderSize) == 0;
    int body = headed ? length - RateStateHeaderSize : 0;

    count->records = body / RateRecordSize;
    count->whole = length == 0 || (headed && body % RateRecordSize == 0);
    count->counting = 0;
    count->visitor = 0;
    for (int index = 0; index < count->records; index++) {
        const unsigned char *record = state + RateStateHeaderSize + index * RateRecordSize;
        if (!Counts(record, request->now))
            continue;
        count->counting++;
        if (IsVisitors(record, request) && count->visitor < RateCountMax)
            count->ends[count->visitor++] = ReadNumber(record + EndAt);
    }
}

/* The wait until so many of the visitor's submissions end that one more is allowed. */
static int RetrySeconds(RateCount *count, const RateRequest *request) {
    int ending = count->visitor - request->count; /* from 0: the one whose end allows the next */
    unsigned *ends = count->ends;

    for (int sorted = 1; sorted < count->visitor; sorted++)
        for (int at = sorted; at > 0 && ends[at - 1] > ends[at]; at--) {
            unsigned earlier = ends[at];
            ends[at] = ends[at - 1];
            ends[at - 1] = earlier;
        }
    /* An end beyond the window is no end that this program wrote. */
    unsigned wait = ends[ending] - request->now;
    if (wait > request->window)
        wait = request->window;
    return wait < 1 ? 1 : (int)wait;
}

static void WriteRecord(unsigned char *record, const RateRequest *request) {
    memcpy(record + KeyAt, request->key, VisitorKeySize);
    WriteNumber(record + EntryAt, (unsigned)request->entry);
    WriteNumber(record + EndAt, request->now + request->window);
}

/*
 * The records that still count, in their order, behind a new header, less
 * the oldest of them where the new one would pass RateStateRecordMax;
 * returns the bytes kept.
 */
static int Prune(unsigned char *state, const RateCount *count, unsigned now) {
    int drop = count->counting + 1 - RateStateRecordMax;
    int kept = RateStateHeaderSize;

    for (int index = 0; index < count->records; index++) {
        const unsigned char *record = state + RateStateHeaderSize + index * RateRecordSize;
        if (!Counts(record, now) || drop-- > 0)
            continue;
        memmove(state + kept, record, (size_t)RateRecordSize);
        kept += RateRecordSize;
    }
    memcpy(state, RateStateMagic, (size_t)RateStateHeaderSize);
    return kept;
}

static int WantsPruning(const RateCount *count, int length) {
    int ended = count->records - count->counting;
    return !count->whole || length == 0 || (ended > 0 && ended >= count->counting) ||
           count->counting >= RateStateRecordMax;
}

void RateStateApply(unsigned char *state, int length, const RateRequest *request,
                    RateOutcome *outcome) {
    RateCount count;

    CountRecords(state, length, request, &count);
    outcome->allowed = count.visitor < request->count;
    outcome->retry = outcome->allowed ? 0 : RetrySeconds(&count, request);
    outcome->length = length;
    outcome->rewrite = 0;
    outcome->appendFrom = length;
    if (!outcome->allowed)
        return;
    if (WantsPruning(&count, length)) {
        outcome->length = Prune(state, &count, request->now);
        outcome->rewrite = 1;
    }
    outcome->appendFrom = outcome->length;
    WriteRecord(state + outcome->length, request);
    outcome->length += RateRecordSize;
}
