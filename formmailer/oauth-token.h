/*
 * oauth-token - OAuth 2.0 access tokens for the mail's login: the requests
 * to the provider's token endpoint (RFC 6749: client credentials, a refresh
 * token, and the device code of RFC 8628), the reading of its answers, and
 * the token of a request, taken from the store while it is good or fetched
 * anew.
 *
 * Layer: in the form mailer below smtp-submit and dovra-check, above
 * oauth-store and sasl-oauth; it calls https (TeskCore's HTTPS client),
 * json-read, the refusals' cause (smtp-cause.h, where a token that cannot be
 * had is the reason why a message was not sent), tesk-str and tesk-core. It
 * knows nothing of the configuration file: the caller hands it an
 * OAuthLogin of texts.
 *
 *	char token[OAuthTokenSize];
 *	if (OAuthTokenGet(&login, dataDirectory, nullptr, token, sizeof token))
 *	    ... AUTH with token; if the server refuses it:
 *	    OAuthTokenGet(&login, dataDirectory, token, token, sizeof token) ...
 *
 * One request at a time asks the endpoint, under the store's lock; the
 * others wait for it and take the token it stored. A refresh token that
 * the endpoint replaces is stored before the new access token is used.
 * Where the store cannot be written, each request asks for a token of its
 * own, and the trace says why. Secrets (the client secret, every token, a
 * device code) go nowhere but into the request to the endpoint and the
 * store; the traces name the endpoint's error and its description only.
 */
#ifndef FORMMAILER_OAUTH_TOKEN_H
#define FORMMAILER_OAUTH_TOKEN_H

#include "oauth-store.h"

/* A stored access token is taken until a minute before it runs out, so that it never does in use.
 */
const int OAuthExpiryMargin = 60;
/*
 * A request waits this long for another that holds the store's lock: that
 * one makes one HTTPS exchange of at most 30 s, and a connect.
 */
const int OAuthLockWait = 40000;
/* Room for the endpoint's error code and the first line of its description. */
const int OAuthErrorSize = 2048;
/* The error of a refresh token that is revoked or has expired. */
const char OAuthInvalidGrant[] = "invalid_grant";

enum OAuthGrantKind { OAuthClientCredentials, OAuthRefreshToken, OAuthDeviceCode };

/* A token endpoint's answer. */
struct OAuthGrant {
    char access[OAuthTokenSize];
    int expiresIn; /* seconds; -1 when the answer says nothing */
    char refresh[OAuthTokenSize];
    char error[OAuthErrorSize];       /* the endpoint's error code, "" when a token came */
    char description[OAuthErrorSize]; /* its description's first line, or the reader's own words */
};

/* A form's text as it is built, in tracked memory. */
struct OAuthForm {
    char *text;
    int size;
    int length;
};

/* Room for fields of up to valueRoom bytes of values in all. */
void OAuthFormStart(OAuthForm *form, int valueRoom);
/* Appends "name=value", the value URL-encoded, with "&" before all but the first. */
void OAuthFormAdd(OAuthForm *form, const char *name, const char *value);
/* Clears and releases the text, which may hold secrets. */
void OAuthFormRelease(OAuthForm *form);

/*
 * Reads an answer of status with body (length bytes): 1 with the token in
 * grant when it gave one; 0 with the endpoint's error, or the reader's
 * words for what was wrong, in grant.
 */
int OAuthGrantRead(int status, const char *body, int length, OAuthGrant *grant);
/*
 * POSTs the grant of kind to the login's TOKENURL; code is the refresh
 * token or the device code (unused for client credentials). 1 when a token
 * came; 0 with the error in grant.
 */
int OAuthRequest(const OAuthLogin *login, OAuthGrantKind kind, const char *code, OAuthGrant *grant);

/*
 * The access token for login into token (size bytes): the stored one while
 * it is good, else one fetched and stored. refused is a token that the
 * mail server has just refused, which is not taken again; null for none.
 */
int OAuthTokenGet(const OAuthLogin *login, const char *dataDirectory, const char *refused,
                  char *token, int size);
/*
 * Where the store lies: the running program's directory and "dovradata\",
 * or the directory that OAuthSetDataDirectory() named (dovra-check, which
 * sends for a program elsewhere); null goes back to the program's own.
 */
int OAuthDataDirectory(char *directory, int size);
void OAuthSetDataDirectory(const char *directory);

#endif
