/*
 * mime - the pieces of MIME (RFC 2045 and 2047) that the program reads and
 * writes: the grammar of tokens and parameters, the check of a charset
 * name, the quoted-printable form of body octets, base64, and header lines
 * whose non-ASCII texts are written as encoded words.
 *
 * Layer: the form mailer's lowest, on the core alone. The multipart reader,
 * the key table (CHARSET), the attachments, the message and its address
 * headers, the DATA writer, the login and the checker call it; it calls
 * nothing of the form mailer.
 *
 * A header value such as a Content-Type is read with MimeLeadingValue() and
 * MimeNextParameter():
 *
 *	MimeSpan type = MimeLeadingValue(value, end);
 *	MimeParameter parameter;
 *	while (MimeNextParameter(&value, end, &parameter))
 *	        ... parameter.name, parameter.value ...
 *
 * which take the parameters as browsers write them; MimeIsContentType() is
 * the strict reading of the same grammar, for a type that goes into a
 * message. MimeIsCharset() tells whether a configured CHARSET can be used. The body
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

/* A run of a text, not terminated. */
struct MimeSpan {
    const char *at;
    int length;
};

/* One "; name=value" of a header value. */
struct MimeParameter {
    MimeSpan name;  /* blanks and tabs around it cut */
    MimeSpan value; /* a quoted value without its quotes; else blanks and tabs around it cut */
    /*
     * As RFC 2045 writes it: the name a token, "=" right behind it, the value
     * right behind that, a token or a quoted string without a backslash or a
     * control, and nothing but blanks and tabs up to the next ";".
     */
    int strict;
};

/* An octet that a token may hold (RFC 2045, section 5.1): no control, blank or special. */
int MimeIsTokenOctet(char octet);
/* The text from at to end with the blanks and tabs at both ends cut. */
MimeSpan MimeTrimmed(const char *at, const char *end);
/* The value before any parameter: a type or a disposition, trimmed. */
MimeSpan MimeLeadingValue(const char *at, const char *end);
/*
 * The next parameter from *cursor on, which moves past it; 0 when none is
 * left. A quoted value runs to the next quote, a backslash escaping nothing,
 * as browsers write file names; without a closing quote, to the end.
 */
int MimeNextParameter(const char **cursor, const char *end, MimeParameter *parameter);
/* "type/subtype", then any "; name=value" with a token or a quoted string as the value. */
int MimeIsContentType(const char *type, int length);
/* The two upper-case hexadecimal digits of octet, not terminated. */
void MimeHexPair(char octet, char *digits);
/*
 * The octets of an RFC 2231 value (RFC 8187's ext-value, as filename*
 * writes it): what follows the second "'", behind the charset and the
 * language; the whole value when it has no two.
 */
MimeSpan MimeExtendedOctets(MimeSpan value);
/*
 * The octet at *at of such octets, "%" and two hexadecimal digits decoded;
 * moves *at past it. A "%" without two digits behind it stands for itself.
 */
char MimePercentOctet(const char **at, const char *end);

/* A UTF-8 character is a lead byte and at most this many continuation bytes. */
const int MimeUtf8ContinuationMax = 3;

inline int MimeIsUtf8Continuation(char octet) {
    return ((unsigned char)octet & 0xC0) == 0x80;
}

/*
 * The longest charset name that can be registered (RFC 2978, section 2.3);
 * encoded words need room beside it.
 */
const int MimeCharsetMax = 40;

/* No quoted-printable line holds more characters, its soft line break included (RFC 2045, 6.7). */
const int MimeQuotedLineMax = 76;
/* An octet is written as itself or as "=" and two hexadecimal digits. */
const int MimeQuotedOctetMax = 3;

/*
 * Header lines are folded to at most this many characters before their
 * "\r\n", within the 78 that RFC 5322 (section 2.1.1) asks for.
 */
const int MimeHeaderLineMax = 77;
/*
 * Room for one header line with all its folds, for a value of at most 319
 * characters: written as encoded words, each octet as "=XX", each word in a
 * frame of up to 47 characters and a fold, it takes about 3 KB, and its
 * addresses a few hundred bytes more.
 */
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
