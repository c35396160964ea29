/*
 * smtp-data - the DATA section of one message on its way to the server: the
 * bytes its writer gives, a body made into SMTP lines, and the end-of-data
 * line. What the header block holds is the message's matter (message.h).
 *
 * Layer: below the message, which writes through it, and the dialogue,
 * which opens and closes it; it calls only mime.h and the core. It knows no
 * socket: the bytes leave through the SmtpWriter that the dialogue gives.
 *
 * An SmtpData gathers the bytes in one buffer of fixed size, which leaves
 * with one send each time it is full and once at the end, so that a usual
 * message is one send. An SmtpBody on top of it turns the body's text into
 * SMTP lines: every line end becomes "\r\n", a "." at the start of a line
 * is doubled, so that no text can end the message early, and a line longer
 * than SMTP takes is broken by a line end and one blank. Asked to, it
 * encodes the text as quoted-printable first (RFC 2045, section 6.7): the
 * text's line ends stay hard line breaks, and soft ones keep every encoded
 * line within 76 characters.
 *
 *	SmtpDataOpen(&data, &writer);
 *	SmtpDataPrint(&data, "From: %s\r\n", from); ...
 *	SmtpBodyStart(&body, &data, quoted);
 *	SmtpBodyWrite(&body, text, length); ...
 *	SmtpBodyFinish(&body);
 *	sent = SmtpDataClose(&data);
 *
 * SmtpDataClose() sends what is left, ends the data with "\r\n.\r\n" and
 * releases the buffer; it returns 1 when every byte went out. After a send
 * fails, nothing more is sent.
 */
#ifndef FORMMAILER_SMTP_DATA_H
#define FORMMAILER_SMTP_DATA_H

#include "tesk-core.h"

/*
 * Where the bytes go: send() gives length bytes to the connection and tells
 * in sent how many it took, and is 0 when it failed.
 */
struct SmtpWriter {
    int (*send)(void *context, const char *bytes, int length, int *sent);
    void *context;
};

/*
 * The DATA section leaves in sends of this size: 16 KiB hold the message of
 * a usual form, a few KB, whole, so that it leaves with one send.
 */
const int SmtpDataBufferSize = 16384;

struct SmtpData {
    SmtpWriter writer;
    char *buffer; /* SmtpDataBufferSize bytes of tracked memory */
    int used;
    int failed; /* a send failed: the rest is dropped */
    int total;  /* the bytes put so far: the size that a verbose trace shows */
};

/*
 * Room for one formatted header line: a configured text of at most 319
 * characters, and room to spare for the header's name, the numbers of a
 * Date line and the line end.
 */
const int SmtpDataLineSize = 1024;

/* SMTP takes text lines of at most this many octets before their "\r\n" (RFC 5321, 4.5.3.1.6). */
const int SmtpLineMax = 998;

struct SmtpBody {
    SmtpData *data;
    int quoted;             /* the text goes out as quoted-printable */
    int afterCr;            /* the last byte was a carriage return, sent as a line end */
    int lineStart;          /* the next byte starts a line of the text */
    char line[SmtpLineMax]; /* the current line as it goes on the wire, not yet sent */
    int lineLength;
    int inserted; /* octets at the line's start that the text does not hold: "." or " " */
    /* Quoted-printable: the characters of the encoded line, and the last octet, not yet written. */
    int column;
    int hasPending;
    char pending;
};

int SmtpDataOpen(SmtpData *data, const SmtpWriter *writer);
void SmtpDataPut(SmtpData *data, const char *bytes, int length);
/* Formats one header line; it must fit in SmtpDataLineSize bytes, or it is cut there. */
void SmtpDataPrint(SmtpData *data, const char *format, ...) TESK_PRINTF(2, 3);
int SmtpDataClose(SmtpData *data);

/* quoted: encode the text as quoted-printable, whose lines are short anyway. */
void SmtpBodyStart(SmtpBody *body, SmtpData *data, int quoted);
void SmtpBodyWrite(SmtpBody *body, const char *text, int length);
void SmtpBodyFinish(SmtpBody *body);

#endif
