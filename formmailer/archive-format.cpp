/*
 * archive-format - the archive's lines, written and read (see
 * archive-format.h).
 *
 * The writer escapes what JSON must have escaped, and DEL, so that a line
 * holds no control byte and never more than one line. The reader takes
 * what RFC 8259 allows around and between the members, and is strict about
 * the members it knows: each once, of its type, the base64 in its one
 * canonical form, the files naming fields of the record. It reads a line
 * twice: once to count the fields, the files and the bytes of the texts,
 * and after one allocation of exactly that, again to fill them in.
 */
#include "archive-format.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"
#include "utf8.h"

static const char Base64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char HexDigits[] = "0123456789abcdef";
static const char Base64Key[] = "base64";

/* ---- Writing ----------------------------------------------------------------- */

struct Output {
    char *bytes; /* null: only counting */
    int size;
    int used;
};

static void Put(Output *out, const char *bytes, int length) {
    if (out->bytes && length <= out->size - out->used)
        memcpy(out->bytes + out->used, bytes, (size_t)length);
    out->used += length;
}

static void PutWord(Output *out, const char *word) {
    Put(out, word, StrLength(word));
}

static void PutNumber(Output *out, int number) {
    char digits[12];

    Put(out, digits, snprintf(digits, sizeof digits, "%d", number));
}

static void PutEscape(Output *out, unsigned char code) {
    char escape[7] = {'\\', 'u', '0', '0', HexDigits[code >> 4], HexDigits[code & 15], 0};

    if (code == '"' || code == '\\') {
        escape[1] = (char)code;
        escape[2] = 0;
    } else if (code == '\n' || code == '\r' || code == '\t') {
        escape[1] = code == '\n' ? 'n' : code == '\r' ? 'r' : 't';
        escape[2] = 0;
    }
    PutWord(out, escape);
}

/* A JSON string of UTF-8 bytes: runs that need no escape go out whole. */
static void PutString(Output *out, const char *bytes, int length) {
    int start = 0;

    Put(out, "\"", 1);
    for (int at = 0; at < length; at++) {
        unsigned char code = (unsigned char)bytes[at];
        if (code >= ' ' && code != '"' && code != '\\' && code != 0x7F)
            continue;
        Put(out, bytes + start, at - start);
        PutEscape(out, code);
        start = at + 1;
    }
    Put(out, bytes + start, length - start);
    Put(out, "\"", 1);
}

static void PutBase64(Output *out, const char *bytes, int length) {
    char digits[MimeBase64GroupDigits];

    Put(out, "{\"base64\":\"", 11);
    for (int at = 0; at < length; at += MimeBase64Group) {
        int count = length - at < MimeBase64Group ? length - at : MimeBase64Group;
        MimeBase64Quantum(bytes + at, count, digits);
        Put(out, digits, MimeBase64GroupDigits);
    }
    Put(out, "\"}", 2);
}

static void PutText(Output *out, ArchiveText text) {
    if (Utf8Valid(text.bytes, text.length))
        PutString(out, text.bytes, text.length);
    else
        PutBase64(out, text.bytes, text.length);
}

/* The separator and the key of the next member of an object that has members already. */
static void PutKey(Output *out, const char *key, int *members) {
    if ((*members)++ > 0)
        Put(out, ",", 1);
    Put(out, "\"", 1);
    PutWord(out, key);
    Put(out, "\":", 2);
}

static void PutTextMember(Output *out, const char *key, ArchiveText text, int *members) {
    PutKey(out, key, members);
    PutText(out, text);
}

static void PutNumberMember(Output *out, const char *key, int number, int *members) {
    PutKey(out, key, members);
    PutNumber(out, number);
}

static ArchiveText Word(const char *text) {
    return {text, StrLength(text)};
}

static void PutFields(Output *out, const ArchiveLine *line, int *members) {
    PutKey(out, "fields", members);
    Put(out, "[", 1);
    for (int i = 0; i < line->fieldCount; i++) {
        int inner = 0;
        Put(out, i > 0 ? ",{" : "{", i > 0 ? 2 : 1);
        PutTextMember(out, "name", line->fields[i].name, &inner);
        PutTextMember(out, "value", line->fields[i].value, &inner);
        Put(out, "}", 1);
    }
    Put(out, "]", 1);
}

static void PutFiles(Output *out, const ArchiveLine *line, int *members) {
    PutKey(out, "files", members);
    Put(out, "[", 1);
    for (int i = 0; i < line->fileCount; i++) {
        const ArchiveFile *file = &line->files[i];
        int inner = 0;
        Put(out, i > 0 ? ",{" : "{", i > 0 ? 2 : 1);
        PutNumberMember(out, "field", file->field, &inner);
        PutTextMember(out, "name", line->fields[file->field].value, &inner);
        PutTextMember(out, "type", file->type, &inner);
        PutNumberMember(out, "size", file->size, &inner);
        PutTextMember(out, "sha256", Word(file->sha256), &inner);
        if (file->at >= 0)
            PutNumberMember(out, "at", file->at, &inner);
        Put(out, "}", 1);
    }
    Put(out, "]", 1);
}

static void PutRecord(Output *out, const ArchiveLine *line, int *members) {
    PutTextMember(out, "address", line->address, members);
    PutNumberMember(out, "configuration", line->configuration, members);
    PutNumberMember(out, "length", line->length, members);
    if (line->mark.bytes)
        PutTextMember(out, "mark", line->mark, members);
    PutFields(out, line, members);
    PutFiles(out, line, members);
}

int ArchiveLineFormat(const ArchiveLine *line, char *output, int size) {
    Output out = {output, size, 0};
    int members = 0;

    CheckArgument(line);
    Put(&out, "{", 1);
    PutTextMember(&out, "id", Word(line->id), &members);
    PutTextMember(&out, "time", Word(line->time), &members);
    if (line->kind == ArchiveRecordLine)
        PutRecord(&out, line, &members);
    if (line->outcome.bytes)
        PutTextMember(&out, "outcome", line->outcome, &members);
    if (line->refused.bytes)
        PutTextMember(&out, "refused", line->refused, &members);
    if (line->resend) {
        PutKey(&out, "resend", &members);
        PutWord(&out, "true");
    }
    Put(&out, "}\n", 2);
    return output && out.used > size ? -1 : out.used;
}

/* ---- Reading ----------------------------------------------------------------- */

/*
 * Nesting that the reader follows inside members it does not know; deeper
 * is no line of this format, and a bound keeps the reading's stack small.
 */
static const int ReadDepthMax = 32;
/* Room for a member's key; a longer key is none of this format's, and is only passed over. */
static const int KeyRoom = 16;

struct Reader {
    const unsigned char *at;
    const unsigned char *end;
    /* The texts' bytes: counted in the first pass, written in the second. */
    char *texts;
    int textsUsed;
    ArchiveLine *line; /* the arrays are null in the first pass */
    int fields;
    int files;
};

/* Where a decoded text goes: into the line's texts, or a small room of its own (a key). */
struct Sink {
    char *bytes; /* null: only counting */
    int room;
    int length;
};

static void SinkPut(Sink *sink, unsigned char byte) {
    if (sink->bytes && sink->length < sink->room)
        sink->bytes[sink->length] = (char)byte;
    sink->length++;
}

static void SkipSpace(Reader *reader) {
    while (reader->at < reader->end && (*reader->at == ' ' || *reader->at == '\t' ||
                                        *reader->at == '\n' || *reader->at == '\r'))
        reader->at++;
}

static int Take(Reader *reader, char expected) {
    SkipSpace(reader);
    if (reader->at >= reader->end || *reader->at != (unsigned char)expected)
        return 0;
    reader->at++;
    return 1;
}

static int Peek(Reader *reader) {
    SkipSpace(reader);
    return reader->at < reader->end ? *reader->at : -1;
}

/* The four hexadecimal digits of a \u escape, or -1. */
static long ReadHexQuad(Reader *reader) {
    long value = 0;

    if (reader->end - reader->at < 4)
        return -1;
    for (int i = 0; i < 4; i++) {
        int digit = StrHexDigitValue(*reader->at++);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

static void SinkCodePoint(Sink *sink, long code) {
    if (code < 0x80) {
        SinkPut(sink, (unsigned char)code);
    } else if (code < 0x800) {
        SinkPut(sink, (unsigned char)(0xC0 | code >> 6));
        SinkPut(sink, (unsigned char)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        SinkPut(sink, (unsigned char)(0xE0 | code >> 12));
        SinkPut(sink, (unsigned char)(0x80 | (code >> 6 & 0x3F)));
        SinkPut(sink, (unsigned char)(0x80 | (code & 0x3F)));
    } else {
        SinkPut(sink, (unsigned char)(0xF0 | code >> 18));
        SinkPut(sink, (unsigned char)(0x80 | (code >> 12 & 0x3F)));
        SinkPut(sink, (unsigned char)(0x80 | (code >> 6 & 0x3F)));
        SinkPut(sink, (unsigned char)(0x80 | (code & 0x3F)));
    }
}

/* A \u escape, a surrogate pair in two of them; a surrogate alone is no character. */
static int ReadUnicodeEscape(Reader *reader, Sink *sink) {
    long code = ReadHexQuad(reader);

    if (code >= 0xDC00 && code <= 0xDFFF)
        return 0;
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (reader->end - reader->at < 2 || reader->at[0] != '\\' || reader->at[1] != 'u')
            return 0;
        reader->at += 2;
        long low = ReadHexQuad(reader);
        if (low < 0xDC00 || low > 0xDFFF)
            return 0;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0)
        return 0;
    SinkCodePoint(sink, code);
    return 1;
}

static int ReadEscape(Reader *reader, Sink *sink) {
    static const char Escaped[] = "\"\\/bfnrt";
    static const char Meant[] = "\"\\/\b\f\n\r\t";

    if (++reader->at >= reader->end)
        return 0;
    unsigned char code = *reader->at++;
    if (code == 'u')
        return ReadUnicodeEscape(reader, sink);
    const char *found = code ? strchr(Escaped, code) : nullptr;
    if (!found)
        return 0;
    SinkPut(sink, (unsigned char)Meant[found - Escaped]);
    return 1;
}

/* A JSON string, decoded into sink; its raw bytes must be UTF-8. */
static int ReadString(Reader *reader, Sink *sink) {
    if (!Take(reader, '"'))
        return 0;
    while (reader->at < reader->end) {
        unsigned char code = *reader->at;
        if (code == '"') {
            reader->at++;
            return 1;
        }
        if (code < ' ')
            return 0;
        if (code == '\\') {
            if (!ReadEscape(reader, sink))
                return 0;
            continue;
        }
        int taken = Utf8Length(reader->at, (int)(reader->end - reader->at));
        if (taken < 0)
            return 0;
        for (int i = 0; i < taken; i++)
            SinkPut(sink, *reader->at++);
    }
    return 0;
}

static int Base64Value(unsigned char digit) {
    const char *found = digit ? strchr(Base64Digits, digit) : nullptr;

    return found ? (int)(found - Base64Digits) : -1;
}

/*
 * A group of four digits at quad, the last one with "=" where it is short;
 * the bits that no byte holds must be zero, so each text has one form.
 */
static int DecodeQuad(const unsigned char *quad, int last, Sink *sink) {
    int values[MimeBase64GroupDigits];
    int padding = last ? (quad[3] == '=') + (quad[2] == '=' && quad[3] == '=') : 0;

    for (int i = 0; i < MimeBase64GroupDigits - padding; i++)
        if ((values[i] = Base64Value(quad[i])) < 0)
            return 0;
    long bits = 0;
    for (int i = 0; i < MimeBase64GroupDigits; i++)
        bits = bits << 6 | (i < MimeBase64GroupDigits - padding ? values[i] : 0);
    if ((padding == 1 && (bits & 0xFF)) || (padding == 2 && (bits & 0xFFFF)))
        return 0;
    for (int i = 0; i < MimeBase64Group - padding; i++)
        SinkPut(sink, (unsigned char)(bits >> (16 - 8 * i)));
    return 1;
}

/* The base64 digits of a string, without escapes, decoded into sink. */
static int ReadBase64(Reader *reader, Sink *sink) {
    if (!Take(reader, '"'))
        return 0;
    const unsigned char *start = reader->at;
    while (reader->at < reader->end && *reader->at != '"')
        reader->at++;
    if (reader->at >= reader->end)
        return 0;
    int length = (int)(reader->at - start);
    reader->at++;
    if (length % MimeBase64GroupDigits)
        return 0;
    for (int at = 0; at < length; at += MimeBase64GroupDigits)
        if (!DecodeQuad(start + at, at + MimeBase64GroupDigits == length, sink))
            return 0;
    return 1;
}

/* The next key of an object, into key (KeyRoom bytes, terminated); "" for a longer one. */
static int ReadKey(Reader *reader, char *key) {
    Sink sink = {key, KeyRoom - 1, 0};

    if (!ReadString(reader, &sink) || !Take(reader, ':'))
        return 0;
    key[sink.length < KeyRoom && (int)strnlen(key, (size_t)sink.length) == sink.length ? sink.length
                                                                                       : 0] = '\0';
    return 1;
}

/* A text of the line: a string, or {"base64":...}; stored terminated in the line's texts. */
static int ReadText(Reader *reader, ArchiveText *text) {
    char key[KeyRoom];
    Sink sink = {reader->texts ? reader->texts + reader->textsUsed : nullptr, INT_MAX, 0};
    int read;

    if (Peek(reader) == '{') {
        reader->at++;
        read = ReadKey(reader, key) && StrEqual(key, Base64Key) && ReadBase64(reader, &sink) &&
               Take(reader, '}');
    } else {
        read = ReadString(reader, &sink);
    }
    if (!read)
        return 0;
    SinkPut(&sink, 0);
    *text = {sink.bytes ? sink.bytes : "", sink.length - 1};
    reader->textsUsed += sink.length;
    return 1;
}

/* A count: 0, or digits without a leading zero, up to the largest int. */
static int ReadCount(Reader *reader, int *count) {
    long long value = 0;
    int digits = 0;

    SkipSpace(reader);
    while (reader->at < reader->end && *reader->at >= '0' && *reader->at <= '9') {
        value = value * 10 + (*reader->at++ - '0');
        if (value > INT_MAX)
            return 0;
        digits++;
    }
    if (digits == 0 || (digits > 1 && reader->at[-digits] == '0'))
        return 0;
    if (reader->at < reader->end &&
        (*reader->at == '.' || *reader->at == 'e' || *reader->at == 'E'))
        return 0;
    *count = (int)value;
    return 1;
}

static int ReadWord(Reader *reader, const char *word) {
    int length = StrLength(word);

    SkipSpace(reader);
    if (reader->end - reader->at < length || memcmp(reader->at, word, (size_t)length) != 0)
        return 0;
    reader->at += length;
    return 1;
}

static int SkipDigits(Reader *reader) {
    const unsigned char *start = reader->at;

    while (reader->at < reader->end && *reader->at >= '0' && *reader->at <= '9')
        reader->at++;
    return reader->at > start;
}

/* Any JSON number (RFC 8259, section 6). */
static int SkipNumber(Reader *reader) {
    if (reader->at < reader->end && *reader->at == '-')
        reader->at++;
    if (reader->at < reader->end && *reader->at == '0')
        reader->at++;
    else if (!SkipDigits(reader))
        return 0;
    if (reader->at < reader->end && *reader->at == '.') {
        reader->at++;
        if (!SkipDigits(reader))
            return 0;
    }
    if (reader->at < reader->end && (*reader->at == 'e' || *reader->at == 'E')) {
        reader->at++;
        if (reader->at < reader->end && (*reader->at == '+' || *reader->at == '-'))
            reader->at++;
        if (!SkipDigits(reader))
            return 0;
    }
    return 1;
}

static int SkipValue(Reader *reader, int depth);

/* The rest of an array or object after its opening, each item by item(). */
static int SkipItems(Reader *reader, int depth, char close, int keyed) {
    char key[KeyRoom];

    if (Peek(reader) == close) {
        reader->at++;
        return 1;
    }
    do
        if ((keyed && !ReadKey(reader, key)) || !SkipValue(reader, depth + 1))
            return 0;
    while (Take(reader, ','));
    return Take(reader, close);
}

static int SkipValue(Reader *reader, int depth) {
    Sink nowhere = {nullptr, 0, 0};
    int next = Peek(reader);

    if (depth > ReadDepthMax)
        return 0;
    switch (next) {
    case '"':
        return ReadString(reader, &nowhere);
    case '{':
        reader->at++;
        return SkipItems(reader, depth, '}', 1);
    case '[':
        reader->at++;
        return SkipItems(reader, depth, ']', 0);
    case 't':
        return ReadWord(reader, "true");
    case 'f':
        return ReadWord(reader, "false");
    case 'n':
        return ReadWord(reader, "null");
    default:
        return SkipNumber(reader);
    }
}

/*
 * The members of an object, each handed to member() with its key, which
 * reads the value or returns -1 for a key it does not know (the value is
 * then passed over).
 */
typedef int (*MemberReader)(Reader *reader, const char *key, void *target);

static int ReadObject(Reader *reader, MemberReader member, void *target) {
    char key[KeyRoom];

    if (!Take(reader, '{'))
        return 0;
    if (Peek(reader) == '}') {
        reader->at++;
        return 1;
    }
    do {
        if (!ReadKey(reader, key))
            return 0;
        int read = member(reader, key, target);
        if (read < 0)
            read = SkipValue(reader, 1);
        if (!read)
            return 0;
    } while (Take(reader, ','));
    return Take(reader, '}');
}

/* What one object holds of the members it knows: a bit for each, so that none comes twice. */
struct Seen {
    unsigned bits;
};

/* The bit of key among names (null-ended), or 0 for a key not among them. */
static unsigned KeyBit(const char *key, const char *const *names) {
    for (int i = 0; names[i]; i++)
        if (StrEqual(key, names[i]))
            return 1u << i;
    return 0;
}

/* 1 the first time bit is seen, 0 the second; a key of no bit is unknown (-1). */
static int FirstTime(Seen *seen, unsigned bit) {
    if (bit == 0)
        return -1;
    if (seen->bits & bit)
        return 0;
    seen->bits |= bit;
    return 1;
}

static const char *const FieldKeys[] = {"name", "value", nullptr};

struct FieldTarget {
    Seen seen;
    ArchiveField field;
};

static int ReadFieldMember(Reader *reader, const char *key, void *target) {
    FieldTarget *field = (FieldTarget *)target;
    unsigned bit = KeyBit(key, FieldKeys);
    int first = FirstTime(&field->seen, bit);

    if (first <= 0)
        return first;
    return ReadText(reader, bit == 1 ? &field->field.name : &field->field.value);
}

static const char *const FileKeys[] = {"field", "name", "type", "size", "sha256", "at", nullptr};
static const unsigned FileRequired = 0x1F; /* all but "at" */

struct FileTarget {
    Seen seen;
    ArchiveFile file;
    ArchiveText name;
    ArchiveText digest;
};

static int ReadFileMember(Reader *reader, const char *key, void *target) {
    FileTarget *file = (FileTarget *)target;
    unsigned bit = KeyBit(key, FileKeys);
    int first = FirstTime(&file->seen, bit);

    if (first <= 0)
        return first;
    switch (bit) {
    case 1:
        return ReadCount(reader, &file->file.field);
    case 2:
        return ReadText(reader, &file->name);
    case 4:
        return ReadText(reader, &file->file.type);
    case 8:
        return ReadCount(reader, &file->file.size);
    case 16:
        return ReadText(reader, &file->digest);
    default:
        return ReadCount(reader, &file->file.at);
    }
}

static int IsDigest(ArchiveText text) {
    if (text.length != Sha256TextSize - 1)
        return 0;
    for (int i = 0; i < text.length; i++)
        if (!strchr(HexDigits, text.bytes[i]) || text.bytes[i] == 0)
            return 0;
    return 1;
}

/* A file of the record; the name and digest are judged in the second pass, which has the bytes. */
static int ReadFile(Reader *reader, int index) {
    FileTarget file = {};

    file.file.at = -1;
    if (!ReadObject(reader, ReadFileMember, &file) ||
        (file.seen.bits & FileRequired) != FileRequired)
        return 0;
    ArchiveLine *line = reader->line;
    if (!line->files)
        return 1;
    if (!IsDigest(file.digest))
        return 0;
    memcpy(file.file.sha256, file.digest.bytes, Sha256TextSize);
    /* The record's fields come first in every line that this format writes; a name is a value. */
    if (file.file.field >= reader->fields)
        return 0;
    ArchiveText value = line->fields[file.file.field].value;
    if (value.length != file.name.length || memcmp(value.bytes, file.name.bytes, value.length))
        return 0;
    line->files[index] = file.file;
    return 1;
}

static int ReadField(Reader *reader, int index) {
    FieldTarget field = {};

    if (!ReadObject(reader, ReadFieldMember, &field) || field.seen.bits != 3)
        return 0;
    if (reader->line->fields)
        reader->line->fields[index] = field.field;
    return 1;
}

/* An array of objects, each read by item() with its index; count receives how many. */
static int ReadArray(Reader *reader, int (*item)(Reader *, int), int *count) {
    *count = 0;
    if (!Take(reader, '['))
        return 0;
    if (Peek(reader) == ']') {
        reader->at++;
        return 1;
    }
    do
        if (!item(reader, (*count)++))
            return 0;
    while (Take(reader, ','));
    return Take(reader, ']');
}

static const char *const LineKeys[] = {"id",      "time",    "address", "configuration",
                                       "length",  "mark",    "fields",  "files",
                                       "outcome", "refused", "resend",  nullptr};
enum LineBit {
    LineId = 1,
    LineTime = 2,
    LineAddress = 4,
    LineConfiguration = 8,
    LineLength = 16,
    LineMark = 32,
    LineFields = 64,
    LineFiles = 128,
    LineOutcome = 256,
    LineRefused = 512,
    LineResend = 1024
};
static const unsigned RecordRequired =
    LineId | LineTime | LineAddress | LineConfiguration | LineLength | LineFields | LineFiles;
static const unsigned RecordOnly =
    LineAddress | LineConfiguration | LineLength | LineMark | LineFields | LineFiles;
static const unsigned OutcomeRequired = LineId | LineTime | LineOutcome;

struct LineTarget {
    Seen seen;
    ArchiveText id;
    ArchiveText time;
};

static int ReadResend(Reader *reader) {
    if (Peek(reader) == 't') {
        reader->line->resend = 1;
        return ReadWord(reader, "true");
    }
    return ReadWord(reader, "false");
}

static int ReadLineMember(Reader *reader, const char *key, void *target) {
    LineTarget *read = (LineTarget *)target;
    ArchiveLine *line = reader->line;
    unsigned bit = KeyBit(key, LineKeys);
    int first = FirstTime(&read->seen, bit);

    if (first <= 0)
        return first;
    switch (bit) {
    case LineId:
        return ReadText(reader, &read->id);
    case LineTime:
        return ReadText(reader, &read->time);
    case LineAddress:
        return ReadText(reader, &line->address);
    case LineConfiguration:
        return ReadCount(reader, &line->configuration);
    case LineLength:
        return ReadCount(reader, &line->length);
    case LineMark:
        return ReadText(reader, &line->mark);
    case LineFields:
        return ReadArray(reader, ReadField, &reader->fields);
    case LineFiles:
        return ReadArray(reader, ReadFile, &reader->files);
    case LineOutcome:
        return ReadText(reader, &line->outcome);
    case LineRefused:
        return ReadText(reader, &line->refused);
    default:
        return ReadResend(reader);
    }
}

/* An id or a time: letters, digits, '-' and ':', as this format writes them. */
static int NameValid(const char *text, int size) {
    int length = 0;

    for (; text[length]; length++)
        if (!((text[length] >= '0' && text[length] <= '9') ||
              (text[length] >= 'a' && text[length] <= 'z') ||
              (text[length] >= 'A' && text[length] <= 'Z') || text[length] == '-' ||
              text[length] == ':'))
            return 0;
    return length > 0 && length < size;
}

/* An id or a time into its room: one that this format writes, and fits. */
static int CopyName(char *room, int size, ArchiveText text) {
    if (text.length >= size || (int)strlen(text.bytes) != text.length)
        return 0;
    memcpy(room, text.bytes, (size_t)text.length + 1);
    return NameValid(room, size);
}

/* The members that a record or an outcome must have and may not have. */
static int KindHolds(ArchiveLine *line, unsigned bits) {
    if (bits & LineFields) {
        line->kind = ArchiveRecordLine;
        return (bits & RecordRequired) == RecordRequired && line->configuration > 0;
    }
    line->kind = ArchiveOutcomeLine;
    return (bits & OutcomeRequired) == OutcomeRequired && !(bits & RecordOnly);
}

/* One pass over the line; in the second, the arrays and the texts are there to be filled. */
static int ReadPass(Reader *reader, const char *bytes, int length) {
    LineTarget target = {};

    reader->at = (const unsigned char *)bytes;
    reader->end = reader->at + length;
    reader->textsUsed = 0;
    if (!ReadObject(reader, ReadLineMember, &target) || Peek(reader) != -1)
        return 0;
    if (!KindHolds(reader->line, target.seen.bits))
        return 0;
    if (!reader->texts)
        return 1;
    return CopyName(reader->line->id, ArchiveIdSize, target.id) &&
           CopyName(reader->line->time, ArchiveTimeSize, target.time);
}

static void ClearLine(ArchiveLine *line) {
    memset(line, 0, sizeof *line);
}

int ArchiveLineRead(ArchiveLine *line, const char *bytes, int length) {
    Reader reader = {};

    CheckArgument(line);
    CheckArgument(bytes);
    ClearLine(line);
    reader.line = line;
    if (!ReadPass(&reader, bytes, length))
        return 0;
    int fieldBytes = reader.fields * (int)sizeof(ArchiveField);
    int fileBytes = reader.files * (int)sizeof(ArchiveFile);
    int textBytes = reader.textsUsed;
    int size = fieldBytes + fileBytes + textBytes + 1;
    char *memory = (char *)MemAlloc(size, __FILE__, __LINE__);
    ClearLine(line);
    line->memory = memory;
    line->memorySize = size;
    line->fields = reader.fields ? (ArchiveField *)memory : nullptr;
    line->files = reader.files ? (ArchiveFile *)(memory + fieldBytes) : nullptr;
    reader.texts = memory + fieldBytes + fileBytes;
    int counted = reader.fields;
    int read = ReadPass(&reader, bytes, length);
    line->fieldCount = reader.fields;
    line->fileCount = reader.files;
    if (!read || reader.fields != counted) {
        ArchiveLineRelease(line);
        return 0;
    }
    return 1;
}

void ArchiveLineRelease(ArchiveLine *line) {
    CheckArgument(line);
    if (line->memory)
        MemFree(&line->memory, line->memorySize, __FILE__, __LINE__);
    ClearLine(line);
}
