/*
 * smtp-command - one exchange of the SMTP dialogue: a command sent, the
 * server's reply read up to its final line and judged by its code, the
 * dialogue's trace, and what the server's EHLO reply offers.
 *
 * Layer: below the dialogue (email.cpp) and the submission's part of it
 * (smtp-submit.cpp), which both call it; it calls only the socket layer,
 * the core and the refusals' cause (smtp-cause.h), which stands below it.
 *
 *	int code = 0;
 *	if (!SmtpCommand(socket, "DATA\r\n", SmtpStartInput, &code))
 *	        ... code is the refusal's code, or 0 when no reply came ...
 *
 * SmtpStep() is the same with the refusal traced as "<step> failed (<code>)".
 * A reply may come in several lines and several pieces: it is read up to the
 * line whose code a blank follows (or nothing: "250\r\n"), and that line
 * decides. Every reply must come within one receive time-out of the socket
 * and SmtpReplyMax bytes, so that no server can hold the request by talking
 * on. With DebugVerbose the dialogue itself is traced, for a person watching
 * a test delivery: "> " and each line said, "< " and each line heard.
 *
 * The texts that carry a login are never traced, and a reply that repeats
 * one must not bring it in either: the login adds each such text with
 * SmtpHideInReplies(), and from then on every reply line, as traced and as
 * kept, shows "(hidden)" where it held a piece of one. SmtpForgetHidden()
 * ends that with the dialogue.
 */
#ifndef FORMMAILER_SMTP_COMMAND_H
#define FORMMAILER_SMTP_COMMAND_H

#include "socket.h"

/*
 * Room for one line of a server's reply, terminator included. Only its code
 * decides, and its text shows in a trace: 320 bytes, the room of the
 * program's other texts, hold the start of any line, and the rest of a
 * longer one is read away.
 */
const int SmtpReplySize = 320;

/* The replies the dialogue waits for: a code and its blank. */
const char SmtpReady[] = "220 "; /* the greeting, and the answer to STARTTLS */
const char SmtpOk[] = "250 ";
const char SmtpStartInput[] = "354 ";
const char SmtpClosing[] = "221 ";
const char SmtpAuthenticated[] = "235 ";
const char SmtpContinue[] = "334 "; /* AUTH LOGIN asks for the next part */

/* What a server's EHLO reply offers, of what the program can use. */
struct SmtpCapabilities {
    int startTls;
    int authPlain;
    int authLogin;
    int authXoauth2;
    int authOauthBearer;
};

/* Notes the offer of one line of an EHLO reply ("250-STARTTLS", "250 AUTH PLAIN LOGIN"). */
void SmtpNoteCapability(SmtpCapabilities *capabilities, const char *line);

/* With DebugVerbose: mark, a blank and the line without its line end. */
void SmtpTraceLine(const char *mark, const char *line);

/*
 * Reads a reply that must come before deadline, and is 1 when its final
 * line begins with expected, to the letter (the greeting, the verdict on a
 * message). The final line, or the last text seen, stays in reply
 * (SmtpReplySize bytes).
 */
int SmtpAwaitReply(Socket *socket, int deadline, const char *expected, char *reply);

/*
 * Sends command (its "\r\n" included) and reads the whole reply; 1 when its
 * final line begins with expected, ASCII case ignored. code receives the
 * code of a refusal, or 0.
 */
int SmtpCommand(Socket *socket, const char *command, const char *expected, int *code);
/*
 * SmtpCommand() whose traces show shown in place of the command (a login
 * is never traced), whose reply's final line stays in reply (SmtpReplySize
 * bytes), and which notes each reply line's offer in capabilities, if given.
 */
int SmtpCommandShown(Socket *socket, const char *command, const char *shown, const char *expected,
                     int *code, SmtpCapabilities *capabilities, char *reply);
/* SmtpCommand(), a refusal traced as "<step> failed (<code>)". */
int SmtpStep(Socket *socket, const char *command, const char *expected, const char *step);

/* A text that replies must not show from now on (length octets, copied). */
void SmtpHideInReplies(const char *text, int length);
/* Forgets the hidden texts, each cleared; the dialogue has ended. */
void SmtpForgetHidden(void);

/* HELO: servers refuse MAIL before one; one that refuses the HELO itself still gets the MAIL. */
void SmtpHello(Socket *socket, char *work, int workSize);
/* EHLO with the same name as HELO; 1 when the server answered 250, capabilities then filled. */
int SmtpExtendedHello(Socket *socket, SmtpCapabilities *capabilities, char *work, int workSize);

#endif
