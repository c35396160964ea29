/*
 * authorize - dovra-check's part of the OAuth login: a refresh token for an
 * entry's mailbox put into the program's token store, and the findings of
 * the entries that log in with a token.
 *
 *	dovra-check [PATH] --authorize N       the device grant (RFC 8628)
 *	dovra-check [PATH] --refresh-token N   a token read from standard input
 *
 * Layer: in the checker, beside test-send; it calls the form mailer's
 * submission keys (smtp-submit.h), tokens (oauth-token.h) and store
 * (oauth-store.h), and the HTTPS client. dataDirectory is the folder of the
 * configuration file, "dovradata/" of the program, ending in its separator.
 *
 * The device grant prints the address to visit and the code to enter,
 * waits while the endpoint says the person has not answered yet, and
 * stores the refresh token it gives. Neither the token, nor the device
 * code, nor CLIENTSECRET is printed. The store is made for the user that
 * runs the checker alone: run it as the web server's user.
 */
#ifndef CHECKER_AUTHORIZE_H
#define CHECKER_AUTHORIZE_H

#include "config.h"

/* Each returns a checker status (checker.h). */
int AuthorizeDevice(const ConfigSet *set, int number, const char *dataDirectory);
int AuthorizeRefreshToken(const ConfigSet *set, int number, const char *dataDirectory);

/*
 * For each entry that logs in with a token: whether a refresh token is
 * stored or client credentials are set, whether the store can be had, and
 * a warning when users other than its owner may read it.
 */
void CheckTokenStores(const ConfigSet *set, const char *dataDirectory);

#endif
