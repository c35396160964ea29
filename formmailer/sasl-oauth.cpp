/*
 * sasl-oauth - the XOAUTH2 and OAUTHBEARER messages (see sasl-oauth.h).
 *
 * Both carry the token as "auth=Bearer TOKEN" between ^A separators, so the
 * token must be a b64token and the user name free of control bytes: either
 * could otherwise end a field early and add one of its own. The error
 * challenge is the only text of the server read here; it is decoded from
 * base64 into a buffer of its own and read as JSON.
 */
#include "sasl-oauth.h"

#include <stdio.h>
#include <string.h>

#include "json-read.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char SaslSeparator = '\x01';
/* A challenge's JSON is a few dozen bytes; more is no error report of the kind this reads. */
const int SaslChallengeMax = 1024;
const int SaslBase64Group = 4;

int SaslIsBearerToken(const char *token) {
    int length = StrLength(token), digits = 0;

    while (digits < length) {
        char c = token[digits];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              strchr("-._~+/", c)))
            break;
        digits++;
    }
    if (digits == 0)
        return 0;
    for (int i = digits; i < length; i++)
        if (token[i] != '=')
            return 0;
    return 1;
}

static int SaslIsPlainText(const char *text) {
    for (; *text != '\0'; text++)
        if ((unsigned char)*text < ' ' || *text == '\x7F')
            return 0;
    return 1;
}

/* Appends the length bytes of text; 0 when they do not fit with a terminator. */
static int SaslPut(char *message, int size, int *used, const char *text, int length) {
    if (length >= size - *used)
        return 0;
    memcpy(message + *used, text, (size_t)length);
    *used += length;
    message[*used] = '\0';
    return 1;
}

static int SaslPutText(char *message, int size, int *used, const char *text) {
    return SaslPut(message, size, used, text, StrLength(text));
}

static int SaslPutSeparator(char *message, int size, int *used) {
    return SaslPut(message, size, used, &SaslSeparator, 1);
}

/* "auth=Bearer TOKEN" ^A ^A: the end that both mechanisms share. */
static int SaslPutBearer(char *message, int size, int *used, const char *token) {
    return SaslPutText(message, size, used, "auth=Bearer ") &&
           SaslPutText(message, size, used, token) && SaslPutSeparator(message, size, used) &&
           SaslPutSeparator(message, size, used);
}

static int SaslFail(char *message, int size, int *length) {
    if (size > 0)
        memset(message, 0, (size_t)size);
    *length = 0;
    return 0;
}

int SaslXoauth2(const char *user, const char *token, char *message, int size, int *length) {
    int used = 0;

    CheckArgument(user);
    CheckArgument(token);
    CheckArgument(message);
    CheckArgument(length);
    if (!SaslIsPlainText(user) || !SaslIsBearerToken(token) ||
        !SaslPutText(message, size, &used, "user=") || !SaslPutText(message, size, &used, user) ||
        !SaslPutSeparator(message, size, &used) || !SaslPutBearer(message, size, &used, token))
        return SaslFail(message, size, length);
    *length = used;
    return 1;
}

/* The GS2 header's saslname: "," and "=" written as "=2C" and "=3D" (RFC 5801). */
static int SaslPutName(char *message, int size, int *used, const char *user) {
    for (; *user != '\0'; user++) {
        int done = *user == ','   ? SaslPutText(message, size, used, "=2C")
                   : *user == '=' ? SaslPutText(message, size, used, "=3D")
                                  : SaslPut(message, size, used, user, 1);
        if (!done)
            return 0;
    }
    return 1;
}

int SaslOauthBearer(const char *user, const char *host, int port, const char *token, char *message,
                    int size, int *length) {
    char number[16];
    int used = 0;

    CheckArgument(user);
    CheckArgument(host);
    CheckArgument(token);
    CheckArgument(message);
    CheckArgument(length);
    snprintf(number, sizeof number, "%d", port);
    if (!SaslIsPlainText(user) || !SaslIsPlainText(host) || !SaslIsBearerToken(token) ||
        !SaslPutText(message, size, &used, "n,a=") || !SaslPutName(message, size, &used, user) ||
        !SaslPutText(message, size, &used, ",") || !SaslPutSeparator(message, size, &used) ||
        !SaslPutText(message, size, &used, "host=") || !SaslPutText(message, size, &used, host) ||
        !SaslPutSeparator(message, size, &used) || !SaslPutText(message, size, &used, "port=") ||
        !SaslPutText(message, size, &used, number) || !SaslPutSeparator(message, size, &used) ||
        !SaslPutBearer(message, size, &used, token))
        return SaslFail(message, size, length);
    *length = used;
    return 1;
}

const char *SaslErrorAnswer(SaslMechanism mechanism) {
    return mechanism == SaslOauthBearerMechanism ? "AQ==" : "";
}

static int SaslBase64Value(char digit) {
    if (digit >= 'A' && digit <= 'Z')
        return digit - 'A';
    if (digit >= 'a' && digit <= 'z')
        return digit - 'a' + 26;
    if (digit >= '0' && digit <= '9')
        return digit - '0' + 52;
    if (digit == '+')
        return 62;
    if (digit == '/')
        return 63;
    return -1;
}

/*
 * The octets of the base64 text (length digits, in groups of four, "="
 * filling only the last) into octets; their count, or -1 when it is no
 * such text or they do not fit in size bytes.
 */
static int SaslBase64Decode(const char *text, int length, char *octets, int size) {
    int count = 0;

    if (length % SaslBase64Group != 0)
        return -1;
    for (int at = 0; at < length; at += SaslBase64Group) {
        const char *group = text + at;
        int fill = 0, bits = 0;

        /* Only the last group may be filled up, with one "=" or two. */
        if (at + SaslBase64Group == length && group[3] == '=')
            fill = group[2] == '=' ? 2 : 1;
        for (int i = 0; i < SaslBase64Group - fill; i++) {
            int value = SaslBase64Value(group[i]);
            if (value < 0)
                return -1;
            bits = bits << 6 | value;
        }
        bits <<= 6 * fill;
        int take = 3 - fill;
        if (count + take > size)
            return -1;
        for (int i = 0; i < take; i++)
            octets[count++] = (char)(bits >> (16 - 8 * i) & 0xFF);
    }
    return count;
}

int SaslErrorStatus(const char *challenge, char *status, int size) {
    char octets[SaslChallengeMax];
    int length = 0, count;
    JsonValue report, member;

    CheckArgument(challenge);
    CheckArgument(status);
    if (size > 0)
        status[0] = '\0';
    while (challenge[length] != '\0' && challenge[length] != '\r' && challenge[length] != '\n')
        length++;
    count = SaslBase64Decode(challenge, length, octets, sizeof octets);
    if (count < 0 || !JsonParse(octets, count, &report) || report.type != JsonObject ||
        !JsonMember(&report, "status", &member) ||
        !JsonStringValue(&member, status, size, &length) || length == 0 ||
        !SaslIsPlainText(status)) {
        if (size > 0)
            status[0] = '\0';
        return 0;
    }
    return 1;
}
