/*
 * attachments - the files of a multipart form as parts of the message
 * (RFC 2045, 2046 and 2231), and the ATTACH key that lets an entry take them.
 *
 * Layer: below the message, which writes the parts through it, and the
 * request, which bounds the body by ATTACH; it calls the DATA writer, mime.h,
 * the configuration and the field list's files, and takes the multipart
 * reader's room for headers; nothing above them.
 *
 * AttachLimitKb() reads an entry's ATTACH. AttachReadBound() bounds the body
 * of a multipart request before any entry is chosen; AttachFits() then tells
 * whether the body and its files are within the chosen entry's bound; the
 * caller gives the request's length, as CONTENT_LENGTH announced it.
 *
 * The message (message.h) starts an AttachPlan once per message. When
 * AttachActive() says the message carries files, it becomes multipart/mixed:
 * AttachHeaders() goes into the header block, AttachTextPart() before the
 * text and AttachFiles() after it, each file in base64.
 *
 *	AttachPlanStart(&plan, fields, entry, charset, text, length);
 *	... AttachActive(&plan) ? AttachHeaders(data, &plan) : ...
 *	AttachTextPart(data, &plan); <the text>; AttachFiles(data, &plan);
 */
#ifndef FORMMAILER_ATTACHMENTS_H
#define FORMMAILER_ATTACHMENTS_H

#include "fields.h"
#include "multipart.h"
#include "smtp-data.h"
#include "config.h"

const int AttachKiloByte = 1024;
/* Room for the message's boundary, terminator included: "=_dovra_" and any int. */
const int AttachBoundarySize = 32;

/* The KB of the entry's ATTACH (ConfigAttachKb()); 0 takes no files. */
int AttachLimitKb(const ConfigEntry *entry);
/* The largest ATTACH of the set's entries, and the most bytes a multipart body may have for any. */
int AttachLargestKb(const ConfigSet *set);
int AttachReadBound(const ConfigSet *set);
/*
 * 1 when the request's body (requestLength bytes) and files keep within what
 * entry allows; always for a URL-encoded one.
 */
int AttachFits(const FieldList *fields, const ConfigEntry *entry, int requestLength);

struct AttachPlan {
    const FieldFiles *files; /* null: the message carries no file */
    const char *charset;     /* the text's charset, or null */
    char boundary[AttachBoundarySize];
};

/* text is the message's text (length bytes), so that the boundary chosen is none it holds. */
void AttachPlanStart(AttachPlan *plan, const FieldList *fields, const ConfigEntry *entry,
                     const char *charset, const char *text, int length);
int AttachActive(const AttachPlan *plan);
/* The lines that say a text is quoted-printable in charset, for a message or its text part. */
void AttachTextType(SmtpData *data, const char *charset);
void AttachHeaders(SmtpData *data, const AttachPlan *plan);
void AttachTextPart(SmtpData *data, const AttachPlan *plan);
void AttachFiles(SmtpData *data, const AttachPlan *plan);

#endif
