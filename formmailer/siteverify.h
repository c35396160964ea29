/*
 * siteverify - the one exchange of the CAPTCHA check with the outside: a
 * form POSTed to a provider's siteverify endpoint over the program's HTTPS
 * client, within SiteverifyWait, and the members of its JSON answer that
 * the check judges, read with the program's JSON reader.
 *
 * Layer: below the CAPTCHA check (captcha.h), which calls it, and above the
 * core's HTTPS client and JSON reader, which it calls with the socket
 * library's start and end and tesk-core:
 *
 *	SiteverifyAnswer answer;
 *	if (!SiteverifyAsk(url, form, formLength, &answer, reason, sizeof reason))
 *	    ... no answer: reason tells why (unreachable, too slow, no TLS) ...
 *	else ... answer.status, answer.json (whether the body was one JSON object)
 *	         answer.success, answer.hostname, answer.score, answer.errors ...
 *
 * The form holds the site's secret: it goes nowhere but into the TLS
 * session to the provider, and neither it nor the answer is traced.
 */
#ifndef FORMMAILER_SITEVERIFY_H
#define FORMMAILER_SITEVERIFY_H

/*
 * The whole exchange waits at most 5 s: a provider answers in well under a
 * second, and the visitor waits for the page meanwhile; an answer that takes
 * longer is none, and the form is refused.
 */
const int SiteverifyWait = 5000;
/* Room for the answer's hostname (a DNS name has at most 253 characters) and its terminator. */
const int SiteverifyHostSize = 256;
/* Room for the first of the answer's error codes, as "timeout-or-duplicate", and its terminator. */
const int SiteverifyErrorSize = 64;

struct SiteverifyAnswer {
    int status;                        /* the HTTP status of the answer */
    int json;                          /* 1 when the body is one JSON object */
    int success;                       /* "success" is true */
    char hostname[SiteverifyHostSize]; /* "hostname", or empty when it is missing */
    int scored;                        /* "score" is a number, as reCAPTCHA v3 gives */
    double score;
    int errors; /* the strings of "error-codes" */
    char firstError[SiteverifyErrorSize];
};

/*
 * POSTs the formLength bytes of form to url and reads the answer into
 * answer: 1 when one came, whatever its status; 0 with reason (reasonSize
 * bytes) when none did. The socket library is started and ended around it.
 */
int SiteverifyAsk(const char *url, const char *form, int formLength, SiteverifyAnswer *answer,
                  char *reason, int reasonSize);

#endif
