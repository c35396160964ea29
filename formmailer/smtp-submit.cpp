/*
 * smtp-submit - submission to a provider over TLS with a login (see
 * smtp-submit.h).
 *
 * Layer: below the dialogue (email.cpp); calls the commands and replies
 * (smtp-command.h), base64 (mime.h), the key table's rules for PORT and TLS
 * (config-keys.h), the expansion's placeholder rule (expand.h), the token
 * login (smtp-oauth.h), the socket layer's TLS and the core.
 *
 * The login goes only over a TLS connection whose certificate was checked:
 * an entry with USER and no TLS is refused before anything is looked up,
 * and one that asks for STARTTLS from a server that does not offer it stops
 * after the EHLO. AUTH PLAIN is used where the server offers it, AUTH LOGIN
 * where it offers only that, unless AUTH names one; xoauth2 and oauthbearer
 * log in with a token (smtp-oauth.h). The commands that carry the login are
 * traced by name alone, and the work buffer that held them is cleared at once;
 * their base64 is hidden in every reply that repeats it (smtp-command.h).
 */
#include "smtp-submit.h"

#include <stdio.h>
#include <string.h>

#include "expand.h"
#include "mime.h"
#include "platform-tls.h"
#include "smtp-cause.h"
#include "smtp-command.h"
#include "smtp-oauth.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* Submission with STARTTLS (RFC 6409), and with TLS from the first byte (RFC 8314). */
static const int SmtpStartTlsPort = 587;
static const int SmtpImplicitTlsPort = 465;

/* The port that the entry's TLS asks for while no line sets PORT. */
static int SmtpDefaultPort(ConfigTlsMode tls) {
    if (tls == ConfigTlsImplicit)
        return SmtpImplicitTlsPort;
    if (tls == ConfigTlsStartTls)
        return SmtpStartTlsPort;
    return ConfigKeyAt(ConfigPort)->unset;
}

/*
 * Whether the port speaks as TLS asks: 465 TLS from the first byte, 25 and
 * 587 in the clear; any other port may do either.
 */
static int SmtpTlsFitsPort(ConfigTlsMode tls, int port) {
    if (port == SmtpImplicitTlsPort)
        return tls == ConfigTlsImplicit;
    if (port == SmtpStartTlsPort || port == ConfigKeyAt(ConfigPort)->unset)
        return tls != ConfigTlsImplicit;
    return 1;
}

/* The keys of the login: AUTH, and for a token the endpoint and the client. */
static int SmtpLoginTake(const ConfigEntry *entry, SmtpSubmission *submission) {
    OAuthLogin *login = &submission->login;
    const char *auth = ConfigOptionalText(entry, ConfigAuth);
    int faults = 0;

    /* Without AUTH the login is as it always was, and the token's keys are not looked at. */
    submission->auth = ConfigAuthOffered;
    *login = OAuthLogin{"", "", "", "", submission->user};
    if (auth[0] == '\0')
        return 0;
    login->tokenUrl = ConfigOptionalText(entry, ConfigTokenUrl);
    login->clientId = ConfigOptionalText(entry, ConfigClientId);
    login->clientSecret = ConfigOptionalText(entry, ConfigClientSecret);
    login->scope = ConfigOptionalText(entry, ConfigScope);
    if (!ConfigAuthValue(auth, &submission->auth))
        faults |= SmtpFaultAuth;
    if (submission->auth != ConfigAuthOffered && submission->user[0] == '\0')
        faults |= SmtpFaultAuthNoUser;
    if (!ConfigAuthUsesToken(submission->auth))
        return faults;
    if (!login->tokenUrl[0] || !ConfigKeyAccepts(ConfigTokenUrl, login->tokenUrl))
        faults |= SmtpFaultTokenUrl;
    if (!login->clientId[0])
        faults |= SmtpFaultNoClientId;
    return faults;
}

/* The faults of the login: its parts, and where it would go; tlsKnown: TLS is a mode. */
static int SmtpLoginFaults(const ConfigEntry *entry, const SmtpSubmission *submission,
                           int tlsKnown) {
    int faults = 0;

    if (submission->user[0] != '\0' && tlsKnown && submission->tls == ConfigTlsNone)
        faults |= SmtpFaultClearLogin;
    /* A token takes the place of the password. */
    if (submission->user[0] != '\0' && submission->password[0] == '\0' &&
        !ConfigAuthUsesToken(submission->auth))
        faults |= SmtpFaultNoPassword;
    if (submission->user[0] == '\0' && submission->password[0] != '\0')
        faults |= SmtpFaultNoUser;
    if (submission->user[0] != '\0' && ExpandTakesField(entry->server))
        faults |= SmtpFaultServerField;
    return faults;
}

/* The submission keys as the dialogue uses them, and their faults. */
static int SmtpSubmissionTake(const ConfigEntry *entry, SmtpSubmission *submission) {
    const char *port = ConfigOptionalText(entry, ConfigPort);
    int faults;

    submission->user = ConfigOptionalText(entry, ConfigUser);
    submission->password = ConfigOptionalText(entry, ConfigPassword);
    faults = SmtpLoginTake(entry, submission);
    int tlsKnown = ConfigTlsValue(ConfigOptionalText(entry, ConfigTls), &submission->tls);
    if (!tlsKnown)
        faults |= SmtpFaultTls;
    if (!ConfigPortValue(port, &submission->port))
        faults |= SmtpFaultPort;
    else if (port[0] == '\0')
        submission->port = SmtpDefaultPort(submission->tls);
    else if (tlsKnown && !SmtpTlsFitsPort(submission->tls, submission->port))
        faults |= SmtpFaultTlsPort;
    return faults | SmtpLoginFaults(entry, submission, tlsKnown);
}

int SmtpSubmissionFaults(const ConfigEntry *entry) {
    SmtpSubmission submission;

    CheckArgument(entry);
    return SmtpSubmissionTake(entry, &submission);
}

/* Why TLS and the port do not go together. */
static void SmtpRefuseTlsPort(const ConfigEntry *entry, const SmtpSubmission *submission) {
    const char *tls = ConfigOptionalText(entry, ConfigTls);

    if (submission->tls == ConfigTlsImplicit)
        SmtpRefusal("TLS: %s on port %d, where the server begins in the clear and never answers "
                    "TLS from the first byte: nothing is sent",
                    tls, submission->port);
    else
        SmtpRefusal("%s%s on port %d, where the server speaks TLS from the first byte and never "
                    "greets in the clear: nothing is sent",
                    tls[0] ? "TLS: " : "No TLS", tls, submission->port);
}

/* The trace line of the first fault. */
static void SmtpTraceFault(const ConfigEntry *entry, const SmtpSubmission *submission, int faults) {
    if (faults & SmtpFaultPort)
        SmtpRefusal("PORT '%s' is no number from 1 to %d: nothing is sent",
                    ConfigOptionalText(entry, ConfigPort), ConfigPortMax);
    else if (faults & SmtpFaultTls)
        SmtpRefusal("Unknown TLS value '%s' (%s or %s): nothing is sent",
                    ConfigOptionalText(entry, ConfigTls), ConfigTlsStartTlsName,
                    ConfigTlsImplicitName);
    else if (faults & SmtpFaultTlsPort)
        SmtpRefuseTlsPort(entry, submission);
    else if (faults & SmtpFaultClearLogin)
        SmtpRefusal("USER without TLS: a login is never sent in the clear, so nothing is sent");
    else if (faults & SmtpFaultServerField)
        SmtpRefusal("SERVER '%s' takes a form field, and a login goes only to the server that the "
                    "file names: nothing is sent",
                    entry->server);
    else if (faults & SmtpFaultAuth)
        SmtpRefusal("Unknown AUTH value '%s' (%s, %s, %s or %s): nothing is sent",
                    ConfigOptionalText(entry, ConfigAuth), ConfigAuthNames[0], ConfigAuthNames[1],
                    ConfigAuthNames[2], ConfigAuthNames[3]);
    else if (faults & SmtpFaultAuthNoUser)
        SmtpRefusal("AUTH without USER: nothing is sent");
    else if (faults & SmtpFaultTokenUrl)
        SmtpRefusal("TOKENURL '%s' is no https:// URL: nothing is sent",
                    ConfigOptionalText(entry, ConfigTokenUrl));
    else if (faults & SmtpFaultNoClientId)
        SmtpRefusal("AUTH %s without CLIENTID: nothing is sent",
                    ConfigOptionalText(entry, ConfigAuth));
    else
        SmtpRefusal("%s: nothing is sent", faults & SmtpFaultNoPassword ? "USER without PASSWORD"
                                                                        : "PASSWORD without USER");
}

int SmtpSubmissionRead(const ConfigEntry *entry, SmtpSubmission *submission) {
    int faults = SmtpSubmissionTake(entry, submission);

    if (faults)
        SmtpTraceFault(entry, submission, faults);
    return faults == 0;
}

int SmtpSubmissionExtended(const SmtpSubmission *submission) {
    return submission->tls != ConfigTlsNone || submission->user[0] != '\0';
}

static const char *SmtpTlsFailureText(PlatformTlsFailure failure) {
    switch (failure) {
    case PlatformTlsFailureUnavailable:
        return "TLS is not available";
    case PlatformTlsFailureUntrusted:
        return "The server's certificate is not trusted";
    case PlatformTlsFailureExpired:
        return "The server's certificate has expired or is not valid yet";
    case PlatformTlsFailureWrongName:
        return "The server's certificate does not name SERVER";
    case PlatformTlsFailureUsage:
        return "The server's certificate is not meant for a server";
    default:
        return "TLS handshake failed";
    }
}

/* For a test delivery: what the connection is, shown only when the dialogue is traced. */
static void SmtpTraceSession(Socket *socket) {
    PlatformTlsInfo info;

    if (!(RuntimeFlags() & DebugVerbose) || !SocketTlsDescribe(socket, &info))
        return;
    DebugPrint("TLS: %s, cipher %s\n", info.version, info.cipher);
    DebugPrint("Certificate: %s\n", info.subject);
    DebugPrint("Issued by: %s\n", info.issuer);
}

int SmtpSubmitHandshake(Socket *socket, const char *server) {
    PlatformTlsFailure failure = PlatformTlsFailureNone;
    char reason[PlatformTlsTextSize];

    if (RuntimeFlags() & DebugVerbose) {
        PlatformTlsRoots(reason, sizeof reason);
        DebugPrint("Trusted roots: %s\n", reason);
    }
    if (!SocketStartTls(socket, server, &failure, reason, sizeof reason)) {
        SmtpRefusal("%s ('%s'): %s", SmtpTlsFailureText(failure), server, reason);
        return 0;
    }
    SmtpTraceSession(socket);
    return 1;
}

static int SmtpStartTls(Socket *socket, const SmtpCapabilities *capabilities, const char *server) {
    if (!capabilities->startTls) {
        SmtpRefusal("The server offers no STARTTLS: nothing is sent without TLS");
        return 0;
    }
    if (!SmtpStep(socket, "STARTTLS\r\n", SmtpReady, "STARTTLS"))
        return 0;
    return SmtpSubmitHandshake(socket, server);
}

/* Writes prefix, the base64 of length octets and "\r\n" to work; no reply may show the base64. */
static void SmtpEncodeLine(char *work, int workSize, const char *prefix, const char *octets,
                           int length) {
    int start = snprintf(work, workSize, "%s", prefix);
    int used = start;

    for (int at = 0; at < length; at += MimeBase64Group) {
        int count = length - at < MimeBase64Group ? length - at : MimeBase64Group;

        SetSourceContext(__FILE__, __LINE__);
        Assert(used + MimeBase64GroupDigits + 3 <= workSize, "Login too long (%d bytes)\n", length);
        MimeBase64Quantum(octets + at, count, work + used);
        used += MimeBase64GroupDigits;
    }
    SmtpHideInReplies(work + start, used - start);
    snprintf(work + used, workSize - used, "\r\n");
}

/* One command that carries the login; shown names it in the traces. */
static int SmtpSecret(Socket *socket, char *work, int workSize, const char *shown,
                      const char *expected) {
    char reply[SmtpReplySize];
    int code = 0;
    int done = SmtpCommandShown(socket, work, shown, expected, &code, nullptr, reply);

    memset(work, 0, (size_t)workSize);
    if (done)
        return 1;
    SmtpRefusal("AUTH refused (%d): %.*s", code, (int)strcspn(reply, "\r\n"), reply);
    /* Microsoft 365's answer once a tenant has turned password logins off. */
    if (code == 550 && StrEqualN(reply + 4, "5.7.30", 6))
        DebugPrint("the provider no longer takes a password: use AUTH: xoauth2\n");
    return 0;
}

static int SmtpAuthPlain(Socket *socket, const SmtpSubmission *submission, char *work,
                         int workSize) {
    int userLength = StrLength(submission->user);
    int passwordLength = StrLength(submission->password);
    int length = userLength + passwordLength + 2;
    char *message = (char *)MemAlloc(length, __FILE__, __LINE__);

    /* RFC 4616: no authorisation identity, the login name and the password, each after a NUL. */
    memcpy(message + 1, submission->user, (size_t)userLength);
    memcpy(message + 2 + userLength, submission->password, (size_t)passwordLength);
    SmtpEncodeLine(work, workSize, "AUTH PLAIN ", message, length);
    memset(message, 0, (size_t)length);
    MemFree(&message, length, __FILE__, __LINE__);
    return SmtpSecret(socket, work, workSize, "AUTH PLAIN (hidden)", SmtpAuthenticated);
}

static int SmtpAuthLogin(Socket *socket, const SmtpSubmission *submission, char *work,
                         int workSize) {
    int code = 0;

    if (!SmtpCommand(socket, "AUTH LOGIN\r\n", SmtpContinue, &code)) {
        SmtpRefusal("AUTH refused (%d)", code);
        return 0;
    }
    SmtpEncodeLine(work, workSize, "", submission->user, StrLength(submission->user));
    if (!SmtpSecret(socket, work, workSize, "(USER, hidden)", SmtpContinue))
        return 0;
    SmtpEncodeLine(work, workSize, "", submission->password, StrLength(submission->password));
    return SmtpSecret(socket, work, workSize, "(PASSWORD, hidden)", SmtpAuthenticated);
}

/* Whether the server offers the mechanism that AUTH names; traced when it does not. */
static int SmtpOffers(int offered, const char *mechanism) {
    if (!offered)
        DebugPrint("The server does not offer AUTH %s: nothing is sent\n", mechanism);
    return offered;
}

static int SmtpLogin(Socket *socket, const SmtpSubmission *submission,
                     const SmtpCapabilities *capabilities, const char *server, char *work,
                     int workSize) {
    switch (submission->auth) {
    case ConfigAuthPlain:
        return SmtpOffers(capabilities->authPlain, "PLAIN") &&
               SmtpAuthPlain(socket, submission, work, workSize);
    case ConfigAuthLogin:
        return SmtpOffers(capabilities->authLogin, "LOGIN") &&
               SmtpAuthLogin(socket, submission, work, workSize);
    case ConfigAuthXoauth2:
        return SmtpOffers(capabilities->authXoauth2, "XOAUTH2") &&
               SmtpOAuthLogin(socket, &submission->login, SaslXoauth2Mechanism, server,
                              submission->port);
    case ConfigAuthOauthBearer:
        return SmtpOffers(capabilities->authOauthBearer, "OAUTHBEARER") &&
               SmtpOAuthLogin(socket, &submission->login, SaslOauthBearerMechanism, server,
                              submission->port);
    default:
        break;
    }
    if (capabilities->authPlain)
        return SmtpAuthPlain(socket, submission, work, workSize);
    if (capabilities->authLogin)
        return SmtpAuthLogin(socket, submission, work, workSize);
    SmtpRefusal("The server offers neither AUTH PLAIN nor AUTH LOGIN: nothing is sent");
    return 0;
}

int SmtpSubmitOpen(Socket *socket, const SmtpSubmission *submission, const char *server, char *work,
                   int workSize) {
    SmtpCapabilities capabilities;

    CheckArgument(socket);
    CheckArgument(submission);
    CheckArgument(server);
    CheckArgument(work);
    if (!SmtpExtendedHello(socket, &capabilities, work, workSize))
        return 0;
    if (submission->tls == ConfigTlsStartTls) {
        if (!SmtpStartTls(socket, &capabilities, server))
            return 0;
        if (!SmtpExtendedHello(socket, &capabilities, work, workSize))
            return 0;
    }
    if (submission->user[0] == '\0')
        return 1;
    return SmtpLogin(socket, submission, &capabilities, server, work, workSize);
}
