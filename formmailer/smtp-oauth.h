/*
 * smtp-oauth - the login of the submission with an OAuth 2.0 token: AUTH
 * XOAUTH2 or AUTH OAUTHBEARER with the token of oauth-token.h, and once
 * more with a new token when the server refuses the first.
 *
 * Layer: below smtp-submit, which calls it when the entry's AUTH asks for
 * a token; it calls the commands and replies (smtp-command.h), the
 * refusals' cause (smtp-cause.h), the SASL messages (sasl-oauth.h), the
 * tokens (oauth-token.h), base64 (mime.h) and the core.
 *
 *	if (!SmtpOAuthLogin(socket, &login, SaslXoauth2Mechanism, server, port))
 *	        ... nothing more is said but QUIT: the closing steps follow ...
 *
 * The AUTH line is traced as "AUTH XOAUTH2 (hidden)"; the token never
 * leaves the process but inside it. A server that answers the line with a
 * 334 error challenge gets the mechanism's answer to it, and its final
 * refusal is read. Only a refusal with a reply code is tried again, on
 * the same connection; a lost connection is not.
 */
#ifndef FORMMAILER_SMTP_OAUTH_H
#define FORMMAILER_SMTP_OAUTH_H

#include "oauth-token.h"
#include "sasl-oauth.h"
#include "socket.h"

/* 1 when the server took the login. server and port go into OAUTHBEARER's message. */
int SmtpOAuthLogin(Socket *socket, const OAuthLogin *login, SaslMechanism mechanism,
                   const char *server, int port);

#endif
