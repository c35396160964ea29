/*
 * multipart - a multipart/form-data body read into the form's fields (see
 * multipart.h).
 *
 * The body is read into one block of its own and parsed there twice: the
 * first pass checks every part and counts the fields, the text and the
 * files; the second copies names and values into the list's buffer, laid
 * out as FieldListParse() lays out the same fields, and lists the files,
 * whose contents stay in the block. Header values and their parameters are
 * read by mime.h, which takes a value between its quotes as it stands:
 * browsers write a quote in a name as "%22" and a backslash is part of a
 * Windows path, so neither escapes anything. A file's name may also come
 * as filename* (RFC 8187), percent-encoded behind a charset; its octets are
 * taken as they decode, and it names the file where both parameters do, as
 * RFC 6266 asks. A NUL ends a name as it ends every text, so a part whose
 * name is empty up to its first NUL carries no file, like a file field in
 * which no file was chosen.
 * Line ends are CR LF, as RFC 7578 requires.
 */
#include "multipart.h"

#include <string.h>

#include "cgi.h"
#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char FormDataType[] = "multipart/form-data";
static const char FormDataDisposition[] = "form-data";
static const char BoundaryParameter[] = "boundary";
static const char NameParameter[] = "name";
static const char FileNameParameter[] = "filename";
static const char ExtendedFileNameParameter[] = "filename*";
static const char DispositionHeader[] = "Content-Disposition";
static const char TypeHeader[] = "Content-Type";

/* "--" and the boundary. */
static const int DelimiterSize = 2 + MultipartBoundaryMax + 1;

typedef MimeSpan Span;

/* A field's value as the body holds it; encoded: percent-encoded octets (MimePercentOctet()). */
struct Text {
    Span span;
    int encoded;
};

struct Part {
    Span name;
    int hasName;
    Text file; /* the file's name, path and all */
    int isFile;
    int extended; /* file is filename*'s */
    Span type;
    const char *content;
    int length;
};

struct Scan {
    const char *body;
    int size;
    char delimiter[DelimiterSize];
    int delimiterLength;
    int position; /* where the next part's headers begin */
    int closed;   /* the close delimiter has been read */
};

/* What a first pass finds. */
struct Tally {
    int fields;
    int files;
    int textLength;    /* the fields written as name=value pairs joined by '&' */
    int encodedLength; /* the same as a browser URL-encodes it */
    int total;         /* bytes of the files' contents */
};

/* The span equals text without regard to ASCII case. */
static int SpanIs(Span span, const char *text) {
    int at = 0;

    for (; at < span.length; at++)
        if (text[at] == '\0' || StrFoldCase(span.at[at]) != StrFoldCase(text[at]))
            return 0;
    return text[at] == '\0';
}

/* The type's first word, looked at no further than it must: every request asks. */
static int IsFormData(const char *type) {
    int length = (int)sizeof FormDataType - 1;

    if (!type)
        return 0;
    while (StrIsBlankOrTab(*type))
        type++;
    for (int at = 0; at < length; at++)
        if (StrFoldCase(type[at]) != FormDataType[at])
            return 0;
    type += length;
    while (StrIsBlankOrTab(*type))
        type++;
    return *type == '\0' || *type == ';';
}

int MultipartRequested(void) {
    return CgiAnnouncedLength() > 0 && IsFormData(CgiRequestType());
}

/* "--" and the request's boundary; 0 when it has none that RFC 2046 allows. */
static int RequestDelimiter(Scan *scan) {
    const char *type = CgiRequestType();
    const char *end = type + strlen(type);
    MimeParameter parameter;

    while (MimeNextParameter(&type, end, &parameter)) {
        Span value = parameter.value;

        if (!SpanIs(parameter.name, BoundaryParameter))
            continue;
        if (value.length < 1 || value.length > MultipartBoundaryMax)
            return 0;
        scan->delimiter[0] = '-';
        scan->delimiter[1] = '-';
        memcpy(scan->delimiter + 2, value.at, (size_t)value.length);
        scan->delimiterLength = 2 + value.length;
        return 1;
    }
    return 0;
}

/* Where the next CR LF from at on begins, or -1. */
static int FindLineEnd(const Scan *scan, int at) {
    while (at < scan->size) {
        const char *cr = (const char *)memchr(scan->body + at, '\r', (size_t)(scan->size - at));
        if (!cr)
            return -1;
        at = (int)(cr - scan->body);
        if (at + 1 < scan->size && cr[1] == '\n')
            return at;
        at++;
    }
    return -1;
}

/*
 * A delimiter's text stands at at: 1 when it opens a part (blanks may follow,
 * then CR LF), 2 when it closes the body ("--"), 0 when it is no delimiter.
 * next receives where the part's headers begin.
 */
static int DelimiterKind(const Scan *scan, int at, int *next) {
    if (scan->size - at < scan->delimiterLength ||
        memcmp(scan->body + at, scan->delimiter, (size_t)scan->delimiterLength) != 0)
        return 0;
    at += scan->delimiterLength;
    if (scan->size - at >= 2 && scan->body[at] == '-' && scan->body[at + 1] == '-')
        return 2;
    while (at < scan->size && StrIsBlankOrTab(scan->body[at]))
        at++;
    if (scan->size - at < 2 || scan->body[at] != '\r' || scan->body[at + 1] != '\n')
        return 0;
    *next = at + 2;
    return 1;
}

/* The first CR LF and delimiter from from on: its CR's position, or -1; kind as above. */
static int FindDelimiter(const Scan *scan, int from, int *kind, int *next) {
    for (int at = FindLineEnd(scan, from); at >= 0; at = FindLineEnd(scan, at + 1)) {
        *kind = DelimiterKind(scan, at + 2, next);
        if (*kind)
            return at;
    }
    return -1;
}

/* Passes over the preamble to the first delimiter; 0 when the body has no part. */
static int ScanStart(Scan *scan) {
    int kind = DelimiterKind(scan, 0, &scan->position);

    if (!kind && FindDelimiter(scan, 0, &kind, &scan->position) < 0)
        return 0;
    scan->closed = 0;
    return kind == 1;
}

static void ReadDisposition(Part *part, const char *at, const char *end) {
    MimeParameter parameter;

    if (!SpanIs(MimeLeadingValue(at, end), FormDataDisposition))
        return;
    while (MimeNextParameter(&at, end, &parameter)) {
        if (SpanIs(parameter.name, NameParameter) && !part->hasName) {
            part->name = parameter.value;
            part->hasName = 1;
        } else if (SpanIs(parameter.name, FileNameParameter) && !part->isFile) {
            part->file = {parameter.value, 0};
            part->isFile = 1;
        } else if (SpanIs(parameter.name, ExtendedFileNameParameter) && !part->extended) {
            part->file = {MimeExtendedOctets(parameter.value), 1};
            part->isFile = 1;
            part->extended = 1;
        }
    }
}

static void ReadHeader(Part *part, const char *line, const char *end) {
    const char *colon = (const char *)memchr(line, ':', (size_t)(end - line));

    if (!colon)
        return;
    Span name = MimeTrimmed(line, colon);
    if (SpanIs(name, DispositionHeader))
        ReadDisposition(part, colon + 1, end);
    else if (SpanIs(name, TypeHeader))
        part->type = MimeTrimmed(colon + 1, end);
}

/* The part's header lines up to the empty one; the position after it, or -1. */
static int ReadHeaders(const Scan *scan, Part *part) {
    int at = scan->position;

    for (int end = FindLineEnd(scan, at); end >= 0; end = FindLineEnd(scan, at)) {
        if (end == at)
            return at + 2;
        ReadHeader(part, scan->body + at, scan->body + end);
        at = end + 2;
    }
    return -1;
}

/* 1 with the next part, 0 after the last one, -1 when the body does not parse. */
static int NextPart(Scan *scan, Part *part) {
    int kind = 0;
    int next = 0;

    if (scan->closed)
        return 0;
    memset(part, 0, sizeof *part);
    int start = ReadHeaders(scan, part);
    if (start < 0 || !part->hasName)
        return -1;
    int end = FindDelimiter(scan, start, &kind, &next);
    if (end < 0)
        return -1;
    part->content = scan->body + start;
    part->length = end - start;
    scan->position = next;
    scan->closed = kind == 2;
    return 1;
}

/* Octets that a browser's URL-encoded form keeps as they are (a blank becomes "+"), not "%XX". */
static inline int KeptInUrl(char octet) {
    unsigned char code = (unsigned char)octet;

    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z') || code == '*' || code == '-' || code == '.' ||
           code == '_' || code == ' ';
}

/* The octet at *at of text, which moves past it. */
static char TextOctet(const Text *text, const char **at) {
    if (text->encoded)
        return MimePercentOctet(at, text->span.at + text->span.length);
    return *(*at)++;
}

static int UrlEncodedLength(Span span) {
    int length = 0;

    for (int at = 0; at < span.length; at++)
        length += KeptInUrl(span.at[at]) ? 1 : 3;
    return length;
}

/* The octets of text and what a browser's URL encoding makes of them. */
static void TextLengths(const Text *text, int *length, int *encodedLength) {
    const char *end = text->span.at + text->span.length;

    if (!text->encoded) {
        *length = text->span.length;
        *encodedLength = UrlEncodedLength(text->span);
        return;
    }
    *length = 0;
    *encodedLength = 0;
    for (const char *at = text->span.at; at < end;) {
        (*length)++;
        *encodedLength += KeptInUrl(TextOctet(text, &at)) ? 1 : 3;
    }
}

/* A file's name without the folders that some browsers send with it. */
static Text BareFileName(Text file) {
    const char *end = file.span.at + file.span.length;
    const char *start = file.span.at;

    for (const char *at = file.span.at; at < end;) {
        char octet = TextOctet(&file, &at);
        if (octet == '/' || octet == '\\')
            start = at;
    }
    return {{start, (int)(end - start)}, file.encoded};
}

static Text FieldValue(const Part *part) {
    return part->isFile ? BareFileName(part->file) : Text{{part->content, part->length}, 0};
}

/* Whether a part is a file: it has a file name, which a NUL does not end before its first octet. */
static int NamesFile(const Part *part, const Text *value) {
    const char *at = value->span.at;

    return part->isFile && value->span.length > 0 && TextOctet(value, &at) != '\0';
}

/* Every part is checked; the text is counted as a URL-encoded form holds it, and as it is sent. */
static int TallyParts(Scan *scan, Tally *tally) {
    Part part;
    int found;

    memset(tally, 0, sizeof *tally);
    if (!ScanStart(scan))
        return 0;
    while ((found = NextPart(scan, &part)) > 0) {
        Text name = {part.name, 0};
        Text value = FieldValue(&part);
        int nameLength, nameEncoded, valueLength, valueEncoded;
        TextLengths(&name, &nameLength, &nameEncoded);
        TextLengths(&value, &valueLength, &valueEncoded);
        tally->textLength += (tally->fields > 0) + nameLength + 1 + valueLength;
        tally->encodedLength += (tally->fields > 0) + nameEncoded + 1 + valueEncoded;
        tally->fields++;
        if (NamesFile(&part, &value)) {
            tally->files++;
            tally->total += part.length;
        }
    }
    return found == 0;
}

/* The text's octets and a NUL; returns where the next text goes. */
static char *CopyText(char *to, const Text *text) {
    const char *end = text->span.at + text->span.length;

    if (!text->encoded) {
        memcpy(to, text->span.at, (size_t)text->span.length);
        to += text->span.length;
    } else {
        for (const char *at = text->span.at; at < end;)
            *to++ = TextOctet(text, &at);
    }
    *to = '\0';
    return to + 1;
}

static void FillFields(FieldList *list, Scan *scan, FieldFiles *files) {
    char *next = list->buffer;
    int fileCount = 0;
    Part part;

    ScanStart(scan);
    for (int index = 0; NextPart(scan, &part) > 0; index++) {
        Field *field = &list->items[index];
        Text name = {part.name, 0};
        Text value = FieldValue(&part);
        field->name = next;
        next = CopyText(next, &name);
        field->value = next;
        next = CopyText(next, &value);
        DebugPrint("%d: %s = %s\n", index, field->name, field->value);
        if (NamesFile(&part, &value))
            files->items[fileCount++] = {field->value, part.type.at, part.type.length, part.content,
                                         part.length};
    }
}

/* The whole body, as announced; 0 when less arrived. */
static int ReadBody(FieldFiles *files, int length) {
    const char *query;
    int available = 0;

    CgiGetQuery(&query, &available);
    if (available < length)
        return 0;
    files->bodySize = length + 1;
    files->body = (char *)MemAllocUncleared(files->bodySize, __FILE__, __LINE__);
    files->body[length] = '\0';
    return CgiReadQuery(files->body, length);
}

static MultipartResult ParseBody(FieldList *list, FieldFiles *files, Scan *scan) {
    Tally tally;

    if (!TallyParts(scan, &tally))
        return MultipartMalformed;
    if (tally.textLength > FieldListTextMax)
        return MultipartTooLong;
    files->count = tally.files;
    files->total = tally.total;
    if (files->count > 0)
        files->items =
            (FieldFile *)MemAlloc(files->count * (int)sizeof(FieldFile), __FILE__, __LINE__);
    /* The SMTP sender sizes its work from the request's length: that of the same form URL-encoded.
     */
    list->bufferSize = tally.encodedLength + FieldListBufferSlack;
    list->buffer = (char *)MemAlloc(list->bufferSize, __FILE__, __LINE__);
    list->count = tally.fields;
    list->items = (Field *)MemAlloc(list->count * (int)sizeof(Field), __FILE__, __LINE__);
    FillFields(list, scan, files);
    list->files = files;
    FieldListIndex(list);
    return MultipartRead;
}

MultipartResult MultipartParse(FieldList *list, int bound) {
    Scan scan;

    CheckArgument(list);
    FieldListClear(list);
    int length = CgiAnnouncedLength();
    if (length > bound)
        return MultipartTooLarge;
    if (!RequestDelimiter(&scan))
        return MultipartMalformed;
    FieldFiles *files;
    FieldFilesCreate(&files);
    MultipartResult result = MultipartMalformed;
    if (ReadBody(files, length)) {
        scan.body = files->body;
        scan.size = length;
        result = ParseBody(list, files, &scan);
    }
    if (result != MultipartRead)
        FieldFilesDestroy(&files);
    return result;
}
