/*
 * json-answer - answers as JSON (see json-answer.h).
 *
 * The answer goes out through the CGI module's plain output, never through
 * CgiContentType(): its comments are HTML and must not enter JSON.
 */
#include "json-answer.h"

#include <stdio.h>

#include "cgi.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char JsonType[] = "application/json";
static const char HtmlType[] = "text/html";
static const char JsonReplacement[] = "\\ufffd";

/* Whether the list of media ranges names type, ASCII case ignored; parameters do not count. */
static int AcceptNames(const char *accept, const char *type) {
    int length = StrLength(type);

    while (*accept) {
        while (StrIsBlankOrTab(*accept) || *accept == ',')
            accept++;
        const char *start = accept;
        while (*accept && *accept != ',' && *accept != ';' && !StrIsBlankOrTab(*accept))
            accept++;
        if (accept - start == length && StrEqualNoCaseN(start, type, length))
            return 1;
        while (*accept && *accept != ',')
            accept++;
    }
    return 0;
}

int JsonAnswerWanted(void) {
    const char *accept = CgiAccept();

    return accept && AcceptNames(accept, JsonType) && !AcceptNames(accept, HtmlType);
}

/*
 * The length of the UTF-8 character at text (RFC 3629), or minus the length
 * of the broken start of one: the lead and the continuation octets that
 * could still have followed it, which stand for one U+FFFD together, as a
 * browser decodes them.
 */
static int Utf8Length(const unsigned char *text, int left) {
    unsigned char lead = text[0];
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;

    if (lead < 0xC2 || lead > 0xF4)
        return -1;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (left < 2 || text[1] < low || text[1] > high)
        return -1;
    for (int at = 2; at < length; at++)
        if (at >= left || (text[at] & 0xC0) != 0x80)
            return -at;
    return length;
}

static void JsonEscaped(const char *text, int length) {
    const unsigned char *octets = (const unsigned char *)text;

    putchar('"');
    for (int at = 0; at < length;) {
        unsigned char code = octets[at];
        int taken = 1;
        if (code == '"' || code == '\\') {
            printf("\\%c", code);
        } else if (code < ' ') {
            printf("\\u%04x", code);
        } else if (code < 0x80) {
            putchar(code);
        } else {
            taken = Utf8Length(octets + at, length - at);
            if (taken < 0) {
                fputs(JsonReplacement, stdout);
                taken = -taken;
            } else {
                fwrite(text + at, 1, (size_t)taken, stdout);
            }
        }
        at += taken;
    }
    putchar('"');
}

static void JsonKey(JsonAnswer *answer, const char *key) {
    if (answer->items++ > 0)
        putchar(',');
    JsonEscaped(key, StrLength(key));
    putchar(':');
}

void JsonAnswerStart(JsonAnswer *answer, int status, int ok) {
    CheckArgument(answer);
    if (status != JsonStatusOk)
        CgiPrint("Status: %d\n", status);
    CgiPrint("Content-Type: %s; charset=utf-8\n\n{", JsonType);
    answer->items = 0;
    JsonKey(answer, "ok");
    fputs(ok ? "true" : "false", stdout);
}

void JsonAnswerText(JsonAnswer *answer, const char *key, const char *text) {
    CheckArgument(text);
    JsonKey(answer, key);
    JsonEscaped(text, StrLength(text));
}

void JsonAnswerListStart(JsonAnswer *answer, const char *key) {
    JsonKey(answer, key);
    putchar('[');
    answer->items = 0;
}

void JsonAnswerListItem(JsonAnswer *answer, const char *text, int length) {
    CheckArgument(text);
    if (answer->items++ > 0)
        putchar(',');
    JsonEscaped(text, length);
}

/* A list is never first in the object, so a comma always comes before the next member. */
void JsonAnswerListEnd(JsonAnswer *answer) {
    putchar(']');
    answer->items = 1;
}

void JsonAnswerEnd(JsonAnswer *answer) {
    CheckArgument(answer);
    fputs("}\n", stdout);
}

void JsonAnswerError(int status, const char *error) {
    JsonAnswer answer;

    JsonAnswerStart(&answer, status, 0);
    JsonAnswerText(&answer, "error", error);
    JsonAnswerEnd(&answer);
}
