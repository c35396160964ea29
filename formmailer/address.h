/*
 * address - the addresses of FROM, TO and REPLYTO, shaped by the site
 * owner's template and filled in by the visitor.
 *
 * Layer: below the message (the address headers) and the dialogue (the
 * envelope's MAIL FROM and RCPT TO); it calls the expansion, mime.h and
 * the address rules of the core.
 *
 * The template decides where an address is: the "<...>" that it writes
 * itself, found before anything is filled in. What stands before it is the
 * display part. Both are filled in apart, so that nothing a visitor types
 * can move the address, add one or make a group: a display part that holds
 * more than words is written as a quoted-string, or as encoded words with a
 * charset. A piece of the template without its own "<...>" is filled in as
 * a whole and used as it stands. TO may name several addresses, separated
 * by commas, in the template or in what it is filled with.
 *
 *	AddressList list;
 *	AddressListParse(&list, fields, entry->to, 1);
 *	for (int i = 0; i < list.recipientCount; i++)
 *	        AddressRecipient(&list, i, address, sizeof address);  (RCPT TO)
 *	AddressListNames(&list, fields, entry->to);
 *	AddressHeader(&list, line, sizeof line, "To", charset);
 *
 * AddressListIsMailbox() tells whether the list is one mailbox whose
 * address is a single bare address (local-part@domain), as a Reply-To must be.
 */
#ifndef FORMMAILER_ADDRESS_H
#define FORMMAILER_ADDRESS_H

#include "fields.h"
#include "config.h"

/*
 * A TO names at most this many addresses; with more, the message is not
 * sent. A form's mail goes to a few people, each address costs the dialogue
 * a round trip, and a longer list is more likely a visitor's text than the
 * owner's.
 */
const int AddressRecipientsMax = 32;

/* Room for all the filled-in texts of one header together, as for one configured text. */
const int AddressTextSize = ConfigTextSize;

/* One address as the template gives it; the numbers are offsets into the list's text. */
struct AddressItem {
    int angle;         /* the template wrote the address in "<...>" */
    int templateStart; /* where the piece begins in the template */
    int open;          /* angle: where "<" stands in the piece */
    int text;          /* angle: the display part filled in; else the whole piece filled in */
    int address;       /* angle: the address filled in, as one line */
    int bareStart;     /* angle: the bare address within it */
    int bareLength;
    int ownerQuoted; /* the template wrote the display part as one quoted-string */
    int lead;        /* blanks of the template before the display part */
};

struct AddressSpan {
    int start;
    int length;
};

struct AddressList {
    AddressItem items[AddressRecipientsMax];
    int count;
    AddressSpan recipients[AddressRecipientsMax];
    int recipientCount;
    int tooMany; /* the text names more than AddressRecipientsMax addresses */
    char text[AddressTextSize + 1];
    int used;
};

/* Fills the list's addresses from the template; several: commas separate addresses (TO). */
void AddressListParse(AddressList *list, const FieldList *fields, const char *text, int several);
/* Then the display parts, which a header needs and the envelope does not, from the same template.
 */
void AddressListNames(AddressList *list, const FieldList *fields, const char *text);
/* The bare address of recipient index, as MAIL FROM or RCPT TO carry it. */
void AddressRecipient(const AddressList *list, int index, char *output, int size);
/* 1 when the list is one address whose address part is one bare local-part@domain. */
int AddressListIsMailbox(const AddressList *list);
/* "Name: " and the list, its line end included; charset: encoded words and folds, or null.
 * AddressListNames() must have run. */
void AddressHeader(const AddressList *list, char *output, int size, const char *name,
                   const char *charset);
/* The addresses a TO text names as it is written, before anything is filled in. */
int AddressCount(const char *text);

#endif
