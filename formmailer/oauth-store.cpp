/*
 * oauth-store - the token files (see oauth-store.h).
 *
 * A file is a few lines of text, each a name, a blank and a value:
 *
 *	dovra-tokens 1
 *	url https://login.example/token
 *	client 0c6f...
 *	user site@example.org
 *	scope https://mail.example/.default
 *	access eyJ0eXAi...
 *	expires 1767225600
 *	refresh 0.AXoA...
 *
 * The four lines of the login must match it exactly, or the file counts as
 * holding nothing for it. Its name is "t" and sixteen hex digits, the
 * FNV-1a hash of the login's four texts, with ".txt" and ".lock" behind.
 * Every buffer that held a token is cleared before it is released.
 */
#include "oauth-store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesk-core.h"
#include "tesk-str.h"

static const char OAuthStoreMagic[] = "dovra-tokens 1";
/* The login's four texts of a configuration line each, two tokens, and the line names. */
const int OAuthStoreTextSize = 24576;
/* The digits of a moment in seconds since 1970. */
const int OAuthExpiresDigitsMax = 18;
/* The lines that name the login: url, client, user and scope. */
const int OAuthLoginLines = 4;
static const unsigned long long OAuthHashStart = 14695981039346656037ULL;
static const unsigned long long OAuthHashFactor = 1099511628211ULL;

void OAuthTokensClear(OAuthTokens *tokens) {
    CheckArgument(tokens);
    memset(tokens, 0, sizeof *tokens);
}

/* FNV-1a over the texts, each ended by a line feed, which none of them can hold. */
static unsigned long long OAuthLoginHash(const OAuthLogin *login) {
    const char *texts[] = {login->tokenUrl, login->clientId, login->user, login->scope};
    unsigned long long hash = OAuthHashStart;

    for (const char *text : texts) {
        for (; *text != '\0'; text++)
            hash = (hash ^ (unsigned char)*text) * OAuthHashFactor;
        hash = (hash ^ '\n') * OAuthHashFactor;
    }
    return hash;
}

int OAuthStoreLocate(OAuthStore *store, const char *dataDirectory, const OAuthLogin *login) {
    unsigned long long hash = OAuthLoginHash(login);
    int length;

    CheckArgument(store);
    CheckArgument(dataDirectory);
    memset(store, 0, sizeof *store);
    length = snprintf(store->directory, sizeof store->directory, "%s%s", dataDirectory,
                      OAuthStoreFolder);
    if (length < 0 || length >= (int)sizeof store->directory)
        return 0;
    snprintf(store->path, sizeof store->path, "%s\\t%016llx.txt", store->directory, hash);
    snprintf(store->lockPath, sizeof store->lockPath, "%s\\t%016llx.lock", store->directory, hash);
    return 1;
}

const char *OAuthStoreText(PlatformStoreResult result) {
    switch (result) {
    case PlatformStoreDone:
        return "done";
    case PlatformStoreMissing:
        return "no such file or folder";
    case PlatformStoreDenied:
        return "permission denied";
    case PlatformStoreTooLarge:
        return "the file is too large";
    case PlatformStoreTimeOut:
        return "another request held the lock too long";
    default:
        return "the system refused";
    }
}

/* The value of the line "name value" at line (length bytes), or null. */
static const char *OAuthLineValue(const char *line, int length, const char *name) {
    int nameLength = StrLength(name);

    if (length <= nameLength || !StrEqualN(line, name, nameLength) || line[nameLength] != ' ')
        return nullptr;
    return line + nameLength + 1;
}

/* Copies a value of length bytes into room (size bytes); 0 when it does not fit. */
static int OAuthTakeValue(const char *value, int length, char *room, int size) {
    if (length >= size)
        return 0;
    memcpy(room, value, (size_t)length);
    room[length] = '\0';
    return 1;
}

static int OAuthSameText(const char *value, int length, const char *text) {
    return length == StrLength(text) && memcmp(value, text, (size_t)length) == 0;
}

static int OAuthExpiresValue(const char *value, int length, long long *expires) {
    long long number = 0;

    if (length == 0 || length > OAuthExpiresDigitsMax)
        return 0;
    for (int i = 0; i < length; i++) {
        if (value[i] < '0' || value[i] > '9')
            return 0;
        number = number * 10 + (value[i] - '0');
    }
    *expires = number;
    return 1;
}

/* One line of the file; matched counts the login's lines that agree. */
static int OAuthReadLine(const char *line, int length, const OAuthLogin *login, OAuthTokens *tokens,
                         int *matched) {
    const char *identity[][2] = {{"url", login->tokenUrl},
                                 {"client", login->clientId},
                                 {"user", login->user},
                                 {"scope", login->scope}};
    const char *value;

    for (int i = 0; i < OAuthLoginLines; i++) {
        value = OAuthLineValue(line, length, identity[i][0]);
        if (value != nullptr) {
            int same = OAuthSameText(value, length - (int)(value - line), identity[i][1]);
            *matched |= same << i;
            return same;
        }
    }
    int rest;
    if ((value = OAuthLineValue(line, length, "access")) != nullptr) {
        rest = length - (int)(value - line);
        return OAuthTakeValue(value, rest, tokens->access, sizeof tokens->access);
    }
    if ((value = OAuthLineValue(line, length, "refresh")) != nullptr) {
        rest = length - (int)(value - line);
        return OAuthTakeValue(value, rest, tokens->refresh, sizeof tokens->refresh);
    }
    if ((value = OAuthLineValue(line, length, "expires")) != nullptr)
        return OAuthExpiresValue(value, length - (int)(value - line), &tokens->expires);
    return 1; /* a line of a later version: passed over */
}

static int OAuthReadText(const char *text, int length, const OAuthLogin *login,
                         OAuthTokens *tokens) {
    const char *end = text + length;
    int matched = 0, first = 1;

    while (text < end) {
        const char *feed = (const char *)memchr(text, '\n', (size_t)(end - text));
        if (feed == nullptr)
            return 0; /* a file cut short: every line of a whole one ends */
        int lineLength = (int)(feed - text);
        if (first ? !OAuthSameText(text, lineLength, OAuthStoreMagic)
                  : !OAuthReadLine(text, lineLength, login, tokens, &matched))
            return 0;
        first = 0;
        text = feed + 1;
    }
    return matched == (1 << OAuthLoginLines) - 1;
}

PlatformStoreResult OAuthStoreRead(const OAuthStore *store, const OAuthLogin *login,
                                   OAuthTokens *tokens) {
    char *text = (char *)MemAlloc(OAuthStoreTextSize, __FILE__, __LINE__);
    int length = 0;
    PlatformStoreResult result;

    CheckArgument(store);
    CheckArgument(login);
    OAuthTokensClear(tokens);
    result = PlatformSecretRead(store->path, text, OAuthStoreTextSize, &length);
    if (result == PlatformStoreDone && !OAuthReadText(text, length, login, tokens)) {
        OAuthTokensClear(tokens);
        result = PlatformStoreMissing;
    }
    memset(text, 0, OAuthStoreTextSize);
    MemFree(&text, OAuthStoreTextSize, __FILE__, __LINE__);
    return result;
}

/* A text that would end its line early, or hold a byte the file does not carry, is not stored. */
static int OAuthIsLineText(const char *text) {
    for (; *text != '\0'; text++)
        if ((unsigned char)*text < ' ' || *text == '\x7F')
            return 0;
    return 1;
}

PlatformStoreResult OAuthStoreWrite(const OAuthStore *store, const OAuthLogin *login,
                                    const OAuthTokens *tokens) {
    char *text;
    int length;
    PlatformStoreResult result;

    CheckArgument(store);
    CheckArgument(login);
    CheckArgument(tokens);
    const char *texts[] = {login->tokenUrl, login->clientId, login->user,
                           login->scope,    tokens->access,  tokens->refresh};
    for (const char *each : texts)
        if (!OAuthIsLineText(each))
            return PlatformStoreFailed;
    result = PlatformSecretDirectory(store->directory);
    if (result != PlatformStoreDone)
        return result;
    text = (char *)MemAlloc(OAuthStoreTextSize, __FILE__, __LINE__);
    length = snprintf(text, OAuthStoreTextSize,
                      "%s\nurl %s\nclient %s\nuser %s\nscope %s\naccess %s\nexpires %lld\n"
                      "refresh %s\n",
                      OAuthStoreMagic, login->tokenUrl, login->clientId, login->user, login->scope,
                      tokens->access, tokens->expires, tokens->refresh);
    result = length > 0 && length < OAuthStoreTextSize
                 ? PlatformSecretWrite(store->path, text, length)
                 : PlatformStoreTooLarge;
    memset(text, 0, OAuthStoreTextSize);
    MemFree(&text, OAuthStoreTextSize, __FILE__, __LINE__);
    return result;
}

PlatformStoreResult OAuthStoreLock(const OAuthStore *store, int wait, PlatformLock *lock) {
    PlatformStoreResult result;

    CheckArgument(store);
    CheckArgument(lock);
    result = PlatformLockTake(store->lockPath, wait, lock);
    if (result != PlatformStoreMissing)
        return result;
    result = PlatformSecretDirectory(store->directory);
    return result == PlatformStoreDone ? PlatformLockTake(store->lockPath, wait, lock) : result;
}
