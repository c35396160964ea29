/*
 * authorize - a refresh token into the store, and the token logins'
 * findings (see authorize.h).
 *
 * The device authorization endpoint is the token endpoint's neighbour, as
 * Microsoft names them: TOKENURL's last part "token" becomes "devicecode".
 * An endpoint named otherwise has no device grant that the checker can
 * find; its refresh token comes with --refresh-token.
 */
#include "authorize.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "exit-status.h"
#include "findings.h"
#include "https.h"
#include "json-read.h"
#include "oauth-token.h"
#include "platform.h"
#include "smtp-submit.h"
#include "tesk-str.h"

static const char TokenPart[] = "token";
static const char DevicePart[] = "devicecode";
/* RFC 8628: the interval when the endpoint names none, and what each slow_down adds. */
const int DeviceIntervalDefault = 5;
const int DeviceSlowDownStep = 5;
/* How long a device code lives when the endpoint does not say: Microsoft's 15 minutes. */
const int DeviceLifetimeDefault = 900;
const int MillisecondsPerSecond = 1000;
/* Room for the device endpoint's URL: TOKENURL and the longer last part. */
const int DeviceUrlSize = ConfigTextSize + 16;
/* Room for the code that the person enters and the address they visit, as shown. */
const int DeviceTextSize = 512;

struct DeviceGrant {
    char deviceCode[OAuthTokenSize];
    char userCode[DeviceTextSize];
    char address[DeviceTextSize];
    int interval;
    int lifetime;
};

/* The entry's token login, or 0 with the reason printed. */
static int TokenLogin(const ConfigSet *set, int number, SmtpSubmission *submission) {
    const ConfigEntry *entry = &set->entries[number - 1];

    if (!SmtpSubmissionRead(entry, submission) || !ConfigAuthUsesToken(submission->auth)) {
        printf("configuration %d does not log in with a token: it needs USER, TLS, AUTH: %s (or "
               "%s), TOKENURL and CLIENTID; the plain check shows what is missing\n",
               number, ConfigAuthNames[ConfigAuthXoauth2 - ConfigAuthPlain],
               ConfigAuthNames[ConfigAuthOauthBearer - ConfigAuthPlain]);
        return 0;
    }
    return 1;
}

/* The new tokens into the entry's store, under its lock, as the program writes them. */
static int StoreTokens(const OAuthLogin *login, const char *dataDirectory,
                       const OAuthTokens *tokens, int number) {
    OAuthStore store;
    PlatformLock lock = {-1};
    PlatformStoreResult result = PlatformStoreFailed;

    if (OAuthStoreLocate(&store, dataDirectory, login)) {
        result = OAuthStoreLock(&store, OAuthLockWait, &lock);
        if (result == PlatformStoreDone)
            result = OAuthStoreWrite(&store, login, tokens);
        PlatformLockRelease(&lock);
    }
    if (result != PlatformStoreDone) {
        printf("the token store %s cannot be written: %s\n", store.directory,
               OAuthStoreText(result));
        return 0;
    }
    printf("stored the refresh token of configuration %d in %s, readable by this user alone: "
           "run dovra-check as the web server's user, or the program cannot read it\n",
           number, store.directory);
    return 1;
}

/* TOKENURL with its last part "token" made "devicecode"; 0 when it has no such part. */
static int DeviceUrl(const char *tokenUrl, char *url, int size) {
    const char *query = strchr(tokenUrl, '?');
    int end = query ? (int)(query - tokenUrl) : StrLength(tokenUrl);
    int part = StrLength(TokenPart);

    if (end < part + 1 || !StrEqualN(tokenUrl + end - part, TokenPart, part) ||
        tokenUrl[end - part - 1] != '/')
        return 0;
    snprintf(url, (size_t)size, "%.*s%s%s", end - part, tokenUrl, DevicePart, tokenUrl + end);
    return 1;
}

static int JsonText(const JsonValue *answer, const char *name, char *text, int size) {
    JsonValue member;
    int length = 0;

    if (!JsonMember(answer, name, &member) || !JsonStringValue(&member, text, size, &length))
        return 0;
    for (int i = 0; i < length; i++)
        if ((unsigned char)text[i] <= ' ' || (unsigned char)text[i] >= 0x7F)
            return 0;
    return length > 0;
}

static int JsonNumberOr(const JsonValue *answer, const char *name, int fallback) {
    JsonValue member;
    int number = 0;

    if (!JsonMember(answer, name, &member) || !JsonIntegerValue(&member, &number) || number <= 0)
        return fallback;
    return number;
}

/* RFC 8628 3.2: the device code, the code to enter and where, and how often to ask. */
static int DeviceAnswer(const HttpsResult *result, DeviceGrant *device) {
    JsonValue answer;

    if (result->status != 200 || !JsonParse(result->body, result->bodyLength, &answer) ||
        answer.type != JsonObject)
        return 0;
    /* Google names the address verification_url. */
    if (!JsonText(&answer, "device_code", device->deviceCode, sizeof device->deviceCode) ||
        !JsonText(&answer, "user_code", device->userCode, sizeof device->userCode) ||
        (!JsonText(&answer, "verification_uri", device->address, sizeof device->address) &&
         !JsonText(&answer, "verification_url", device->address, sizeof device->address)))
        return 0;
    device->interval = JsonNumberOr(&answer, "interval", DeviceIntervalDefault);
    device->lifetime = JsonNumberOr(&answer, "expires_in", DeviceLifetimeDefault);
    return 1;
}

static int DeviceStart(const OAuthLogin *login, DeviceGrant *device) {
    char url[DeviceUrlSize], reason[OAuthErrorSize];
    HttpsResult result;
    OAuthForm form;

    if (!DeviceUrl(login->tokenUrl, url, sizeof url)) {
        printf("TOKENURL does not end in /%s, so the device authorization endpoint is not known; "
               "get a refresh token another way and store it with --refresh-token\n",
               TokenPart);
        return 0;
    }
    OAuthFormStart(&form, StrLength(login->clientId) + StrLength(login->scope));
    OAuthFormAdd(&form, "client_id", login->clientId);
    if (login->scope[0] != '\0')
        OAuthFormAdd(&form, "scope", login->scope);
    int answered = HttpsPost(url, form.text, form.length, &result, reason, sizeof reason);
    OAuthFormRelease(&form);
    if (!answered) {
        printf("the device authorization failed: %s\n", reason);
        return 0;
    }
    int taken = DeviceAnswer(&result, device);
    if (!taken)
        printf("%s answered %d without a device code: it may offer no device authorization\n", url,
               result.status);
    HttpsResultRelease(&result);
    return taken;
}

/* Asks the token endpoint at the interval until the person has answered, or the code runs out. */
static int DevicePoll(const OAuthLogin *login, DeviceGrant *device, OAuthGrant *grant) {
    long long end = (long long)time(nullptr) + device->lifetime;

    while ((long long)time(nullptr) < end) {
        PlatformSleep(device->interval * MillisecondsPerSecond);
        if (OAuthRequest(login, OAuthDeviceCode, device->deviceCode, grant))
            return 1;
        if (StrEqual(grant->error, "authorization_pending"))
            continue;
        if (StrEqual(grant->error, "slow_down")) {
            device->interval += DeviceSlowDownStep;
            continue;
        }
        printf("the token endpoint refused: %s%s%s\n", grant->error[0] ? grant->error : "",
               grant->description[0] ? ": " : "", grant->description);
        return 0;
    }
    printf("the code ran out before it was entered; run --authorize again\n");
    return 0;
}

/* The grant's tokens, once it gave a refresh token: without one, nothing lasts. */
static int KeepGrant(const OAuthLogin *login, const char *dataDirectory, const OAuthGrant *grant,
                     int number) {
    OAuthTokens *tokens;
    int kept;

    if (grant->refresh[0] == '\0') {
        printf("the token endpoint gave no refresh token: add offline_access to SCOPE\n");
        return 0;
    }
    tokens = (OAuthTokens *)MemAlloc(sizeof(OAuthTokens), __FILE__, __LINE__);
    StrCopy(tokens->access, grant->access);
    tokens->expires = grant->expiresIn >= 0 ? (long long)time(nullptr) + grant->expiresIn : 0;
    StrCopy(tokens->refresh, grant->refresh);
    kept = StoreTokens(login, dataDirectory, tokens, number);
    OAuthTokensClear(tokens);
    MemFree(&tokens, sizeof(OAuthTokens), __FILE__, __LINE__);
    return kept;
}

int AuthorizeDevice(const ConfigSet *set, int number, const char *dataDirectory) {
    SmtpSubmission submission;
    DeviceGrant *device;
    OAuthGrant *grant;
    int kept = 0;

    if (!TokenLogin(set, number, &submission))
        return CheckerFound;
    device = (DeviceGrant *)MemAlloc(sizeof(DeviceGrant), __FILE__, __LINE__);
    grant = (OAuthGrant *)MemAlloc(sizeof(OAuthGrant), __FILE__, __LINE__);
    if (DeviceStart(&submission.login, device)) {
        printf("to let configuration %d send as %s, open %s and enter the code %s (within %d "
               "minutes); waiting...\n",
               number, submission.user, device->address, device->userCode,
               (device->lifetime + 59) / 60);
        fflush(stdout);
        kept = DevicePoll(&submission.login, device, grant) &&
               KeepGrant(&submission.login, dataDirectory, grant, number);
    }
    memset(device, 0, sizeof *device);
    memset(grant, 0, sizeof *grant);
    MemFree(&device, sizeof(DeviceGrant), __FILE__, __LINE__);
    MemFree(&grant, sizeof(OAuthGrant), __FILE__, __LINE__);
    return kept ? CheckerClean : CheckerFound;
}

/* One line of standard input, its line end cut; 0 when it is empty, too long or no token. */
static int ReadToken(char *token, int size) {
    int length;

    if (fgets(token, size, stdin) == nullptr)
        return 0;
    length = StrLength(token);
    while (length > 0 && (token[length - 1] == '\n' || token[length - 1] == '\r'))
        token[--length] = '\0';
    if (length == 0 || length >= size - 2)
        return 0;
    for (int i = 0; i < length; i++)
        if ((unsigned char)token[i] <= ' ' || (unsigned char)token[i] >= 0x7F)
            return 0;
    return 1;
}

int AuthorizeRefreshToken(const ConfigSet *set, int number, const char *dataDirectory) {
    SmtpSubmission submission;
    OAuthTokens *tokens;
    int kept = 0;

    if (!TokenLogin(set, number, &submission))
        return CheckerFound;
    tokens = (OAuthTokens *)MemAlloc(sizeof(OAuthTokens), __FILE__, __LINE__);
    if (!ReadToken(tokens->refresh, sizeof tokens->refresh))
        printf("standard input holds no refresh token: one line of visible characters, at most "
               "%d of them\n",
               OAuthTokenSize - 3);
    else
        kept = StoreTokens(&submission.login, dataDirectory, tokens, number);
    OAuthTokensClear(tokens);
    MemFree(&tokens, sizeof(OAuthTokens), __FILE__, __LINE__);
    return kept ? CheckerClean : CheckerFound;
}

static void CheckTokenStore(const ConfigEntry *entry, int number, const char *dataDirectory) {
    OAuthLogin login = {
        ConfigOptionalText(entry, ConfigTokenUrl), ConfigOptionalText(entry, ConfigClientId),
        ConfigOptionalText(entry, ConfigClientSecret), ConfigOptionalText(entry, ConfigScope),
        ConfigOptionalText(entry, ConfigUser)};
    OAuthStore store;
    OAuthTokens *tokens;

    if (!OAuthStoreLocate(&store, dataDirectory, &login))
        return;
    tokens = (OAuthTokens *)MemAlloc(sizeof(OAuthTokens), __FILE__, __LINE__);
    PlatformStoreResult read = OAuthStoreRead(&store, &login, tokens);
    if (read != PlatformStoreDone && read != PlatformStoreMissing)
        Finding(FindingWarning, 0, "the token store %s cannot be read by this user (%s)",
                store.directory, OAuthStoreText(read));
    else if (tokens->refresh[0] == '\0' && login.clientSecret[0] == '\0')
        Finding(FindingError, 0,
                "configuration %d logs in with a token, but has no CLIENTSECRET and no refresh "
                "token is stored, so the program sends no mail through it; run dovra-check "
                "--authorize %d, or --refresh-token %d",
                number, number, number);
    if (PlatformFileOthersRead(store.path) == 1 || PlatformFileOthersRead(store.directory) == 1)
        Finding(FindingWarning, 0,
                "the token store %s can be read by every user of this machine; let only the web "
                "server's user read it (chmod 700 on the folder, 600 on its files)",
                store.directory);
    OAuthTokensClear(tokens);
    MemFree(&tokens, sizeof(OAuthTokens), __FILE__, __LINE__);
}

void CheckTokenStores(const ConfigSet *set, const char *dataDirectory) {
    for (int number = 1; number <= set->count; number++) {
        const ConfigEntry *entry = &set->entries[number - 1];
        ConfigAuthChoice auth = ConfigAuthOffered;
        if (ConfigAuthValue(ConfigOptionalText(entry, ConfigAuth), &auth) &&
            ConfigAuthUsesToken(auth))
            CheckTokenStore(entry, number, dataDirectory);
    }
}
