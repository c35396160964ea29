/*
 * smtp-oauth - AUTH with a bearer token (see smtp-oauth.h).
 *
 * The token, the SASL message and the AUTH line live in tracked memory of
 * their own sizes, since a token may be thousands of characters long, and
 * each is cleared before it is released.
 */
#include "smtp-oauth.h"

#include <stdio.h>
#include <string.h>

#include "mime.h"
#include "smtp-cause.h"
#include "smtp-command.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* The SASL message's fixed fields around the user, host, port and token. */
const int SmtpOAuthMessageRoom = 64;
/* "," and "=" in the user grow to three characters each in OAUTHBEARER's GS2 header. */
const int SmtpOAuthNameGrowth = 3;

enum SmtpOAuthVerdict { SmtpOAuthTaken, SmtpOAuthRefused, SmtpOAuthLost };

static const char *SmtpOAuthName(SaslMechanism mechanism) {
    return mechanism == SaslOauthBearerMechanism ? "OAUTHBEARER" : "XOAUTH2";
}

/*
 * "AUTH NAME " and the base64 of the message, with its line end, into fresh
 * tracked memory; no reply may show the base64.
 */
static char *SmtpOAuthLine(SaslMechanism mechanism, const char *message, int length, int *size) {
    int start = snprintf(nullptr, 0, "AUTH %s ", SmtpOAuthName(mechanism));
    int used = start;
    char *line;

    *size = used + (length + MimeBase64Group - 1) / MimeBase64Group * MimeBase64GroupDigits + 3;
    line = (char *)MemAlloc(*size, __FILE__, __LINE__);
    snprintf(line, (size_t)*size, "AUTH %s ", SmtpOAuthName(mechanism));
    for (int at = 0; at < length; at += MimeBase64Group) {
        int count = length - at < MimeBase64Group ? length - at : MimeBase64Group;
        MimeBase64Quantum(message + at, count, line + used);
        used += MimeBase64GroupDigits;
    }
    SmtpHideInReplies(line + start, used - start);
    memcpy(line + used, "\r\n", 3);
    return line;
}

/* The server's answer to the error challenge: the reason came with it, the verdict follows. */
static SmtpOAuthVerdict SmtpOAuthChallenge(Socket *socket, SaslMechanism mechanism,
                                           const char *reply) {
    char status[SmtpReplySize];
    char answer[SmtpReplySize];
    char verdict[SmtpReplySize];
    int code = 0;

    if (SaslErrorStatus(reply + 4, status, sizeof status))
        DebugPrint("The server refused the token (status %s)\n", status);
    else
        DebugPrint("The server refused the token\n");
    snprintf(answer, sizeof answer, "%s\r\n", SaslErrorAnswer(mechanism));
    SmtpCommandShown(socket, answer, answer, SmtpAuthenticated, &code, nullptr, verdict);
    SmtpRefusal("AUTH refused (%d): %.*s", code, (int)strcspn(verdict, "\r\n"), verdict);
    return code != 0 ? SmtpOAuthRefused : SmtpOAuthLost;
}

static SmtpOAuthVerdict SmtpOAuthSend(Socket *socket, const OAuthLogin *login,
                                      SaslMechanism mechanism, const char *server, int port,
                                      const char *token) {
    int size = StrLength(login->user) * SmtpOAuthNameGrowth + StrLength(server) + StrLength(token) +
               SmtpOAuthMessageRoom;
    char *message = (char *)MemAlloc(size, __FILE__, __LINE__);
    char reply[SmtpReplySize], shown[SmtpReplySize];
    int length = 0, lineSize = 0, code = 0, made;

    made = mechanism == SaslOauthBearerMechanism
               ? SaslOauthBearer(login->user, server, port, token, message, size, &length)
               : SaslXoauth2(login->user, token, message, size, &length);
    char *line = SmtpOAuthLine(mechanism, message, length, &lineSize);
    memset(message, 0, (size_t)size);
    MemFree(&message, size, __FILE__, __LINE__);
    int taken = 0;
    if (made) {
        snprintf(shown, sizeof shown, "AUTH %s (hidden)", SmtpOAuthName(mechanism));
        taken = SmtpCommandShown(socket, line, shown, SmtpAuthenticated, &code, nullptr, reply);
    } else {
        SmtpRefusal("USER or the token cannot go into AUTH %s: nothing is sent",
                    SmtpOAuthName(mechanism));
    }
    memset(line, 0, (size_t)lineSize);
    MemFree(&line, lineSize, __FILE__, __LINE__);
    if (!made)
        return SmtpOAuthLost;
    if (taken)
        return SmtpOAuthTaken;
    if (code == 334)
        return SmtpOAuthChallenge(socket, mechanism, reply);
    SmtpRefusal("AUTH refused (%d): %.*s", code, (int)strcspn(reply, "\r\n"), reply);
    return code != 0 ? SmtpOAuthRefused : SmtpOAuthLost;
}

int SmtpOAuthLogin(Socket *socket, const OAuthLogin *login, SaslMechanism mechanism,
                   const char *server, int port) {
    char directory[OAuthPathSize];
    char *token = (char *)MemAlloc(OAuthTokenSize, __FILE__, __LINE__);
    char *fresh = (char *)MemAlloc(OAuthTokenSize, __FILE__, __LINE__);
    SmtpOAuthVerdict verdict = SmtpOAuthLost;

    CheckArgument(socket);
    CheckArgument(login);
    CheckArgument(server);
    if (!OAuthDataDirectory(directory, sizeof directory))
        SmtpRefusal("OAuth: the program's directory is unknown or too long");
    else if (OAuthTokenGet(login, directory, nullptr, token, OAuthTokenSize))
        verdict = SmtpOAuthSend(socket, login, mechanism, server, port, token);
    /* A stored token may have been revoked before it ran out: one new one is tried. */
    if (verdict == SmtpOAuthRefused) {
        DebugPrint("OAuth: asking for a new token and trying AUTH once more\n");
        if (OAuthTokenGet(login, directory, token, fresh, OAuthTokenSize))
            verdict = SmtpOAuthSend(socket, login, mechanism, server, port, fresh);
    }
    memset(token, 0, OAuthTokenSize);
    memset(fresh, 0, OAuthTokenSize);
    MemFree(&token, OAuthTokenSize, __FILE__, __LINE__);
    MemFree(&fresh, OAuthTokenSize, __FILE__, __LINE__);
    return verdict == SmtpOAuthTaken;
}
