/*
 * mime - tokens and parameters, charset names, quoted-printable octets,
 * base64 and header lines with encoded words (see mime.h).
 *
 * Layer: on the core alone.
 *
 * A parameter is read once, as browsers write it, and judged on the way by
 * RFC 2045's grammar: the multipart reader takes what it reads, and a type
 * that goes into a message must be strict in every parameter.
 *
 * Header texts without bytes above 127 stay exactly as they are and are
 * only folded, before a blank. A text that needs encoding becomes a run of
 * encoded words (RFC 2047), one to a line, each holding whole UTF-8
 * characters: Q-encoded (section 4.2), or in base64 when that is shorter, as
 * for most scripts other than Latin. A text that holds "=?" is encoded too,
 * so that no reader takes a part of it for an encoded word. The address
 * headers are put together piece by piece by their own module through
 * MimeLineText(), MimeLineWords() and MimeLineWord().
 */
#include "mime.h"

#include <string.h>

#include "tesk-core.h"
#include "tesk-str.h"

static const char MimeHexDigits[] = "0123456789ABCDEF";
static const char MimeBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
/* Octets that end a token (RFC 2045, section 5.1), besides controls and blanks. */
static const char MimeTokenSpecials[] = "()<>@,;:\\\"/[]?=";
/* Octets that stand for themselves in a Q-encoded word anywhere in a header. */
static const char MimeWordPunctuation[] = "!*+-/";
/* "=?", "?Q?" or "?B?", and "?=" around the charset and the encoded text. */
static const int MimeWordFrame = 7;
/* An encoded word holds at most this many characters (RFC 2047, section 2). */
static const int MimeWordMax = 75;

int MimeIsTokenOctet(char octet) {
    unsigned char code = (unsigned char)octet;

    return code > ' ' && code < 127 && strchr(MimeTokenSpecials, code) == nullptr;
}

/* The end of the token that starts at at: the first octet from at on that no token holds. */
static const char *MimeTokenEnd(const char *at, const char *end) {
    while (at < end && MimeIsTokenOctet(*at))
        at++;
    return at;
}

static const char *MimeSkipBlanks(const char *at, const char *end) {
    while (at < end && StrIsBlankOrTab(*at))
        at++;
    return at;
}

/* Nothing but blanks and tabs from at up to the next ";" or the end. */
static int MimeOnlyBlanksToNext(const char *at, const char *end) {
    at = MimeSkipBlanks(at, end);
    return at == end || *at == ';';
}

static int MimeIsToken(MimeSpan span) {
    return span.length > 0 && MimeTokenEnd(span.at, span.at + span.length) == span.at + span.length;
}

/* A quoted string's content as RFC 2045 takes it here: no quote, backslash or control. */
static int MimeIsQuotedContent(const char *at, const char *end) {
    for (; at < end; at++) {
        unsigned char code = (unsigned char)*at;

        if (code < ' ' || code >= 127 || code == '\\')
            return 0;
    }
    return 1;
}

MimeSpan MimeTrimmed(const char *at, const char *end) {
    while (at < end && StrIsBlankOrTab(*at))
        at++;
    while (end > at && StrIsBlankOrTab(end[-1]))
        end--;
    return {at, (int)(end - at)};
}

MimeSpan MimeLeadingValue(const char *at, const char *end) {
    const char *stop = at;

    while (stop < end && *stop != ';')
        stop++;
    return MimeTrimmed(at, stop);
}

/*
 * The value behind the "=" that ends before at; returns where the parameter
 * ends. It stays strict when the value starts right at at, a token or a
 * quoted string, and only blanks follow it.
 */
static const char *MimeParameterValue(const char *at, const char *end, MimeParameter *parameter) {
    const char *start = MimeSkipBlanks(at, end);

    if (start < end && *start == '"') {
        const char *close = (const char *)memchr(start + 1, '"', (size_t)(end - start - 1));
        const char *stop = close ? close : end;
        const char *after = close ? close + 1 : end;

        parameter->value = {start + 1, (int)(stop - start - 1)};
        parameter->strict &= start == at && close != nullptr &&
                             MimeIsQuotedContent(start + 1, stop) &&
                             MimeOnlyBlanksToNext(after, end);
        return after;
    }
    const char *stop = start;
    while (stop < end && *stop != ';')
        stop++;
    parameter->value = MimeTrimmed(start, stop);
    parameter->strict &= start == at && MimeIsToken(parameter->value);
    return stop;
}

int MimeNextParameter(const char **cursor, const char *end, MimeParameter *parameter) {
    const char *at = *cursor;

    CheckArgument(parameter);
    while (at < end && *at != ';')
        at++;
    if (at >= end)
        return 0;
    const char *nameStart = ++at;
    while (at < end && *at != '=' && *at != ';')
        at++;
    int equals = at < end && *at == '=';
    parameter->name = MimeTrimmed(nameStart, at);
    parameter->value = {at, 0};
    /* "=" right behind the name: nothing but the token before it after the blanks. */
    parameter->strict =
        equals && MimeIsToken(parameter->name) && parameter->name.at + parameter->name.length == at;
    if (equals)
        at = MimeParameterValue(at + 1, end, parameter);
    *cursor = at;
    return 1;
}

/* A type may be absent: null, with a length of 0. */
int MimeIsContentType(const char *type, int length) {
    const char *end = type + length;
    const char *slash = MimeTokenEnd(type, end);
    const char *subtypeEnd;
    MimeParameter parameter;

    if (slash == type || slash >= end || *slash != '/')
        return 0;
    subtypeEnd = MimeTokenEnd(slash + 1, end);
    if (subtypeEnd == slash + 1 || !MimeOnlyBlanksToNext(subtypeEnd, end))
        return 0;
    while (MimeNextParameter(&type, end, &parameter))
        if (!parameter.strict)
            return 0;
    return 1;
}

int MimeIsCharset(const char *name) {
    int length = 0;

    CheckArgument(name);
    for (; name[length] != '\0'; length++)
        if (!MimeIsTokenOctet(name[length]))
            return 0;
    return length > 0 && length <= MimeCharsetMax;
}

void MimeHexPair(char octet, char *digits) {
    unsigned char code = (unsigned char)octet;

    digits[0] = MimeHexDigits[code >> 4];
    digits[1] = MimeHexDigits[code & 15];
}

MimeSpan MimeExtendedOctets(MimeSpan value) {
    const char *end = value.at + value.length;
    const char *first = (const char *)memchr(value.at, '\'', (size_t)value.length);
    const char *second =
        first ? (const char *)memchr(first + 1, '\'', (size_t)(end - first - 1)) : nullptr;

    if (second == nullptr)
        return value;
    return {second + 1, (int)(end - second - 1)};
}

char MimePercentOctet(const char **at, const char *end) {
    const char *next = *at;
    int high = next[0] == '%' && end - next >= 3 ? StrHexDigitValue(next[1]) : -1;
    int low = high >= 0 ? StrHexDigitValue(next[2]) : -1;

    if (low < 0) {
        *at = next + 1;
        return next[0];
    }
    *at = next + 3;
    return (char)(high * 16 + low);
}

static int MimeHex(char octet, char *form) {
    form[0] = '=';
    MimeHexPair(octet, form + 1);
    return MimeQuotedOctetMax;
}

int MimeQuotedOctet(char octet, int atLineEnd, char *form) {
    unsigned char code = (unsigned char)octet;
    int blank = StrIsBlankOrTab(octet);

    if ((code >= 33 && code <= 126 && octet != '=') || (blank && !atLineEnd)) {
        form[0] = octet;
        return 1;
    }
    return MimeHex(octet, form);
}

static void MimeAppend(MimeLine *line, const char *text, int length) {
    if (line->length + length >= line->size) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Header line too long (%d bytes)\n", line->length + length);
    }
    memcpy(line->output + line->length, text, (size_t)length);
    line->length += length;
    line->output[line->length] = '\0';
}

/* Text within the current folded line. */
static void MimePut(MimeLine *line, const char *text, int length) {
    MimeAppend(line, text, length);
    line->column += length;
    if (line->fold && line->column > MimeHeaderLineMax)
        line->overlong = 1;
}

static void MimeFold(MimeLine *line) {
    MimeAppend(line, "\r\n", 2);
    line->column = 0;
}

void MimeLineStart(MimeLine *line, char *output, int size, const char *name, int fold) {
    CheckArgument(line);
    CheckArgument(output);
    CheckArgument(name);
    line->output = output;
    line->size = size;
    line->length = 0;
    line->column = 0;
    line->overlong = 0;
    line->fold = fold;
    MimePut(line, name, StrLength(name));
    MimePut(line, ": ", 2);
}

int MimeNeedsEncoding(const char *text, int length) {
    for (int i = 0; i < length; i++)
        if ((unsigned char)text[i] > 127 ||
            (text[i] == '=' && i + 1 < length && text[i + 1] == '?'))
            return 1;
    return 0;
}

/*
 * The text as it stands, folded before the last blank that keeps the line
 * short, or else before the first blank behind it: a word longer than a
 * line stays whole. Only a blank that a non-blank follows is a fold, so that
 * no folded line is blank.
 */
static void MimeFoldedText(MimeLine *line, const char *text, int length) {
    int start = 0;

    while (line->fold && line->column + (length - start) > MimeHeaderLineMax) {
        int fold = -1;

        for (int i = start + 1; i + 1 < length; i++) {
            if (!StrIsBlankOrTab(text[i]) || StrIsBlankOrTab(text[i + 1]))
                continue;
            if (fold >= 0 && line->column + (i - start) > MimeHeaderLineMax)
                break;
            fold = i;
        }
        if (fold < 0)
            break;
        MimePut(line, text + start, fold - start);
        MimeFold(line);
        start = fold;
    }
    MimePut(line, text + start, length - start);
}

static int MimeIsWordLiteral(char octet) {
    unsigned char code = (unsigned char)octet;

    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z') || (code != 0 && strchr(MimeWordPunctuation, code));
}

/* The Q form of octet in form; returns its length. */
static int MimeWordOctet(char octet, char *form) {
    if (octet == ' ') {
        form[0] = '_';
        return 1;
    }
    if (MimeIsWordLiteral(octet)) {
        form[0] = octet;
        return 1;
    }
    return MimeHex(octet, form);
}

/* A lead byte and its continuation bytes, which no encoded word may part. */
static int MimeCharacterLength(const char *text, int length) {
    int count = 1;

    while (count < length && count <= MimeUtf8ContinuationMax &&
           MimeIsUtf8Continuation(text[count]))
        count++;
    return count;
}

/* The characters that count octets of text take in an encoded word. */
static int MimeEncodedLength(const char *text, int count, int base64) {
    char form[MimeQuotedOctetMax];
    int length = 0;

    if (base64)
        return (count + MimeBase64Group - 1) / MimeBase64Group * MimeBase64GroupDigits;
    for (int i = 0; i < count; i++)
        length += MimeWordOctet(text[i], form);
    return length;
}

void MimeBase64Quantum(const char *octets, int count, char *digits) {
    unsigned char group[MimeBase64Group] = {0, 0, 0};

    memcpy(group, octets, (size_t)count);
    digits[0] = MimeBase64Digits[group[0] >> 2];
    digits[1] = MimeBase64Digits[((group[0] & 3) << 4) | (group[1] >> 4)];
    digits[2] = count > 1 ? MimeBase64Digits[((group[1] & 15) << 2) | (group[2] >> 6)] : '=';
    digits[3] = count > 2 ? MimeBase64Digits[group[2] & 63] : '=';
}

static void MimePutBase64(MimeLine *line, const char *text, int count) {
    for (int at = 0; at < count; at += MimeBase64Group) {
        int octets = count - at < MimeBase64Group ? count - at : MimeBase64Group;
        char digits[MimeBase64GroupDigits];

        MimeBase64Quantum(text + at, octets, digits);
        MimePut(line, digits, MimeBase64GroupDigits);
    }
}

static void MimePutEncoded(MimeLine *line, const char *text, int count, int base64) {
    char form[MimeQuotedOctetMax];

    if (base64) {
        MimePutBase64(line, text, count);
        return;
    }
    for (int i = 0; i < count; i++)
        MimePut(line, form, MimeWordOctet(text[i], form));
}

/* The octets from text that the next word takes: whole characters that fit in room. */
static int MimeWordOctets(const char *text, int length, int room, int base64) {
    int count = MimeCharacterLength(text, length);

    while (count < length) {
        int next = MimeCharacterLength(text + count, length - count);

        if (MimeEncodedLength(text, count + next, base64) > room)
            break;
        count += next;
    }
    return count;
}

/* Encoded words, each filling the rest of its line, the next one on a folded line of its own. */
static void MimeEncodedWords(MimeLine *line, const char *text, int length, const char *charset) {
    int frame = MimeWordFrame + StrLength(charset);
    int base64 = MimeEncodedLength(text, length, 1) < MimeEncodedLength(text, length, 0);
    int at = 0;

    while (at < length) {
        int lineRoom = MimeHeaderLineMax - line->column;
        int room = (lineRoom < MimeWordMax ? lineRoom : MimeWordMax) - frame;
        int count = MimeWordOctets(text + at, length - at, room, base64);

        MimePut(line, "=?", 2);
        MimePut(line, charset, StrLength(charset));
        MimePut(line, base64 ? "?B?" : "?Q?", 3);
        MimePutEncoded(line, text + at, count, base64);
        MimePut(line, "?=", 2);
        at += count;
        if (at < length) {
            MimeFold(line);
            MimePut(line, " ", 1);
        }
    }
}

void MimeLineText(MimeLine *line, const char *text, int length) {
    MimeFoldedText(line, text, length);
}

/* Room a word needs beside its frame for one encoded character: four octets, each "=XX". */
static const int MimeWordRoomMin = 12;

void MimeLineWords(MimeLine *line, const char *text, int length, const char *charset, int blank) {
    CheckArgument(charset);
    if (blank) {
        if (line->column + 1 + MimeWordFrame + StrLength(charset) + MimeWordRoomMin >
            MimeHeaderLineMax)
            MimeFold(line);
        MimePut(line, " ", 1);
    }
    MimeEncodedWords(line, text, length, charset);
}

void MimeLineWord(MimeLine *line, const char *word, int length) {
    if (line->fold && line->column + 1 + length > MimeHeaderLineMax)
        MimeFold(line);
    MimePut(line, " ", 1);
    MimePut(line, word, length);
}

void MimeLineEnd(MimeLine *line) {
    MimeAppend(line, "\r\n", 2);
}

/*
 * The text folded, or encoded when encode is set and the text needs it or
 * holds a word too long for a line: encoded words can always be cut short.
 */
static void MimeHeaderLine(char *output, int size, const char *name, const char *text,
                           const char *charset, int encode) {
    MimeLine line;
    int length;

    CheckArgument(text);
    CheckArgument(charset);
    length = StrLength(text);
    MimeLineStart(&line, output, size, name, 1);
    if (!encode || !MimeNeedsEncoding(text, length)) {
        int start = line.length;

        MimeFoldedText(&line, text, length);
        if (!encode || !line.overlong) {
            MimeLineEnd(&line);
            return;
        }
        line.length = start;
        line.column = start;
    }
    MimeEncodedWords(&line, text, length, charset);
    MimeLineEnd(&line);
}

int MimeHeaderText(char *output, int size, const char *name, const char *text,
                   const char *charset) {
    MimeHeaderLine(output, size, name, text, charset, 1);
    return 1;
}
