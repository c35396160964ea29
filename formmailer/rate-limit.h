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
 * comment, as for the log. The key table reads the RATELIMIT text
 * (ConfigRateLimitValue()), for the program and for dovra-check.
 */
#ifndef FORMMAILER_RATE_LIMIT_H
#define FORMMAILER_RATE_LIMIT_H

#include "config.h"
#include "fields.h"

/* 1 when the visitor is past the entry's limit, and has had its answer. */
int RateLimitRefused(const FieldList *fields, const ConfigEntry *entry, int index);

#endif
