/*
 * smtp-submit - mail submission straight to a provider: the entry's PORT,
 * TLS, USER and PASSWORD, the TLS handshake (STARTTLS on the plain
 * connection, or implicit TLS from the first byte) and the login. The Date
 * and Message-ID lines that a submitted message must carry itself are the
 * message's (message.h).
 *
 * Layer: below the dialogue (email.cpp), which calls it; it calls the
 * commands and replies (smtp-command.h) and nothing above them.
 *
 * SendMail() reads the keys first with SmtpSubmissionRead(), which refuses
 * an entry that would send a login in the clear or asks for what does not
 * exist; then the dialogue runs SmtpSubmitHandshake() right after the
 * connection (implicit TLS) and SmtpSubmitOpen() after the greeting when
 * SmtpSubmissionExtended() says so. Each refusal leaves one trace line that
 * names its cause; nothing of the message, and no password, is sent then.
 * The password never appears in a trace. With AUTH xoauth2 or oauthbearer
 * the login is a token of the provider's token endpoint (smtp-oauth.h).
 */
#ifndef FORMMAILER_SMTP_SUBMIT_H
#define FORMMAILER_SMTP_SUBMIT_H

#include "config.h"
#include "oauth-store.h"
#include "socket.h"

enum SmtpTlsMode { SmtpTlsNone, SmtpTlsStartTls, SmtpTlsImplicit };

/* The values of TLS, compared without case. */
const char SmtpTlsStartTlsName[] = "starttls";
const char SmtpTlsImplicitName[] = "implicit";

/* The port of SMTP (RFC 5321), where a server takes mail from other hosts. */
const int SmtpPort = 25;
/* Ports are 16-bit numbers. */
const int SmtpPortMax = 65535;

/* The login that AUTH asks for; without AUTH, PLAIN where offered, else LOGIN. */
enum SmtpAuthChoice {
    SmtpAuthOffered,
    SmtpAuthUsePlain,
    SmtpAuthUseLogin,
    SmtpAuthUseXoauth2,
    SmtpAuthUseOauthBearer
};

/* The values of AUTH, compared without case, in the order of SmtpAuthChoice from SmtpAuthUsePlain. */
const char *const SmtpAuthNames[] = {"plain", "login", "xoauth2", "oauthbearer"};

struct SmtpSubmission {
    int port;
    SmtpTlsMode tls;
    const char *user;     /* "" for none */
    const char *password; /* "" for none */
    SmtpAuthChoice auth;
    OAuthLogin login; /* the token's keys, for AUTH xoauth2 and oauthbearer */
};

/* A PORT text as a port: 1 for an empty text (port 25) or a number of 1 to SmtpPortMax. */
int SmtpPortValue(const char *text, int *port);
/* A TLS text as a mode: 1 for an empty text (no TLS) and for the two names. */
int SmtpTlsValue(const char *text, SmtpTlsMode *mode);
/* An AUTH text as a choice: 1 for an empty text (what the server offers) and for the four names. */
int SmtpAuthValue(const char *text, SmtpAuthChoice *choice);
/* 1 for the choices whose login is a token: xoauth2 and oauthbearer. */
int SmtpAuthUsesToken(SmtpAuthChoice choice);

/* The entry's submission keys; 0, with the cause traced, when the entry must not be sent. */
int SmtpSubmissionRead(const ConfigEntry *entry, SmtpSubmission *submission);
/* 1 when the dialogue greets with EHLO: TLS or USER is set. */
int SmtpSubmissionExtended(const SmtpSubmission *submission);
/* The handshake with server, its certificate checked; the session traced for a test delivery. */
int SmtpSubmitHandshake(Socket *socket, const char *server);
/* After the greeting: EHLO, STARTTLS and EHLO again when asked for, and the login. */
int SmtpSubmitOpen(Socket *socket, const SmtpSubmission *submission, const char *server, char *work,
                   int workSize);

#endif
