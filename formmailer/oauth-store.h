/*
 * oauth-store - the tokens that the program keeps between requests: for
 * each login (token endpoint, client, mailbox and scope) one file in
 * dovradata\tokens\ that holds the access token, the moment it runs out,
 * and the refresh token, and one lock file beside it.
 *
 * Layer: in the form mailer below oauth-token, which decides when to read,
 * lock and write; it calls platform-store (the private files and the lock),
 * tesk-str and tesk-core. The files are written for the program's user
 * alone, each write a new file renamed over the old one. The file names
 * come from a hash of the login, and the file repeats the login, so that
 * the tokens of one login never serve another, even when a configuration
 * changes.
 *
 *	OAuthStore store;
 *	OAuthStoreLocate(&store, dataDirectory, &login);
 *	OAuthStoreRead(&store, &login, &tokens);
 *	OAuthStoreLock(&store, wait, &lock); ... OAuthStoreWrite(...); PlatformLockRelease(&lock);
 */
#ifndef FORMMAILER_OAUTH_STORE_H
#define FORMMAILER_OAUTH_STORE_H

#include "platform-store.h"

/*
 * Room for a token and its terminator. Microsoft's access tokens run to a
 * few thousand characters, and an AUTH line of RFC 4954's 12,288 octets
 * still holds the longest token and login.
 */
const int OAuthTokenSize = 8192;
/* Room for the store's folder, and for a file's name ("\t", 16 hex digits, ".lock") behind it. */
const int OAuthPathSize = 1024;
const int OAuthFileNameRoom = 32;
/* The folder of the store under the data directory. */
const char OAuthStoreFolder[] = "tokens";

/* Who logs in where: the texts of the entry's keys, each "" when unset. */
struct OAuthLogin {
    const char *tokenUrl;
    const char *clientId;
    const char *clientSecret;
    const char *scope;
    const char *user;
};

struct OAuthTokens {
    char access[OAuthTokenSize];  /* "" for none */
    long long expires;            /* when access runs out, in seconds since 1970 */
    char refresh[OAuthTokenSize]; /* "" for none */
};

struct OAuthStore {
    char directory[OAuthPathSize];                /* dovradata\tokens */
    char path[OAuthPathSize + OAuthFileNameRoom]; /* the tokens' file */
    char lockPath[OAuthPathSize + OAuthFileNameRoom];
};

/* The store of login under dataDirectory ("...\dovradata\"). 0 when the paths do not fit. */
int OAuthStoreLocate(OAuthStore *store, const char *dataDirectory, const OAuthLogin *login);
/* The stored tokens of login; Missing (tokens empty) when there are none for it. */
PlatformStoreResult OAuthStoreRead(const OAuthStore *store, const OAuthLogin *login,
                                   OAuthTokens *tokens);
/* Makes the folder when it is missing, then writes the tokens as the file's new content. */
PlatformStoreResult OAuthStoreWrite(const OAuthStore *store, const OAuthLogin *login,
                                    const OAuthTokens *tokens);
/* The lock of the store's file, made with its folder when missing; at most wait ms. */
PlatformStoreResult OAuthStoreLock(const OAuthStore *store, int wait, PlatformLock *lock);
/* Words for a result of the store, for the traces and the checker. */
const char *OAuthStoreText(PlatformStoreResult result);
/* Clears a record that held tokens, so that no copy stays in memory. */
void OAuthTokensClear(OAuthTokens *tokens);

#endif
