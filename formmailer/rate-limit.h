/*
 * rate-limit - RATELIMIT: at most N submissions of an entry from one
 * visitor address within any MINUTES minutes, counted in one small file,
 * dovradata\logs\ratelimit.dat, under the lock that the log's appends take.
 *
 * The module stands above the configuration, the fields, the log line and
 * the answers, with the state's bytes in rate-state and the visitor's key
 * in visitor-key; it reaches the file through the CGI module's file
 * access. The request's stages ask it after the checks and before the
 * delivery:
 *
 *	if (RateLimitRefused(fields, entry, index))
 *	    ... answered 429, the line logged with its mark, nothing sent ...
 *
 * Only a submission that is let through counts. A file that cannot be
 * read or written lets the request through, and the page says so in a
 * comment, as for the log. dovra-check reads a RATELIMIT text with
 * RateLimitRuleOf(), as the program does.
 */
#ifndef FORMMAILER_RATE_LIMIT_H
#define FORMMAILER_RATE_LIMIT_H

#include "config.h"
#include "fields.h"

/* The longest window: a week, past which a visitor's count is no flood's. */
const int RateLimitMinutesMax = 10080;

struct RateLimitRule {
    int count;   /* 1 to RateCountMax */
    int minutes; /* 1 to RateLimitMinutesMax */
};

/* A RATELIMIT text, "N/MINUTES" in digits; 0 for any other, which limits nothing. */
int RateLimitRuleOf(const char *text, RateLimitRule *rule);
/* 1 when the visitor is past the entry's limit, and has had its answer. */
int RateLimitRefused(const FieldList *fields, const ConfigEntry *entry, int index);

#endif
