/*
 * rate-state - the rate limit's state: which visitor sent a submission of
 * which entry, and until when it counts. The one reader and writer of the
 * state file's bytes.
 *
 * The module stands on visitor-key's size and the key table's bound
 * alone, and touches no file: the
 * rate limit (rate-limit.h) reads the file under its lock, hands the bytes
 * here, and writes back what this leaves:
 *
 *	RateOutcome outcome;
 *	RateStateApply(bytes, length, &request, &outcome);
 *	outcome.allowed, outcome.retry          the judgement
 *	outcome.rewrite                          write bytes[0, outcome.length) anew
 *	else bytes[outcome.appendFrom, outcome.length) is to be appended
 *
 * The bytes: a header of RateStateHeaderSize bytes, RateStateMagic, then
 * records of RateRecordSize bytes in the order written, each
 *
 *	8 bytes   the visitor's key (visitor-key.h)
 *	4 bytes   the entry's number, from 1
 *	4 bytes   the second since 1970 (UTC) from which it no longer counts
 *
 * numbers in little-endian order. An empty file holds no record. A record
 * that no longer counts is pruned once the file holds as many of those as
 * of the others, so that a flood from many addresses leaves a file of only
 * the submissions that still count, and a quiet one a file that is written
 * anew only now and then. Bytes that are no such file (another header, a
 * record cut short by a full disk) are passed over and written anew.
 */
#ifndef FORMMAILER_RATE_STATE_H
#define FORMMAILER_RATE_STATE_H

#include "config-keys.h"
#include "visitor-key.h"

const char RateStateMagic[] = "DovraRL1";
const int RateStateHeaderSize = 8;
const int RateRecordSize = VisitorKeySize + 4 + 4;
/*
 * The submissions that the file keeps at most: 100,000 visitors within one
 * window fit, and the file, which each request of a limited entry reads whole
 * and may write whole, stays within 2 MiB. Past it the oldest are dropped.
 */
const int RateStateRecordMax = 131072;
const int RateStateSizeMax = RateStateHeaderSize + RateStateRecordMax * RateRecordSize;
/* The most submissions that one visitor may have in a window. */
const int RateCountMax = ConfigRateCountMax;

struct RateRequest {
    const unsigned char *key; /* VisitorKeySize bytes */
    int entry;                /* from 1 */
    int count;                /* submissions allowed within the window, 1 to RateCountMax */
    unsigned window;          /* the window's seconds */
    unsigned now;             /* the second since 1970 */
};

struct RateOutcome {
    int allowed;
    int retry;      /* when refused: the seconds until the visitor may send again, at least 1 */
    int length;     /* the state's bytes after the call */
    int rewrite;    /* 1: the state is to be written whole */
    int appendFrom; /* else the bytes from here to length are to be appended */
};

/*
 * Judges request over the length bytes of state and records an allowed
 * submission in them. state has room for RateStateHeaderSize +
 * RateRecordSize bytes beyond length.
 */
void RateStateApply(unsigned char *state, int length, const RateRequest *request,
                    RateOutcome *outcome);

#endif
