/*
 * mime - the pieces of MIME (RFC 2045 and 2047) that a message needs to
 * carry text in a character set of its own: the check of a charset name,
 * the quoted-printable form of body octets, and header lines whose
 * non-ASCII texts are written as encoded words.
 *
 * MimeIsCharset() tells whether a configured CHARSET can be used. The body
 * writer asks MimeQuotedOctet() for the form of each octet and keeps the
 * lines short itself. MimeHeaderText() writes one whole header line,
 * folded below MimeHeaderLineMax characters where the text allows it and
 * ended by "\r\n", into a buffer of MimeHeaderSize bytes. A header made of
 * pieces of several kinds is written through a MimeLine:
 *
 *	MimeLineStart(&line, output, sizeof output, "To", fold);
 *	MimeLineText(&line, text, length); ...	(folded at its blanks)
 *	MimeLineWords(&line, name, length, charset, blank);	(encoded words)
 *	MimeLineWord(&line, "<box@host>", length);	(a blank and a word kept whole)
 *	MimeLineEnd(&line);
 *
 * Without fold, nothing is folded: the line stays as long as its pieces.
 */
#ifndef FORMMAILER_MIME_H
#define FORMMAILER_MIME_H

/* A UTF-8 character is a lead byte and at most this many continuation bytes. */
const int MimeUtf8ContinuationMax = 3;

inline int MimeIsUtf8Continuation(char octet) {
    return ((unsigned char)octet & 0xC0) == 0x80;
}

/* The longest charset name that is registered; encoded words need room beside it. */
const int MimeCharsetMax = 40;

/* No quoted-printable line holds more characters, its soft line break included. */
const int MimeQuotedLineMax = 76;
/* An octet is written as itself or as "=" and two hexadecimal digits. */
const int MimeQuotedOctetMax = 3;

/* Header lines are folded to at most this many characters before their "\r\n". */
const int MimeHeaderLineMax = 77;
/* Room for one header line with all its folds, for a value of at most 319 characters. */
const int MimeHeaderSize = 8192;

/* Base64 writes each group of three octets as four characters. */
const int MimeBase64Group = 3;
const int MimeBase64GroupDigits = 4;
/* The four base64 digits of count (1 to MimeBase64Group) octets, "=" filling a short group. */
void MimeBase64Quantum(const char *octets, int count, char *digits);

/* 1 when name is an RFC 2045 token of at most MimeCharsetMax characters. */
int MimeIsCharset(const char *name);
/*
 * The quoted-printable form of octet in form (MimeQuotedOctetMax bytes, not
 * terminated); returns its length. A blank is given as itself, which is
 * right anywhere but at the end of a line; atLineEnd asks for the form there.
 */
int MimeQuotedOctet(char octet, int atLineEnd, char *form);
/* "Name: text", the text as encoded words when it holds bytes above 127 or "=?". */
int MimeHeaderText(char *output, int size, const char *name, const char *text, const char *charset);
/* 1 when the text holds a byte above 127 or "=?": a header with a charset encodes it. */
int MimeNeedsEncoding(const char *text, int length);

/* One header line being written, with the column of its current folded line. */
struct MimeLine {
    char *output;
    int size;
    int length;
    int column;
    int overlong; /* a line grew past MimeHeaderLineMax */
    int fold;     /* lines are folded to MimeHeaderLineMax */
};

void MimeLineStart(MimeLine *line, char *output, int size, const char *name, int fold);
void MimeLineText(MimeLine *line, const char *text, int length);
/* The text as encoded words; blank: a blank goes before them, or a fold when they have no room. */
void MimeLineWords(MimeLine *line, const char *text, int length, const char *charset, int blank);
/* A blank and the word, which no fold parts: on a folded line of its own when it does not fit. */
void MimeLineWord(MimeLine *line, const char *word, int length);
void MimeLineEnd(MimeLine *line);

#endif
