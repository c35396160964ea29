/*
 * captcha - the CAPTCHA check (see captcha.h).
 *
 * The token is looked up, then taken out of the fields; a missing one, or
 * one longer than any widget makes, is refused without asking the
 * provider. The form to siteverify is built in tracked memory, since the
 * secret and the token, escaped, may take three times their length.
 */
#include "captcha.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "answer.h"
#include "cgi.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* In the order of ConfigCaptchaProvider, from ConfigCaptchaTurnstile on. */
static const CaptchaProvider Providers[] = {
    {"cf-turnstile-response", "https://challenges.cloudflare.com/turnstile/v0/siteverify",
     "challenges.cloudflare.com/turnstile/"},
    {"h-captcha-response", "https://api.hcaptcha.com/siteverify", "hcaptcha.com/1/api.js"},
    {"g-recaptcha-response", "https://www.google.com/recaptcha/api/siteverify",
     "/recaptcha/api.js"},
};

/* A widget's token has about 2,000 characters; a longer one is no provider's. */
static const int CaptchaTokenMax = 4096;
/* An escaped byte takes three characters; the names and the separators take the rest. */
static const int EscapedFactor = 3;
static const int FormOverhead = 64;
static const int ReasonSize = 160;
/* Thousandths, as CAPTCHASCORE is read; a score of 0.5 is 500 within the double's rounding. */
static const double ScoreScale = 1000.0;
static const double ScoreRounding = 1e-6;
static const int StatusOk = 200;
static const int StatusTooMany = 429;

const CaptchaProvider *CaptchaProviderOf(ConfigCaptchaProvider provider) {
    if (provider < ConfigCaptchaTurnstile || provider > ConfigCaptchaRecaptcha)
        return nullptr;
    return &Providers[provider - ConfigCaptchaTurnstile];
}

static int IsUnreserved(unsigned char octet) {
    return (octet >= 'A' && octet <= 'Z') || (octet >= 'a' && octet <= 'z') ||
           (octet >= '0' && octet <= '9') || octet == '-' || octet == '.' || octet == '_' ||
           octet == '~';
}

/* Appends name=value, the value form-encoded (a blank as "+"); 0 when it does not fit. */
static int AppendPair(char *form, int size, int *used, const char *name, const char *value) {
    static const char Hex[] = "0123456789ABCDEF";
    int at = *used;

    for (const char *text = name; *text; text++) {
        if (at >= size - 1)
            return 0;
        form[at++] = *text;
    }
    for (const unsigned char *octet = (const unsigned char *)value; *octet; octet++) {
        int plain = IsUnreserved(*octet) || *octet == ' ';
        if (at + (plain ? 1 : EscapedFactor) >= size)
            return 0;
        if (plain) {
            form[at++] = *octet == ' ' ? '+' : (char)*octet;
        } else {
            form[at++] = '%';
            form[at++] = Hex[*octet >> 4];
            form[at++] = Hex[*octet & 0xF];
        }
    }
    form[at] = '\0';
    *used = at;
    return 1;
}

int CaptchaForm(const char *secret, const char *token, const char *remote, char *form, int size) {
    CheckArgument(secret);
    CheckArgument(token);
    CheckArgument(form);
    int used = 0;
    if (!AppendPair(form, size, &used, "secret=", secret) ||
        !AppendPair(form, size, &used, "&response=", token))
        return -1;
    if (remote && remote[0] && !AppendPair(form, size, &used, "&remoteip=", remote))
        return -1;
    return used;
}

/* The host's name without a port: "www.example.com:8080" is "www.example.com", "[::1]:80" "::1". */
static int HostNameLength(const char *host, const char **start) {
    if (host[0] == '[') {
        *start = host + 1;
        return (int)strcspn(host + 1, "]");
    }
    *start = host;
    return (int)strcspn(host, ":");
}

static int SameHost(const char *hostname, const char *host) {
    const char *start;
    int length = HostNameLength(host, &start);

    return length > 0 && StrLength(hostname) == length && StrEqualNoCaseN(hostname, start, length);
}

static int TESK_PRINTF(3, 4) Refusal(char *reason, int size, const char *format, ...) {
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(reason, (size_t)size, format, arguments);
    va_end(arguments);
    return 0;
}

int CaptchaAnswerPasses(const SiteverifyAnswer *answer, ConfigCaptchaProvider provider,
                        const char *host, int minScore, char *reason, int size) {
    CheckArgument(answer);
    CheckArgument(reason);
    if (answer->status == StatusTooMany)
        return Refusal(reason, size, "siteverify answered 429: its quota is used up");
    if (answer->status != StatusOk)
        return Refusal(reason, size, "siteverify answered %d", answer->status);
    if (!answer->json)
        return Refusal(reason, size, "siteverify's answer is no JSON object");
    if (answer->errors > 0)
        return Refusal(reason, size, "siteverify gave the error %s", answer->firstError);
    if (!answer->success)
        return Refusal(reason, size, "siteverify did not confirm the token");
    if (!host || !SameHost(answer->hostname, host))
        return Refusal(reason, size, "the token was solved on %s, not on the form's host %s",
                       answer->hostname[0] ? answer->hostname : "no host", host ? host : "");
    if (provider == ConfigCaptchaRecaptcha && minScore > 0 &&
        (!answer->scored || answer->score * ScoreScale + ScoreRounding < minScore))
        return Refusal(reason, size, "the score is under CAPTCHASCORE");
    return 1;
}

/* Asks the provider about token; 1 when the form passes, the reason traced when not. */
static int TokenPasses(const ConfigEntry *entry, ConfigCaptchaProvider provider,
                       const char *token) {
    char reason[ReasonSize];
    const char *secret = ConfigOptionalText(entry, ConfigCaptchaSecret);
    int size = EscapedFactor * (StrLength(secret) + StrLength(token) + ReasonSize) + FormOverhead;
    char *form = (char *)MemAlloc(size, __FILE__, __LINE__);
    int length = CaptchaForm(secret, token, CgiRemoteAddress(), form, size);
    SiteverifyAnswer answer;
    int passes =
        length >= 0 &&
        SiteverifyAsk(CaptchaProviderOf(provider)->siteverify, form, length, &answer, reason,
                      sizeof reason) &&
        CaptchaAnswerPasses(&answer, provider, CgiHost(),
                            ConfigCaptchaScoreValue(ConfigOptionalText(entry, ConfigCaptchaScore)),
                            reason, sizeof reason);
    MemFree(&form, size, __FILE__, __LINE__);
    if (!passes)
        DebugPrint("CAPTCHA refused: %s\n", length >= 0 ? reason : "the form does not fit");
    return passes;
}

int CaptchaRefused(FieldList *fields, const ConfigEntry *entry) {
    const char *named = ConfigOptionalText(entry, ConfigCaptcha);
    /* Most entries have no CAPTCHA, and a request pays nothing more for one. */
    ConfigCaptchaProvider provider = named[0] ? ConfigCaptchaValue(named) : ConfigCaptchaNone;
    if (provider == ConfigCaptchaNone)
        return 0;
    const char *name = CaptchaProviderOf(provider)->tokenField;
    const Field *field = FieldListFindFilled(fields, name, StrLength(name));
    int passes = 0;
    if (!field)
        DebugPrint("CAPTCHA refused: no %s\n", name);
    else if (StrLength(field->value) > CaptchaTokenMax)
        DebugPrint("CAPTCHA refused: a %s longer than any token\n", name);
    else
        passes = TokenPasses(entry, provider, field->value);
    FieldListRemove(fields, name);
    if (passes)
        return 0;
    AnswerUnverified();
    return 1;
}
