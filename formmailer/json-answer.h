/*
 * json-answer - the program's answers as JSON, for pages that send their
 * forms with a script and read the answer instead of showing it.
 *
 * JsonAnswerWanted() tells whether the request asks for JSON: its Accept
 * names application/json and not text/html, so that a browser, which
 * names text/html, keeps its pages. An answer is one object:
 *
 *	JsonAnswer answer;
 *	JsonAnswerStart(&answer, JsonStatusUnprocessable, 0);
 *	JsonAnswerText(&answer, "error", message);
 *	JsonAnswerListStart(&answer, "missing");
 *	JsonAnswerListItem(&answer, name, length); ...
 *	JsonAnswerListEnd(&answer);
 *	JsonAnswerEnd(&answer);
 *
 * JsonAnswerError() writes {"ok":false,"error":...} whole. Every text is
 * escaped, and bytes that are no UTF-8 become U+FFFD, so that whatever a
 * visitor sent, the answer stays valid JSON.
 */
#ifndef FORMMAILER_JSON_ANSWER_H
#define FORMMAILER_JSON_ANSWER_H

const int JsonStatusOk = 200;
const int JsonStatusBadRequest = 400;
const int JsonStatusTooLarge = 413;
const int JsonStatusUnprocessable = 422;
const int JsonStatusBadGateway = 502;

struct JsonAnswer {
    int items; /* members or list items written at the current level */
};

int JsonAnswerWanted(void);
void JsonAnswerStart(JsonAnswer *answer, int status, int ok);
void JsonAnswerText(JsonAnswer *answer, const char *key, const char *text);
void JsonAnswerListStart(JsonAnswer *answer, const char *key);
void JsonAnswerListItem(JsonAnswer *answer, const char *text, int length);
void JsonAnswerListEnd(JsonAnswer *answer);
void JsonAnswerEnd(JsonAnswer *answer);
void JsonAnswerError(int status, const char *error);

#endif
