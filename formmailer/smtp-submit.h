/*
 * smtp-submit - mail submission straight to a provider: the entry's PORT,
 * TLS, USER and PASSWORD, the TLS handshake (STARTTLS on the plain
 * connection, or implicit TLS from the first byte) and the login. The Date
 * and Message-ID lines that a submitted message must carry itself are the
 * message's (message.h).
 *
 * Layer: below the dialogue (email.cpp), which calls it; it calls the
 * commands and replies (smtp-command.h), the key table's PORT and TLS
 * rules, the expansion's placeholder rule (expand.h), base64 (mime.h), the
 * token login (smtp-oauth.h) and the socket layer's TLS, nothing above them.
 *
 * SendMail() reads the keys first with SmtpSubmissionRead(), which refuses
 * an entry that would send a login in the clear or to a server that a
 * visitor names, that asks for what does not exist, or whose TLS cannot
 * work on its port; then the dialogue runs SmtpSubmitHandshake() right after
 * the connection (implicit TLS) and SmtpSubmitOpen() after the greeting when
 * SmtpSubmissionExtended() says so. Each refusal leaves one trace line that
 * names its cause; nothing of the message, and no password, is sent then.
 * SmtpSubmissionFaults() tells the same causes to a tool that checks a file.
 * The password never appears in a trace. With AUTH xoauth2 or oauthbearer
 * the login is a token of the provider's token endpoint (smtp-oauth.h).
 */
#ifndef FORMMAILER_SMTP_SUBMIT_H
#define FORMMAILER_SMTP_SUBMIT_H

#include "config.h"
#include "oauth-store.h"
#include "socket.h"

/* The port without a PORT line: 465 with TLS: implicit, 587 with TLS: starttls, else 25. */
struct SmtpSubmission {
    int port;
    ConfigTlsMode tls;
    const char *user;     /* "" for none */
    const char *password; /* "" for none */
    ConfigAuthChoice auth;
    OAuthLogin login; /* the token's keys, for AUTH xoauth2 and oauthbearer */
};

/*
 * Why an entry must not be sent: the faults of its submission keys, one bit
 * each; 0 when it may be. SmtpSubmissionRead() refuses an entry with any of
 * them, and traces the first.
 */
const int SmtpFaultPort = 1;         /* PORT is no port */
const int SmtpFaultTls = 2;          /* TLS is neither name */
const int SmtpFaultClearLogin = 4;   /* USER without TLS: the login would go in the clear */
const int SmtpFaultNoPassword = 8;   /* USER without PASSWORD */
const int SmtpFaultNoUser = 16;      /* PASSWORD without USER */
const int SmtpFaultAuth = 32;        /* AUTH is none of its names */
const int SmtpFaultAuthNoUser = 64;  /* AUTH without USER */
const int SmtpFaultTokenUrl = 128;   /* a token login whose TOKENURL is missing or not https:// */
const int SmtpFaultNoClientId = 256; /* a token login without CLIENTID */
/* USER, and a SERVER that takes a form field: a visitor would choose where the login goes. */
const int SmtpFaultServerField = 512;
/*
 * TLS and the port disagree: port 465 speaks TLS from the first byte, and
 * only TLS: implicit talks there; ports 25 and 587 begin in the clear, where
 * implicit TLS never gets an answer.
 */
const int SmtpFaultTlsPort = 1024;
int SmtpSubmissionFaults(const ConfigEntry *entry);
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
