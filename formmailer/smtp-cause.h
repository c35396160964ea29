/*
 * smtp-cause - why a delivery did not go out, in the words of the trace
 * line that the dialogue writes for it, kept for the archive.
 *
 * Layer: the lowest of the mail's modules; it calls only the core. The
 * dialogue, its commands, the submission and the token login (email.cpp,
 * smtp-command.cpp, smtp-submit.cpp, smtp-oauth.cpp, oauth-token.cpp)
 * report each refusal that ends the delivery or leaves a recipient out:
 *
 *	SmtpRefusal("MAIL FROM failed (%d)", code);   traced, with a line end
 *	SmtpRecipientRefusal(code, address);           "RCPT TO failed (550)"
 *	SmtpCauseNote("connection failed: %s", text);  not traced: the checker says it
 *
 * While no SmtpCause is armed, SmtpRefusal() and SmtpRecipientRefusal() are
 * the trace alone and SmtpCauseNote() nothing, so a request without an
 * archive writes what it always wrote. The archive arms one around the
 * delivery:
 *
 *	SmtpCause cause;
 *	SmtpCauseArm(&cause);
 *	sent = SendMail(fields, entry);
 *	SmtpCauseArm(nullptr);
 *
 * cause.last then holds the last refusal, which for a message not sent is
 * why; cause.refused every recipient that the server refused, "; " between
 * them, which a message sent to the others still has. A text is the trace
 * line without its line ends, cut to the room.
 */
#ifndef FORMMAILER_SMTP_CAUSE_H
#define FORMMAILER_SMTP_CAUSE_H

#include "tesk-core.h"

/*
 * Room for a cause, terminator included: a trace line quotes at most one
 * reply line (SmtpReplySize, 320 bytes) beside its own words; the refused
 * recipients of a long TO are cut at the room.
 */
const int SmtpCauseSize = 1024;

struct SmtpCause {
    char last[SmtpCauseSize];
    char refused[SmtpCauseSize];
};

/* From now on the refusals are kept in cause, emptied first; null keeps them nowhere. */
void SmtpCauseArm(SmtpCause *cause);
/* A refusal, traced as the format says with a line end, and kept as the last one. */
void SmtpRefusal(const char *format, ...) TESK_PRINTF(1, 2);
/* A recipient that the server refused: traced "RCPT TO failed (code)", kept with its address. */
void SmtpRecipientRefusal(int code, const char *address);
/* A refusal that the dialogue does not trace, kept as the last one. */
void SmtpCauseNote(const char *format, ...) TESK_PRINTF(1, 2);

#endif
