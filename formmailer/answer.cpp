/*
 * answer - the request's answers, HTML and JSON (see answer.h).
 *
 * A page goes out after CgiContentType(), so that the CGI module's comments
 * may follow it; a JSON answer after CgiHeader(), which keeps them off: they
 * are HTML and must not enter JSON. The messages are the system's own texts,
 * written byte for byte as they stand here.
 */
#include "answer.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cgi.h"
#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"
#include "utf8.h"

/* "paramters" is the system's own spelling of this answer: kept as it is. */
static const char NoRequestMessage[] = "Unable to locate any paramters!";
/* "response" where the request is meant is the system's own wording: kept as it is. */
static const char TooLongMessage[] = "CGI response too long!";
static const char UnreadableMessage[] = "The form's data could not be read.";
static const char TooLargeFormat[] = "The files sent are too large: at most %d KB can be attached.";
/* Where no file can be attached, no size is: the page says that the form takes none. */
static const char NoFilesMessage[] = "The files sent are too large: this form takes no files.";
static const char UnsentMessage[] = "Unable to send message";
static const char SentMessage[] = "Message sent successfully";
static const char ForbiddenMessage[] = "This form may not be sent from this site.";
static const char TooManyMessage[] = "Too many messages. Please try again later.";
static const char UnverifiedMessage[] = "The form could not be verified.";
static const char LineEnd[] = "<BR>\n";
static const char PageStart[] = "<HTML><BODY><PRE>\n";
/* "browsers" without its apostrophe is the system's own spelling: kept as it is. */
static const char PageBackButton[] = "\nPress your browsers 'Back' button to continue...\n";
static const char PageEnd[] = "</PRE></BODY></HTML>\n";

static const char JsonType[] = "application/json";
static const char JsonCharset[] = "utf-8";
static const char HtmlType[] = "text/html";
static const char JsonReplacement[] = "\\ufffd";
/* A weight has at most three digits behind its point (RFC 9110, section 12.4.2). */
static const int QualityDigitsMax = 3;

/*
 * Room for the message of an error page, terminator included: the longest
 * message of the program, the too-large files' with its number, takes under
 * 80 characters, and 512 keeps room for any format that an answer is given.
 */
static const int ErrorPageMessageSize = 512;

static int TESK_PRINTF(1, 2) ErrorPage(const char *format, ...) {
    char message[ErrorPageMessageSize];
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    CgiText(PageStart);
    CgiText(message);
    CgiText(PageBackButton);
    CgiText(PageEnd);
    return 1;
}

void AnswerErrorPage(const char *message) {
    CgiContentType();
    ErrorPage("%s\n", message);
}

/* The error page under a header with the status, which the older answers' pages do not carry. */
static void AnswerStatusPage(int status, const char *message) {
    CgiPageHeader(status);
    ErrorPage("%s\n", message);
}

/* A page with the message, or for a script its JSON with the status. */
static void AnswerPage(int status, const char *message) {
    if (AnswerJsonWanted())
        AnswerJsonError(status, message);
    else
        AnswerErrorPage(message);
}

/* The one-line pages of the request's frame. */
static void AnswerLine(int status, const char *message) {
    if (AnswerJsonWanted()) {
        AnswerJsonError(status, message);
        return;
    }
    CgiContentType();
    CgiText(message);
    CgiText(LineEnd);
}

void AnswerNoRequest(void) {
    AnswerLine(AnswerStatusBadRequest, NoRequestMessage);
}

void AnswerTooLong(void) {
    AnswerLine(AnswerStatusTooLarge, TooLongMessage);
}

void AnswerUnreadable(void) {
    AnswerPage(AnswerStatusBadRequest, UnreadableMessage);
}

void AnswerTooLarge(int kb) {
    char message[ErrorPageMessageSize];

    if (kb == 0) {
        AnswerPage(AnswerStatusTooLarge, NoFilesMessage);
        return;
    }
    snprintf(message, sizeof message, TooLargeFormat, kb);
    AnswerPage(AnswerStatusTooLarge, message);
}

static void AnswerDeliveryInJson(const ConfigEntry *entry, int sent) {
    AnswerJson answer;

    if (!sent) {
        AnswerJsonError(AnswerStatusBadGateway, UnsentMessage);
        return;
    }
    AnswerJsonStart(&answer, CgiStatusOk, 1);
    if (entry->success[0])
        AnswerJsonText(&answer, "next", entry->success);
    AnswerJsonEnd(&answer);
}

void AnswerDelivery(const ConfigEntry *entry, int sent) {
    if (AnswerJsonWanted()) {
        AnswerDeliveryInJson(entry, sent);
        return;
    }
    if (sent && entry->success[0]) {
        CgiRedirect(entry->success);
        return;
    }
    AnswerErrorPage(sent ? SentMessage : UnsentMessage);
}

void AnswerForbidden(void) {
    if (AnswerJsonWanted())
        AnswerJsonError(AnswerStatusForbidden, ForbiddenMessage);
    else
        AnswerStatusPage(AnswerStatusForbidden, ForbiddenMessage);
}

/* The script learns the wait from the body too, where fetch() reads it most easily. */
void AnswerTooMany(int seconds) {
    AnswerJson answer;

    CgiRetryAfter(seconds);
    if (!AnswerJsonWanted()) {
        AnswerStatusPage(AnswerStatusTooMany, TooManyMessage);
        return;
    }
    AnswerJsonStart(&answer, AnswerStatusTooMany, 0);
    AnswerJsonText(&answer, "error", TooManyMessage);
    AnswerJsonNumber(&answer, "retry", seconds);
    AnswerJsonEnd(&answer);
}

/* "captcha" tells a script to give the visitor a new challenge. */
void AnswerUnverified(void) {
    AnswerJson answer;

    if (!AnswerJsonWanted()) {
        AnswerStatusPage(AnswerStatusUnprocessable, UnverifiedMessage);
        return;
    }
    AnswerJsonStart(&answer, AnswerStatusUnprocessable, 0);
    AnswerJsonText(&answer, "error", UnverifiedMessage);
    AnswerJsonTrue(&answer, "captcha");
    AnswerJsonEnd(&answer);
}

/* A weight of 0 ("0", "0.", "0.0" to "0.000"): RFC 9110's "not acceptable". */
static int IsZeroWeight(MimeSpan weight) {
    if (weight.length < 1 || weight.length > QualityDigitsMax + 2 || weight.at[0] != '0')
        return 0;
    if (weight.length == 1)
        return 1;
    if (weight.at[1] != '.')
        return 0;
    for (int at = 2; at < weight.length; at++)
        if (weight.at[at] != '0')
            return 0;
    return 1;
}

/* Whether a media range's parameters (from at to end) give it the weight 0. */
static int RefusedRange(const char *at, const char *end) {
    MimeParameter parameter;

    while (MimeNextParameter(&at, end, &parameter))
        if (parameter.name.length == 1 && StrFoldCase(parameter.name.at[0]) == 'q')
            return IsZeroWeight(parameter.value);
    return 0;
}

/*
 * Whether the list of media ranges names type, ASCII case ignored: its
 * parameters do not count, but a range of weight 0 names nothing.
 */
static int AcceptNames(const char *accept, const char *type) {
    int length = StrLength(type);

    while (*accept) {
        while (StrIsBlankOrTab(*accept) || *accept == ',')
            accept++;
        const char *start = accept;
        while (*accept && *accept != ',' && *accept != ';' && !StrIsBlankOrTab(*accept))
            accept++;
        const char *end = accept + strcspn(accept, ",");
        if (accept - start == length && StrEqualNoCaseN(start, type, length) &&
            !RefusedRange(accept, end))
            return 1;
        accept = end;
    }
    return 0;
}

int AnswerJsonWanted(void) {
    const char *accept = CgiAccept();

    return accept && AcceptNames(accept, JsonType) && !AcceptNames(accept, HtmlType);
}

/* Runs of octets that JSON takes as they are go out whole; the rest as escapes. */
static void JsonEscaped(const char *text, int length) {
    const unsigned char *octets = (const unsigned char *)text;
    int start = 0; /* the first octet not written yet */
    int at = 0;

    CgiText("\"");
    while (at < length) {
        unsigned char code = octets[at];
        int taken = code < 0x80 ? 1 : Utf8Length(octets + at, length - at);
        if (taken > 0 && code >= ' ' && code != '"' && code != '\\') {
            at += taken;
            continue;
        }
        CgiWrite(text + start, at - start);
        if (taken < 0)
            CgiText(JsonReplacement);
        else if (code < ' ')
            CgiPrint("\\u%04x", code);
        else
            CgiPrint("\\%c", code);
        at += taken < 0 ? -taken : taken;
        start = at;
    }
    CgiWrite(text + start, at - start);
    CgiText("\"");
}

static void JsonKey(AnswerJson *answer, const char *key) {
    if (answer->items++ > 0)
        CgiText(",");
    JsonEscaped(key, StrLength(key));
    CgiText(":");
}

void AnswerJsonStart(AnswerJson *answer, int status, int ok) {
    CheckArgument(answer);
    CgiHeader(status, JsonType, JsonCharset);
    CgiText("{");
    answer->items = 0;
    JsonKey(answer, "ok");
    CgiText(ok ? "true" : "false");
}

void AnswerJsonText(AnswerJson *answer, const char *key, const char *text) {
    CheckArgument(text);
    JsonKey(answer, key);
    JsonEscaped(text, StrLength(text));
}

void AnswerJsonNumber(AnswerJson *answer, const char *key, int number) {
    JsonKey(answer, key);
    CgiPrint("%d", number);
}

void AnswerJsonTrue(AnswerJson *answer, const char *key) {
    JsonKey(answer, key);
    CgiText("true");
}

void AnswerJsonListStart(AnswerJson *answer, const char *key) {
    JsonKey(answer, key);
    CgiText("[");
    answer->items = 0;
}

void AnswerJsonListItem(AnswerJson *answer, const char *text, int length) {
    CheckArgument(text);
    if (answer->items++ > 0)
        CgiText(",");
    JsonEscaped(text, length);
}

/* A list is never first in the object, so a comma always comes before the next member. */
void AnswerJsonListEnd(AnswerJson *answer) {
    CgiText("]");
    answer->items = 1;
}

void AnswerJsonEnd(AnswerJson *answer) {
    CheckArgument(answer);
    CgiText("}\n");
}

void AnswerJsonError(int status, const char *error) {
    AnswerJson answer;

    AnswerJsonStart(&answer, status, 0);
    AnswerJsonText(&answer, "error", error);
    AnswerJsonEnd(&answer);
}
