/*
 * message - the message of one submission as it goes out after DATA: the
 * header block, the text and the attached files.
 *
 * Layer: below the dialogue (email.cpp), which calls it; it calls the
 * address headers, the attachments, the DATA writer (smtp-data.h), mime.h,
 * the expansion and the configuration. It knows no socket: the dialogue
 * opens the SmtpData on the connection's writer and closes it after.
 *
 *	char *work = MemAlloc(MessageWorkSize(fields), ...);
 *	SmtpDataOpen(&data, &writer);
 *	MessageWrite(&data, fields, entry, &route, work, MessageWorkSize(fields));
 *	sent = SmtpDataClose(&data);
 *
 * The header block is, in this order: Date and Message-ID (when the route
 * asks for them), From and To (the route's lists, which the envelope judged,
 * written by address.h), Subject (when SUBJECT is set), Reply-To (when
 * REPLYTO gives one mailbox), the MIME lines (with a CHARSET or attached
 * files) and X-Mailer. The text is the expanded BODY, or without a BODY the
 * field list, made once in the work buffer; with attached files the parts go
 * around it (attachments.h).
 */
#ifndef FORMMAILER_MESSAGE_H
#define FORMMAILER_MESSAGE_H

#include "address.h"
#include "config.h"
#include "fields.h"
#include "smtp-data.h"

/* What the dialogue tells the message of where it goes. */
struct MessageRoute {
    const char *server; /* the expanded SERVER */
    /* A submission to a provider: the message carries its own Date and Message-ID. */
    int dated;
    /* FROM and TO as the envelope judged and named them: From and To name the same. */
    AddressList *from;
    AddressList *to;
};

/* The entry's CHARSET when it can be used, else null: the text then goes out as it stands. */
const char *MessageCharset(const ConfigEntry *entry);

/* The room of the work buffer that MessageWrite() needs for the text of a message of fields. */
int MessageWorkSize(const FieldList *fields);
/* The whole message after DATA, up to the end of data, which SmtpDataClose() adds. */
void MessageWrite(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                  const MessageRoute *route, char *work, int workSize);

#endif
