/*
 * oauth-token - the token endpoint's grants and the token of a request
 * (see oauth-token.h).
 *
 * OAuthTokenGet() reads the store without its lock first: a good token
 * there costs one small file read and no HTTPS at all, which is what most
 * requests find. Only when none serves does it take the lock, read again
 * (another request may have fetched one meanwhile), and ask the endpoint,
 * with the stored refresh token where there is one, else with the client's
 * own credentials. The new tokens are stored before the lock is let go and
 * before the access token is used.
 */
#include "oauth-token.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "https.h"
#include "json-read.h"
#include "program-directory.h"
#include "sasl-oauth.h"
#include "smtp-cause.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char OAuthDataFolder[] = "dovradata\\";
static const char OAuthDeviceGrantType[] = "urn:ietf:params:oauth:grant-type:device_code";
/* Room for the field names, the "=" and "&" of a grant's form. */
const int OAuthFormNames = 256;
/* Each byte of a value takes at most three in the form ("%XX"). */
const int OAuthEncodedFactor = 3;
const int HttpOk = 200;
/* Room for a token_type; longer ones are no "Bearer". */
const int OAuthTokenTypeSize = 16;

void OAuthFormStart(OAuthForm *form, int valueRoom) {
    CheckArgument(form);
    form->size = valueRoom * OAuthEncodedFactor + OAuthFormNames;
    form->text = (char *)MemAlloc(form->size, __FILE__, __LINE__);
    form->length = 0;
}

static int OAuthIsUnreserved(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '.' ||
           character == '_' || character == '~';
}

static void OAuthFormPut(OAuthForm *form, char character) {
    SetSourceContext(__FILE__, __LINE__);
    Assert(form->length < form->size - 1, "Form too long (%d bytes)\n", form->size);
    form->text[form->length++] = character;
}

void OAuthFormAdd(OAuthForm *form, const char *name, const char *value) {
    static const char hex[] = "0123456789ABCDEF";

    CheckArgument(form);
    CheckArgument(name);
    CheckArgument(value);
    if (form->length > 0)
        OAuthFormPut(form, '&');
    for (; *name != '\0'; name++)
        OAuthFormPut(form, *name);
    OAuthFormPut(form, '=');
    for (; *value != '\0'; value++) {
        unsigned char character = (unsigned char)*value;
        if (OAuthIsUnreserved((char)character)) {
            OAuthFormPut(form, (char)character);
        } else if (character == ' ') {
            OAuthFormPut(form, '+');
        } else {
            OAuthFormPut(form, '%');
            OAuthFormPut(form, hex[character >> 4]);
            OAuthFormPut(form, hex[character & 0xF]);
        }
    }
    form->text[form->length] = '\0';
}

void OAuthFormRelease(OAuthForm *form) {
    CheckArgument(form);
    if (form->text == nullptr)
        return;
    memset(form->text, 0, (size_t)form->size);
    MemFree(&form->text, form->size, __FILE__, __LINE__);
    form->length = 0;
}

static int OAuthGrantBroken(OAuthGrant *grant, const char *format, ...) TESK_PRINTF(2, 3);

/* The reader's own words for an answer that is not what an endpoint sends. */
static int OAuthGrantBroken(OAuthGrant *grant, const char *format, ...) {
    va_list arguments;

    memset(grant->access, 0, sizeof grant->access);
    memset(grant->refresh, 0, sizeof grant->refresh);
    grant->error[0] = '\0';
    va_start(arguments, format);
    vsnprintf(grant->description, sizeof grant->description, format, arguments);
    va_end(arguments);
    return 0;
}

/* A text from the endpoint as the trace shows it: its first line, printable ASCII only. */
static void OAuthShownText(char *text) {
    for (char *at = text; *at != '\0'; at++) {
        if (*at == '\r' || *at == '\n') {
            *at = '\0';
            return;
        }
        if ((unsigned char)*at < ' ' || (unsigned char)*at >= 0x7F)
            *at = '?';
    }
}

/* A token that a line of the store and a form can carry: visible ASCII, no blank. */
static int OAuthIsTokenText(const char *token) {
    for (; *token != '\0'; token++)
        if ((unsigned char)*token <= ' ' || (unsigned char)*token >= 0x7F)
            return 0;
    return 1;
}

/* expires_in as a number, or as a text of digits, as some endpoints have sent it. */
static int OAuthExpiresIn(const JsonValue *answer, int *seconds) {
    JsonValue member;
    char digits[16];
    int length = 0;

    *seconds = -1;
    if (!JsonMember(answer, "expires_in", &member))
        return 1;
    if (JsonIntegerValue(&member, seconds))
        return *seconds >= 0;
    return JsonStringValue(&member, digits, sizeof digits, &length) &&
           StrDecimalValue(digits, seconds);
}

static int OAuthErrorAnswer(const JsonValue *answer, OAuthGrant *grant, int status) {
    JsonValue member;
    int length = 0;

    if (!JsonMember(answer, "error", &member) ||
        !JsonStringValue(&member, grant->error, sizeof grant->error, &length) || length == 0)
        return OAuthGrantBroken(grant,
                                "the token endpoint answered %d with neither a token nor "
                                "an error",
                                status);
    OAuthShownText(grant->error);
    if (!JsonMember(answer, "error_description", &member) ||
        !JsonStringValue(&member, grant->description, sizeof grant->description, &length))
        grant->description[0] = '\0';
    OAuthShownText(grant->description);
    return 0;
}

static int OAuthTokenAnswer(const JsonValue *answer, OAuthGrant *grant) {
    JsonValue member;
    int length = 0;

    char type[OAuthTokenTypeSize] = "";

    /* RFC 6749 compares the type without regard to case. */
    if (!JsonMember(answer, "token_type", &member) ||
        !JsonStringValue(&member, type, sizeof type, &length) || !StrEqualNoCase(type, "bearer"))
        return OAuthGrantBroken(grant, "the token endpoint gave a token that is no bearer token");
    if (!JsonMember(answer, "access_token", &member) ||
        !JsonStringValue(&member, grant->access, sizeof grant->access, &length) ||
        !SaslIsBearerToken(grant->access))
        return OAuthGrantBroken(grant, "the token endpoint's access token is missing, longer than "
                                       "this program takes, or holds what a bearer token cannot");
    if (!OAuthExpiresIn(answer, &grant->expiresIn))
        return OAuthGrantBroken(grant, "the token endpoint's expires_in is no number");
    if (JsonMember(answer, "refresh_token", &member) &&
        (!JsonStringValue(&member, grant->refresh, sizeof grant->refresh, &length) ||
         !OAuthIsTokenText(grant->refresh)))
        return OAuthGrantBroken(grant, "the token endpoint's refresh token is longer than this "
                                       "program takes, or holds a blank or control byte");
    return 1;
}

int OAuthGrantRead(int status, const char *body, int length, OAuthGrant *grant) {
    JsonValue answer;

    CheckArgument(body);
    CheckArgument(grant);
    memset(grant, 0, sizeof *grant);
    grant->expiresIn = -1;
    if (!JsonParse(body, length, &answer) || answer.type != JsonObject)
        return OAuthGrantBroken(grant, "the token endpoint answered %d without a JSON object",
                                status);
    if (status == HttpOk)
        return OAuthTokenAnswer(&answer, grant);
    return OAuthErrorAnswer(&answer, grant, status);
}

static const char *OAuthGrantTypeName(OAuthGrantKind kind) {
    switch (kind) {
    case OAuthRefreshToken:
        return "refresh_token";
    case OAuthDeviceCode:
        return OAuthDeviceGrantType;
    default:
        return "client_credentials";
    }
}

/* The grant's form: RFC 6749 4.4 and 6, RFC 8628 3.4. */
static void OAuthGrantForm(OAuthForm *form, const OAuthLogin *login, OAuthGrantKind kind,
                           const char *code) {
    OAuthFormStart(form, StrLength(login->clientId) + StrLength(login->clientSecret) +
                             StrLength(login->scope) + StrLength(code) + OAuthFormNames);
    OAuthFormAdd(form, "grant_type", OAuthGrantTypeName(kind));
    if (kind == OAuthRefreshToken)
        OAuthFormAdd(form, "refresh_token", code);
    if (kind == OAuthDeviceCode)
        OAuthFormAdd(form, "device_code", code);
    OAuthFormAdd(form, "client_id", login->clientId);
    if (login->clientSecret[0] != '\0')
        OAuthFormAdd(form, "client_secret", login->clientSecret);
    if (login->scope[0] != '\0' && kind != OAuthDeviceCode)
        OAuthFormAdd(form, "scope", login->scope);
}

int OAuthRequest(const OAuthLogin *login, OAuthGrantKind kind, const char *code,
                 OAuthGrant *grant) {
    OAuthForm form;
    HttpsResult result;
    char reason[OAuthErrorSize];
    int done;

    CheckArgument(login);
    CheckArgument(code);
    CheckArgument(grant);
    OAuthGrantForm(&form, login, kind, code);
    done = HttpsPost(login->tokenUrl, form.text, form.length, &result, reason, sizeof reason);
    OAuthFormRelease(&form);
    if (!done) {
        memset(grant, 0, sizeof *grant);
        snprintf(grant->description, sizeof grant->description, "%s", reason);
        return 0;
    }
    done = OAuthGrantRead(result.status, result.body, result.bodyLength, grant);
    HttpsResultRelease(&result);
    return done;
}

static const char *chosenDataDirectory;

void OAuthSetDataDirectory(const char *directory) {
    chosenDataDirectory = directory;
}

int OAuthDataDirectory(char *directory, int size) {
    CheckArgument(directory);
    if (chosenDataDirectory != nullptr) {
        if (StrLength(chosenDataDirectory) >= size)
            return 0;
        StrCopy(directory, chosenDataDirectory);
        return 1;
    }
    if (!GetProgramDirectory(directory, size) ||
        StrLength(directory) + (int)sizeof OAuthDataFolder > size)
        return 0;
    StrAppend(directory, OAuthDataFolder);
    return 1;
}

static long long OAuthNow(void) {
    return (long long)time(nullptr);
}

/* A stored token serves while it is good for a minute more, and was not just refused. */
static int OAuthServes(const OAuthTokens *tokens, const char *refused) {
    if (tokens->access[0] == '\0' || tokens->expires - OAuthNow() <= OAuthExpiryMargin)
        return 0;
    return refused == nullptr || !StrEqual(tokens->access, refused);
}

static int OAuthTake(const char *access, char *token, int size, const char *whence) {
    if (StrLength(access) >= size)
        return 0;
    StrCopy(token, access);
    DebugPrint("OAuth: %s\n", whence);
    return 1;
}

static void OAuthTraceRefusal(const OAuthGrant *grant, OAuthGrantKind kind) {
    if (grant->error[0] == '\0') {
        SmtpRefusal("OAuth: no token: %s", grant->description);
        return;
    }
    SmtpRefusal("OAuth: the token endpoint refused: %s%s%s", grant->error,
                grant->description[0] ? ": " : "", grant->description);
    if (StrEqual(grant->error, OAuthInvalidGrant) && kind == OAuthRefreshToken)
        DebugPrint("OAuth: the stored refresh token is revoked or has expired: authorize again "
                   "with dovra-check --authorize N or --refresh-token N\n");
}

/* The new tokens into the store; tokens keeps the old refresh token where no new one came. */
static void OAuthKeep(const OAuthStore *store, const OAuthLogin *login, OAuthTokens *tokens,
                      const OAuthGrant *grant, int locked) {
    PlatformStoreResult result = PlatformStoreFailed;

    StrCopy(tokens->access, grant->access);
    tokens->expires = grant->expiresIn >= 0 ? OAuthNow() + grant->expiresIn : 0;
    if (grant->refresh[0] != '\0')
        StrCopy(tokens->refresh, grant->refresh);
    /* Without the lock, a write could put back a refresh token that another has replaced. */
    if (locked)
        result = OAuthStoreWrite(store, login, tokens);
    if (result != PlatformStoreDone)
        DebugPrint("OAuth: the token store %s cannot be written (%s): every request asks for a "
                   "token of its own\n",
                   store->directory, OAuthStoreText(result));
}

static int OAuthRenew(const OAuthStore *store, const OAuthLogin *login, OAuthTokens *tokens,
                      int locked, char *token, int size) {
    OAuthGrantKind kind = tokens->refresh[0] != '\0' ? OAuthRefreshToken : OAuthClientCredentials;
    OAuthGrant *grant;
    int done;

    if (kind == OAuthClientCredentials && login->clientSecret[0] == '\0') {
        SmtpRefusal("OAuth: no refresh token is stored and CLIENTSECRET is not set: authorize with "
                    "dovra-check --authorize N or --refresh-token N");
        return 0;
    }
    DebugPrint("OAuth: asking %s for a token (%s)\n", login->tokenUrl, OAuthGrantTypeName(kind));
    grant = (OAuthGrant *)MemAlloc(sizeof(OAuthGrant), __FILE__, __LINE__);
    done = OAuthRequest(login, kind, tokens->refresh, grant);
    if (done) {
        OAuthKeep(store, login, tokens, grant, locked);
        done = OAuthTake(tokens->access, token, size, "the token endpoint gave a new token");
    } else {
        OAuthTraceRefusal(grant, kind);
    }
    memset(grant, 0, sizeof *grant);
    MemFree(&grant, sizeof(OAuthGrant), __FILE__, __LINE__);
    return done;
}

/* Under the store's lock, or without it where it cannot be had: a token stored meanwhile, or a new
 * one. */
static int OAuthTokenLocked(const OAuthStore *store, const OAuthLogin *login, OAuthTokens *tokens,
                            const char *refused, char *token, int size) {
    PlatformLock lock = {-1};
    PlatformStoreResult locked = OAuthStoreLock(store, OAuthLockWait, &lock);
    int done;

    if (locked == PlatformStoreTimeOut) {
        SmtpRefusal("OAuth: another request has held the token store for %d s: nothing is sent",
                    OAuthLockWait / 1000);
        return 0;
    }
    if (locked != PlatformStoreDone)
        DebugPrint("OAuth: the token store %s cannot be locked (%s): every request asks for a "
                   "token of its own\n",
                   store->directory, OAuthStoreText(locked));
    else if (OAuthStoreRead(store, login, tokens) == PlatformStoreDone &&
             OAuthServes(tokens, refused)) {
        PlatformLockRelease(&lock);
        return OAuthTake(tokens->access, token, size, "another request has just stored a token");
    }
    done = OAuthRenew(store, login, tokens, locked == PlatformStoreDone, token, size);
    PlatformLockRelease(&lock);
    return done;
}

int OAuthTokenGet(const OAuthLogin *login, const char *dataDirectory, const char *refused,
                  char *token, int size) {
    OAuthStore store;
    OAuthTokens *tokens;
    PlatformStoreResult read = PlatformStoreFailed;
    int done;

    CheckArgument(login);
    CheckArgument(dataDirectory);
    CheckArgument(token);
    if (!OAuthStoreLocate(&store, dataDirectory, login)) {
        SmtpRefusal("OAuth: the token store's path is too long");
        return 0;
    }
    tokens = (OAuthTokens *)MemAlloc(sizeof(OAuthTokens), __FILE__, __LINE__);
    read = OAuthStoreRead(&store, login, tokens);
    if (read != PlatformStoreDone && read != PlatformStoreMissing)
        DebugPrint("OAuth: the token store %s cannot be read (%s)\n", store.directory,
                   OAuthStoreText(read));
    if (OAuthServes(tokens, refused))
        done = OAuthTake(tokens->access, token, size, "the stored token is still good");
    else
        done = OAuthTokenLocked(&store, login, tokens, refused, token, size);
    OAuthTokensClear(tokens);
    MemFree(&tokens, sizeof(OAuthTokens), __FILE__, __LINE__);
    return done;
}
