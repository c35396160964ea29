/*
 * email - the mail of one submission handed to the configured server: the
 * SMTP dialogue on one connection.
 *
 * Layer: the top of the delivery. The request and the checker's test send
 * call SendMail(); it calls the submission, the commands and replies, the
 * message, the envelope's addresses and the expansion below it (see
 * email.cpp).
 *
 * SendMail() sends one message to the entry's SERVER and returns 1 when the
 * server accepted it; NetStartup() must have run before. The port is PORT,
 * or without it 25, or the port that TLS asks for; TLS, USER and PASSWORD
 * add encryption and a login to the dialogue (smtp-submit.h).
 */
#ifndef FORMMAILER_EMAIL_H
#define FORMMAILER_EMAIL_H

#include "fields.h"
#include "config.h"

/*
 * The longest wait for the server's greeting, in milliseconds: 5 minutes,
 * RFC 5321's own time-out for it (section 4.5.3.2.1), shorter than the
 * sockets' waits. A server whose accept queue ran over may leave a
 * connection that is complete on this side only, and that never greets.
 * The value lives in greeting-timeout.cpp alone, so that the test copy of
 * the program can link a shorter one in its place.
 */
extern const int SmtpGreetingTimeout;

int SendMail(const FieldList *fields, const ConfigEntry *entry);

#endif
