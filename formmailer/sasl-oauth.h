/*
 * sasl-oauth - the two SASL mechanisms that log in with an OAuth 2.0
 * bearer token: XOAUTH2 (Google's and Microsoft's) and OAUTHBEARER (RFC
 * 7628), and the reading of the error that a server sends in their place.
 *
 * Layer: in the form mailer below smtp-submit, which sends what this module
 * makes; it calls json-read, tesk-str and tesk-core, and knows nothing of
 * sockets or tokens' origin. The messages are the raw octets, before the
 * base64 that the AUTH command wraps them in:
 *
 *	SaslXoauth2(user, token, message, size, &length);
 *	SaslOauthBearer(user, host, port, token, message, size, &length);
 *
 * A server that refuses the token answers 334 with a base64 JSON text
 * (status, schemes, scope); the client then sends SaslErrorAnswer() and
 * reads the final refusal. SaslErrorStatus() reads the status for the trace.
 */
#ifndef FORMMAILER_SASL_OAUTH_H
#define FORMMAILER_SASL_OAUTH_H

enum SaslMechanism { SaslXoauth2Mechanism, SaslOauthBearerMechanism };

/*
 * "user=" user ^A "auth=Bearer " token ^A ^A, in size bytes; 0 when it does
 * not fit, or user holds a control byte, or token is no bearer token.
 */
int SaslXoauth2(const char *user, const char *token, char *message, int size, int *length);
/*
 * "n,a=" user ",", ^A "host=" host ^A "port=" port ^A "auth=Bearer " token
 * ^A ^A, with "," and "=" in user written "=2C" and "=3D".
 */
int SaslOauthBearer(const char *user, const char *host, int port, const char *token, char *message,
                    int size, int *length);
/* The line that answers a 334 error challenge: empty for XOAUTH2, "AQ==" (one ^A) for OAUTHBEARER.
 */
const char *SaslErrorAnswer(SaslMechanism mechanism);
/*
 * The "status" of the error in a challenge (its base64 text, up to its line
 * end) into status (size bytes); 0 when the challenge holds none, or an empty one.
 */
int SaslErrorStatus(const char *challenge, char *status, int size);
/* RFC 6750's b64token: letters, digits, "-._~+/", then "=" only. */
int SaslIsBearerToken(const char *token);

#endif
