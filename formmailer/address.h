/*
 * address - the addresses of FROM, TO and REPLYTO, shaped by the site
 * owner's template and filled in by the visitor.
 *
 * Layer: below the message (the address headers) and the dialogue (the
 * envelope's MAIL FROM and RCPT TO), which call it; it calls the expansion,
 * the field list, the configuration's sizes and key names, mime.h, the
 * refusals' record (smtp-cause.h), the address rules of the core (cgi.h)
 * and the core.
 *
 * The template decides the structure, before anything is filled in: the
 * commas that it writes itself part its addresses, and the "<...>" that it
 * writes itself holds a piece's address, with the display part before it.
 * What a visitor types only fills in: it can never add an address, make a
 * group, move the ends of an address or cut what the template writes. An
 * address whose template holds a placeholder must come out as one address
 * (local-part@domain), or the message is not sent; a display part that
 * holds more than words is written as a quoted-string, or as encoded words
 * with a charset.
 *
 *	AddressList list;
 *	if (!AddressListFill(&list, fields, entry->to, &AddressTo, charset))
 *	        ...not sent (the trace says why)
 *	for (int i = 0; i < list.recipientCount; i++)
 *	        AddressRecipient(&list, i, address, sizeof address);  (RCPT TO)
 *	AddressHeader(&list, line, sizeof line, "To", charset);  ("To: ...\r\n")
 *
 * AddressListParse() is the first half of AddressListFill(), the addresses
 * and names alone; AddressCount() counts the addresses of a TO as written.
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

/*
 * Each address and each display part is filled in within a room of its own,
 * as one configured text: at most ConfigTextSize - 2 characters. A value
 * that does not fit stops the message; nothing is cut.
 */
const int AddressSlotSize = ConfigTextSize;

/* Why a list cannot be used. */
enum AddressProblem {
    AddressFine,
    AddressTooMany,    /* TO names more than AddressRecipientsMax addresses */
    AddressNotOne,     /* FROM or REPLYTO names more than one address */
    AddressNoAddress,  /* a field's text makes an address no single address */
    AddressTooLong,    /* a value does not fit in the room of its address or name */
    AddressLineTooLong /* the header would be longer than a header may be */
};

/* One address of the template; the offsets point into the list's text. */
struct AddressItem {
    int angle;         /* the template wrote the address in "<...>" */
    int lead;          /* blanks of the template before the piece */
    int text;          /* angle: the display part filled in; else the piece, its blanks dropped */
    int displayFilled; /* angle: a field's text went into the display part */
    int ownerQuoted;   /* angle: the template wrote the display part as one quoted-string */
    int address;       /* the address as the envelope carries it */
    int addressLength;
};

struct AddressList {
    AddressItem items[AddressRecipientsMax];
    int recipientCount; /* the items: each names one recipient */
    int problem;        /* AddressProblem */
    int problemText;    /* AddressNoAddress: the address, as filled in */
    int problemLength;
    char text[2 * AddressRecipientsMax * AddressSlotSize];
};

/* How one header's template is read, and what becomes of it when it does not hold. */
struct AddressKind {
    ConfigKeyId key;    /* the configuration key, which the trace names */
    const char *header; /* the header's name */
    int several;        /* it may name several addresses */
    int mailbox;        /* it must be one mailbox, or it is left out untraced (Reply-To) */
};
extern const AddressKind AddressFrom;
extern const AddressKind AddressTo;
extern const AddressKind AddressReplyTo;

/*
 * The list from the template text, whose header can then be written. 1 when
 * it holds; else 0, and for FROM and TO one refusal (smtp-cause.h), traced,
 * says why the message is not sent.
 */
int AddressListFill(AddressList *list, const FieldList *fields, const char *text,
                    const AddressKind *kind, const char *charset);
/* The addresses and display parts from the template; several: TO. 0 when problem is set. */
int AddressListParse(AddressList *list, const FieldList *fields, const char *text, int several);
/* "Name: " and the list, its line end included, in output (at least MimeHeaderSize bytes);
 * charset: encoded words and folds, or null. 0, with problem set, when it would be too long. */
int AddressHeader(AddressList *list, char *output, int size, const char *name, const char *charset);
/* The address of recipient index, as MAIL FROM or RCPT TO carry it. */
void AddressRecipient(const AddressList *list, int index, char *output, int size);
/* 1 when the list is one address whose address part is one bare local-part@domain. */
int AddressListIsMailbox(const AddressList *list);
/* The addresses a TO text names as it is written, before anything is filled in. */
int AddressCount(const char *text);

#endif
