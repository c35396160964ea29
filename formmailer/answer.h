/*
 * answer - the request's answers: an HTML page for a browser, or JSON for a
 * page that sends its form with a script and reads the answer itself.
 *
 * The module stands above the configuration, whose entry tells where a
 * delivered form leads, and mime.h, whose parameter grammar reads an
 * Accept's weights; it writes every byte through the CGI module and
 * decides nothing about the request. The request's stages
 * and the submission checks call it, each answer once per request:
 *
 *	AnswerNoRequest();                    no request text
 *	AnswerTooLong();                      a request text over the cap
 *	AnswerUnreadable();                   a multipart body that does not parse
 *	AnswerTooLarge(kb);                   files over the entry's bound
 *	AnswerErrorPage(message);             the HTML page of a failed check
 *	AnswerDelivery(entry, sent);          after the send, or for a caught robot
 *	AnswerForbidden();                    a page of a site that may not post (403)
 *	AnswerTooMany(seconds);               a visitor past the rate limit (429)
 *	AnswerUnverified();                   a CAPTCHA that did not pass (422)
 *
 * The last three carry their status on the page too, as a browser's script
 * and a web server's log see it.
 * AnswerJsonWanted() tells whether the request asks for JSON: its Accept
 * names application/json and not text/html, so that a browser, which names
 * text/html, keeps its pages; a range of weight 0 ("q=0") names nothing.
 * Each answer above but AnswerErrorPage() asks it itself. A caller that
 * writes a JSON answer of its own (the checks' report of every failed name)
 * builds one object:
 *
 *	AnswerJson answer;
 *	AnswerJsonStart(&answer, AnswerStatusUnprocessable, 0);
 *	AnswerJsonText(&answer, "error", message);
 *	AnswerJsonListStart(&answer, "missing");
 *	AnswerJsonListItem(&answer, name, length); ...
 *	AnswerJsonListEnd(&answer);
 *	AnswerJsonEnd(&answer);
 *
 * AnswerJsonError() writes {"ok":false,"error":...} whole. Every text is
 * escaped, and bytes that are no UTF-8 become U+FFFD, so that whatever a
 * visitor sent, the answer stays valid JSON.
 */
#ifndef FORMMAILER_ANSWER_H
#define FORMMAILER_ANSWER_H

#include "config.h"

/* The HTTP statuses of the JSON answers besides CgiStatusOk; a page for a browser carries none. */
const int AnswerStatusBadRequest = 400;
const int AnswerStatusForbidden = 403;
const int AnswerStatusTooLarge = 413;
const int AnswerStatusUnprocessable = 422;
const int AnswerStatusTooMany = 429;
const int AnswerStatusBadGateway = 502;

void AnswerNoRequest(void);
void AnswerTooLong(void);
void AnswerUnreadable(void);
void AnswerTooLarge(int kb);
/* The content-type header and the error page with message, for a caller that wants HTML. */
void AnswerErrorPage(const char *message);
/* The success address, the page that the message went out, or the page that it did not. */
void AnswerDelivery(const ConfigEntry *entry, int sent);
void AnswerForbidden(void);
void AnswerTooMany(int seconds);
void AnswerUnverified(void);

struct AnswerJson {
    int items; /* members or list items written at the current level */
};

int AnswerJsonWanted(void);
void AnswerJsonStart(AnswerJson *answer, int status, int ok);
void AnswerJsonText(AnswerJson *answer, const char *key, const char *text);
void AnswerJsonNumber(AnswerJson *answer, const char *key, int number);
void AnswerJsonTrue(AnswerJson *answer, const char *key);
void AnswerJsonListStart(AnswerJson *answer, const char *key);
void AnswerJsonListItem(AnswerJson *answer, const char *text, int length);
void AnswerJsonListEnd(AnswerJson *answer);
void AnswerJsonEnd(AnswerJson *answer);
void AnswerJsonError(int status, const char *error);

#endif
