/*
 * smtp-submit - submission to a provider over TLS with a login (see
 * smtp-submit.h).
 *
 * The login goes only over a TLS connection whose certificate was checked:
 * an entry with USER and no TLS is refused before anything is looked up,
 * and one that asks for STARTTLS from a server that does not offer it stops
 * after the EHLO. AUTH PLAIN is used where the server offers it, AUTH LOGIN
 * where it offers only that. The commands that carry the login are traced
 * by name alone, and the work buffer that held them is cleared at once.
 */
#include "smtp-submit.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "mime.h"
#include "platform.h"
#include "smtp-cause.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char SmtpReadyForTls[] = "220 ";
static const char SmtpAuthenticated[] = "235 ";
static const char SmtpContinue[] = "334 ";
static const char SmtpNoDomain[] = "localhost";

/* An EHLO line: the code and its separator, then the keyword. */
static const int SmtpKeywordAt = 4;
const int SmtpMinutesPerHour = 60;
const int SmtpHoursPerDay = 24;
/* Room for the Message-ID's domain: a host name has at most 253 characters. */
const int SmtpDomainSize = 254;

static const char *const SmtpDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const SmtpMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int SmtpPortValue(const char *text, int *port) {
    int value = 0;

    CheckArgument(text);
    CheckArgument(port);
    *port = SmtpPort;
    if (text[0] == '\0')
        return 1;
    for (const char *digit = text; *digit != '\0'; digit++) {
        if (*digit < '0' || *digit > '9')
            return 0;
        value = value * 10 + (*digit - '0');
        if (value > SmtpPortMax)
            return 0;
    }
    if (value == 0)
        return 0;
    *port = value;
    return 1;
}

int SmtpTlsValue(const char *text, SmtpTlsMode *mode) {
    CheckArgument(text);
    CheckArgument(mode);
    *mode = SmtpTlsNone;
    if (text[0] == '\0')
        return 1;
    if (StrEqualNoCase(text, SmtpTlsStartTlsName))
        *mode = SmtpTlsStartTls;
    else if (StrEqualNoCase(text, SmtpTlsImplicitName))
        *mode = SmtpTlsImplicit;
    else
        return 0;
    return 1;
}

int SmtpSubmissionRead(const ConfigEntry *entry, SmtpSubmission *submission) {
    const char *port = ConfigOptionalText(entry, ConfigPort);
    const char *tls = ConfigOptionalText(entry, ConfigTls);

    submission->user = ConfigOptionalText(entry, ConfigUser);
    submission->password = ConfigOptionalText(entry, ConfigPassword);
    if (!SmtpPortValue(port, &submission->port)) {
        SmtpRefusal("PORT '%s' is no number from 1 to %d: nothing is sent", port, SmtpPortMax);
        return 0;
    }
    if (!SmtpTlsValue(tls, &submission->tls)) {
        SmtpRefusal("Unknown TLS value '%s' (%s or %s): nothing is sent", tls, SmtpTlsStartTlsName,
                    SmtpTlsImplicitName);
        return 0;
    }
    if (submission->user[0] != '\0' && submission->tls == SmtpTlsNone) {
        SmtpRefusal("USER without TLS: a login is never sent in the clear, so nothing is sent");
        return 0;
    }
    if ((submission->user[0] == '\0') != (submission->password[0] == '\0')) {
        SmtpRefusal("%s: nothing is sent",
                    submission->user[0] ? "USER without PASSWORD" : "PASSWORD without USER");
        return 0;
    }
    return 1;
}

int SmtpSubmissionExtended(const SmtpSubmission *submission) {
    return submission->tls != SmtpTlsNone || submission->user[0] != '\0';
}

static int SmtpIsKeyword(const char *line, const char *keyword) {
    int length = StrLength(keyword);
    char behind;

    if (!StrEqualNoCaseN(line, keyword, length))
        return 0;
    behind = line[length];
    return behind == '\0' || behind == ' ' || behind == '=' || behind == '\r' || behind == '\n';
}

/* The mechanisms of an AUTH line, "AUTH PLAIN LOGIN" or the old "AUTH=LOGIN". */
static void SmtpNoteMechanisms(SmtpCapabilities *capabilities, const char *mechanisms) {
    while (*mechanisms != '\0') {
        while (*mechanisms == ' ' || *mechanisms == '=')
            mechanisms++;
        if (SmtpIsKeyword(mechanisms, "PLAIN"))
            capabilities->authPlain = 1;
        if (SmtpIsKeyword(mechanisms, "LOGIN"))
            capabilities->authLogin = 1;
        while (*mechanisms != '\0' && *mechanisms != ' ')
            mechanisms++;
    }
}

void SmtpNoteCapability(SmtpCapabilities *capabilities, const char *line) {
    const char *keyword;

    CheckArgument(capabilities);
    CheckArgument(line);
    if (StrLength(line) < SmtpKeywordAt || !StrEqualN(line, "250", 3))
        return;
    keyword = line + SmtpKeywordAt;
    if (SmtpIsKeyword(keyword, "STARTTLS"))
        capabilities->startTls = 1;
    else if (SmtpIsKeyword(keyword, "AUTH"))
        SmtpNoteMechanisms(capabilities, keyword + 4);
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

    if (!SocketStartTls(socket, server, &failure, reason, sizeof reason)) {
        SmtpRefusal("%s ('%s'): %s", SmtpTlsFailureText(failure), server, reason);
        return 0;
    }
    SmtpTraceSession(socket);
    return 1;
}

static int SmtpStartTls(Socket *socket, const SmtpCapabilities *capabilities, const char *server) {
    int code = 0;

    if (!capabilities->startTls) {
        SmtpRefusal("The server offers no STARTTLS: nothing is sent without TLS");
        return 0;
    }
    if (!SmtpCommand(socket, "STARTTLS\r\n", SmtpReadyForTls, &code)) {
        SmtpRefusal("STARTTLS failed (%d)", code);
        return 0;
    }
    return SmtpSubmitHandshake(socket, server);
}

/* Appends prefix, the base64 of length octets and "\r\n" to work. */
static void SmtpEncodeLine(char *work, int workSize, const char *prefix, const char *octets,
                           int length) {
    int used = snprintf(work, workSize, "%s", prefix);

    for (int at = 0; at < length; at += MimeBase64Group) {
        int count = length - at < MimeBase64Group ? length - at : MimeBase64Group;

        SetSourceContext(__FILE__, __LINE__);
        Assert(used + MimeBase64GroupDigits + 3 <= workSize, "Login too long (%d bytes)\n", length);
        MimeBase64Quantum(octets + at, count, work + used);
        used += MimeBase64GroupDigits;
    }
    snprintf(work + used, workSize - used, "\r\n");
}

/* One command that carries the login; shown names it in the traces. */
static int SmtpSecret(Socket *socket, char *work, int workSize, const char *shown,
                      const char *expected) {
    char reply[SmtpReplySize];
    int code = 0;
    int done = SmtpCommandShown(socket, work, shown, expected, &code, nullptr, reply);

    memset(work, 0, (size_t)workSize);
    if (!done)
        SmtpRefusal("AUTH refused (%d): %.*s", code, (int)strcspn(reply, "\r\n"), reply);
    return done;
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

static int SmtpLogin(Socket *socket, const SmtpSubmission *submission,
                     const SmtpCapabilities *capabilities, char *work, int workSize) {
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
    if (submission->tls == SmtpTlsStartTls) {
        if (!SmtpStartTls(socket, &capabilities, server))
            return 0;
        if (!SmtpExtendedHello(socket, &capabilities, work, workSize))
            return 0;
    }
    if (submission->user[0] == '\0')
        return 1;
    return SmtpLogin(socket, submission, &capabilities, work, workSize);
}

/* Minutes east of UTC of the local time, from the two broken-down forms of one moment. */
static int SmtpOffsetMinutes(const struct tm *local, const struct tm *utc) {
    int days = local->tm_yday - utc->tm_yday;

    if (local->tm_year != utc->tm_year)
        days = local->tm_year > utc->tm_year ? 1 : -1;
    return (days * SmtpHoursPerDay + local->tm_hour - utc->tm_hour) * SmtpMinutesPerHour +
           local->tm_min - utc->tm_min;
}

static int SmtpIsDomainCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '.';
}

/* The domain behind the last "@" of text, when it is a plain host name. */
static int SmtpDomainOf(const char *text, char *domain) {
    const char *at = strrchr(text, '@');
    int length = 0;

    if (at == nullptr)
        return 0;
    for (at++; SmtpIsDomainCharacter(at[length]) && length < SmtpDomainSize - 1; length++)
        domain[length] = at[length];
    domain[length] = '\0';
    return length > 0 && (at[length] == '\0' || at[length] == '>');
}

static int SmtpIsHostName(const char *text) {
    if (text[0] == '\0' || StrLength(text) >= SmtpDomainSize)
        return 0;
    for (; *text != '\0'; text++)
        if (!SmtpIsDomainCharacter(*text))
            return 0;
    return 1;
}

/* The FROM address's domain, else the server's name: the message id is unique on it. */
static void SmtpIdDomain(const FieldList *fields, const ConfigEntry *entry, const char *server,
                         char *domain) {
    char from[ConfigTextSize];

    ExpandMessageLine(fields, entry->from, from, sizeof from);
    if (SmtpDomainOf(from, domain))
        return;
    StrCopy(domain, SmtpIsHostName(server) ? server : SmtpNoDomain);
}

void SmtpSubmitHeaders(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                       const char *server) {
    char domain[SmtpDomainSize];
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    struct tm utc = *gmtime(&now);
    int offset = SmtpOffsetMinutes(&local, &utc);
    int east = offset >= 0 ? offset : -offset;

    SmtpDataPrint(data, "Date: %s, %d %s %04d %02d:%02d:%02d %c%02d%02d\r\n",
                  SmtpDayNames[local.tm_wday], local.tm_mday, SmtpMonthNames[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset >= 0 ? '+' : '-', east / SmtpMinutesPerHour, east % SmtpMinutesPerHour);
    /* The moment, this process and its clock: no two messages of one host share all three. */
    SmtpIdDomain(fields, entry, server, domain);
    SmtpDataPrint(data, "Message-ID: <%04d%02d%02d%02d%02d%02d.%d.%u@%s>\r\n", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  PlatformProcessId(), (unsigned)PlatformMilliseconds(), domain);
}
