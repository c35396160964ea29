/*
 * captcha - CAPTCHA: the token that a provider's widget adds to the form
 * (Cloudflare Turnstile, hCaptcha, Google reCAPTCHA), checked with the
 * provider's siteverify endpoint before anything is logged or sent.
 *
 * The module stands above the key table, the fields and the answers, and
 * asks the provider through siteverify.h. The request's stages ask it
 * after the rate limit, just before the delivery:
 *
 *	if (CaptchaRefused(fields, entry))
 *	    ... answered "The form could not be verified.", nothing sent ...
 *
 * An entry whose CAPTCHA names no provider is not checked. With one, the
 * token field is taken out of the fields whatever the outcome, so that
 * neither the mail nor the log carries it. A form passes when siteverify
 * says "success" with the hostname of the page's host (HTTP_HOST, else
 * SERVER_NAME) and no error code, and for reCAPTCHA with CAPTCHASCORE a
 * score that reaches it; anything else, an answer that does not come
 * within SiteverifyWait or one of 429 (a quota used up) included, refuses
 * it: a flood is not let through while the check is down. The trace says why.
 *
 * CaptchaProviderOf() tells dovra-check each provider's field and widget;
 * CaptchaForm() and CaptchaAnswerPasses() are the request body and the
 * judgement, for the tests.
 */
#ifndef FORMMAILER_CAPTCHA_H
#define FORMMAILER_CAPTCHA_H

#include "config-keys.h"
#include "fields.h"
#include "siteverify.h"

struct CaptchaProvider {
    const char *tokenField; /* the field that the widget adds to the form */
    const char *siteverify; /* the endpoint that judges a token */
    const char *widget;     /* a piece of the address of the widget's script */
};

/* The provider's facts, or null for ConfigCaptchaNone. */
const CaptchaProvider *CaptchaProviderOf(ConfigCaptchaProvider provider);
/*
 * The form for siteverify, secret, response and remoteip (left out without
 * an address), URL-encoded into form (size bytes); its length, or -1 when
 * it does not fit.
 */
int CaptchaForm(const char *secret, const char *token, const char *remote, char *form, int size);
/*
 * 1 when answer passes for a page served from host (a port after it is
 * passed over); minScore in thousandths, 0 for any score. 0 with the
 * reason in reason (size bytes) otherwise.
 */
int CaptchaAnswerPasses(const SiteverifyAnswer *answer, ConfigCaptchaProvider provider,
                        const char *host, int minScore, char *reason, int size);
/* 1 when the entry's CAPTCHA refuses the form, which has then had its answer. */
int CaptchaRefused(FieldList *fields, const ConfigEntry *entry);

#endif
