/*
 * email - the mail of one submission: the configured texts filled with the
 * submitted values, and the SMTP dialogue that hands the message over.
 *
 * ExpandMessageText() replaces each "&name;" of a text by the value of the
 * first field of that name (ASCII case ignored) and leaves everything else as
 * written. SendMail() sends one message to the entry's SERVER and returns 1
 * when the server accepted it; NetStartup() must have run before. The port
 * is 25 unless PORT gives another; TLS, USER and PASSWORD add encryption and
 * a login to the dialogue (smtp-submit.h).
 */
#ifndef FORMMAILER_EMAIL_H
#define FORMMAILER_EMAIL_H

#include "fields.h"
#include "socket.h"
#include "config.h"

/* Room for one line of a server's reply, terminator included. */
const int SmtpReplySize = 320;

/* The smallest output of an expansion: the room of size - 2 characters is then empty. */
const int ExpandOutputMin = 2;

/*
 * The longest wait for the server's greeting, in milliseconds: 5 minutes,
 * shorter than the sockets' own waits. A server whose accept queue ran over
 * may leave a connection that is complete on this side only, and that never
 * greets. The value lives in greeting-timeout.cpp alone, so that the test
 * copy of the program can link a shorter one in its place.
 */
extern const int SmtpGreetingTimeout;

/* A placeholder name has at most this many characters, and ends before a byte ExpandEndsName()
 * takes. */
const int ExpandNameMax = 79;
int ExpandEndsName(char character);

/* Writes at most size - 2 characters and a terminator; length receives their count. */
int ExpandMessageText(const FieldList *fields, const char *text, char *output, int size,
                      int *length);
/* The same, with every carriage return and line feed of the result dropped. */
int ExpandMessageLine(const FieldList *fields, const char *text, char *output, int size);
int SendMail(const FieldList *fields, const ConfigEntry *entry);
/*
 * Sends command (its "\r\n" included) and reads the whole reply; 1 when its
 * final line begins with expected. code receives the code of a refusal, or 0.
 */
int SmtpCommand(Socket *socket, const char *command, const char *expected, int *code);

/* What a server's EHLO reply offers, of what the program can use. */
struct SmtpCapabilities {
    int startTls;
    int authPlain;
    int authLogin;
};

/*
 * SmtpCommand() whose traces show shown in place of the command (a login
 * is never traced), whose reply's final line stays in reply (SmtpReplySize
 * bytes), and which notes each reply line's offer in capabilities, if given.
 */
int SmtpCommandShown(Socket *socket, const char *command, const char *shown, const char *expected,
                     int *code, SmtpCapabilities *capabilities, char *reply);
/* EHLO with the same name as HELO; 1 when the server answered 250, capabilities then filled. */
int SmtpExtendedHello(Socket *socket, SmtpCapabilities *capabilities, char *work, int workSize);

#endif
