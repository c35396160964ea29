/*
 * attachments - uploaded files as parts of the message (see attachments.h).
 *
 * Layer: below the message and the request; calls the DATA writer, mime.h
 * (the type's grammar, base64, hexadecimal digits), the configuration and
 * the core.
 *
 * The message's boundary begins with "=_", which neither quoted-printable
 * nor base64 can hold; behind it stands the smallest number with which a
 * text sent as it stands does not hold it, found in a pass over the text
 * for each length of number. A file's type is taken as the browser gave it
 * only when it is a valid MIME type of a sensible length
 * (MimeIsContentType()), so that no visitor text reaches the header
 * unchecked, and no composite one (a multipart or message type), whose part
 * would not be read as the file; its name goes into a quoted string when it
 * is plain ASCII, else into an RFC 2231 parameter in the text's charset.
 */
#include "attachments.h"

#include <stdio.h>
#include <string.h>

#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char AttachBoundaryHead[] = "=_dovra_";
static const int AttachBoundaryHeadLength = sizeof AttachBoundaryHead - 1;
static const int AttachDecimalBase = 10;
static const char AttachDefaultType[] = "application/octet-stream";
static const char *const AttachCompositeTypes[] = {"multipart", "message"};
static const char AttachDefaultCharset[] = "utf-8";
/*
 * Octets that stand for themselves in an RFC 2231 value, besides letters
 * and digits: RFC 5987's attr-char, which every reader of RFC 2231 takes.
 */
static const char AttachAttributeSigns[] = "!#$&+-.^_`|~";
/* A type longer than this is no browser's; the file goes out as application/octet-stream. */
static const int AttachTypeMax = 200;
/*
 * The file name in the header is cut to this many octets, whole characters:
 * 255, the longest name that the usual file systems hold, keeps the lines short.
 */
static const int AttachNameMax = 255;
/* Room for the Content-Disposition line: a name of AttachNameMax octets, each as "%XX". */
static const int AttachLineSize = 1024;
/* Base64 lines of 76 characters, the most RFC 2045 (section 6.8) allows, hold 57 octets. */
static const int AttachLineOctets = 57;
static const int AttachLineDigits = 76;

int AttachLimitKb(const ConfigEntry *entry) {
    return ConfigAttachKb(ConfigOptionalText(entry, ConfigAttach));
}

static int AttachBound(int kb) {
    return FieldListTextMax + kb * AttachKiloByte + MultipartHeadersRoom;
}

int AttachLargestKb(const ConfigSet *set) {
    int most = 0;

    CheckArgument(set);
    for (int index = 0; index < set->count; index++) {
        int kb = AttachLimitKb(&set->entries[index]);
        most = kb > most ? kb : most;
    }
    return most;
}

int AttachReadBound(const ConfigSet *set) {
    return AttachBound(AttachLargestKb(set));
}

int AttachFits(const FieldList *fields, const ConfigEntry *entry, int requestLength) {
    CheckArgument(fields);
    if (!fields->files)
        return 1;
    int kb = AttachLimitKb(entry);
    if (requestLength > AttachBound(kb))
        return 0;
    return kb == 0 || fields->files->total <= kb * AttachKiloByte;
}

/* Where the text holds the boundary's head next, from at on; -1 when nowhere. */
static int AttachFindHead(const char *text, int length, int at) {
    while (at + AttachBoundaryHeadLength <= length) {
        const char *sign = (const char *)memchr(
            text + at, AttachBoundaryHead[0], (size_t)(length - AttachBoundaryHeadLength - at + 1));
        if (sign == nullptr)
            return -1;
        at = (int)(sign - text);
        if (memcmp(sign, AttachBoundaryHead, (size_t)AttachBoundaryHeadLength) == 0)
            return at;
        at++;
    }
    return -1;
}

/*
 * The number of digits decimal digits at at, as the boundary would write
 * it; -1 when fewer stand there, or when a longer number would begin with 0.
 */
static int AttachNumberAt(const char *text, int length, int at, int digits) {
    int number = 0;

    if (length - at < digits || (digits > 1 && text[at] == '0'))
        return -1;
    for (int i = 0; i < digits; i++) {
        if (text[at + i] < '0' || text[at + i] > '9')
            return -1;
        number = number * AttachDecimalBase + (text[at + i] - '0');
    }
    return number;
}

static int AttachHeadCount(const char *text, int length) {
    int count = 0;

    for (int at = AttachFindHead(text, length, 0); at >= 0;
         at = AttachFindHead(text, length, at + 1))
        count++;
    return count;
}

/* The first of candidates numbers from first on that no head of the text has behind it, or -1. */
static int AttachFirstFree(const char *text, int length, int digits, int first, int candidates,
                           char *taken) {
    memset(taken, 0, (size_t)candidates);
    for (int at = AttachFindHead(text, length, 0); at >= 0;
         at = AttachFindHead(text, length, at + 1)) {
        int number = AttachNumberAt(text, length, at + AttachBoundaryHeadLength, digits);
        if (number >= first && number - first < candidates)
            taken[number - first] = 1;
    }
    for (int i = 0; i < candidates; i++)
        if (!taken[i])
            return first + i;
    return -1;
}

/*
 * The smallest number that the text never holds behind the head, so that
 * the boundary is in it nowhere. The text holds the head count times, so
 * at most count numbers of each length are taken: the numbers of one
 * length are looked at in one pass, at most count + 1 of them, and the
 * first length with more numbers than count has a free one (a text of
 * 2 GB holds fewer heads than there are numbers of nine digits). The cost
 * is a pass over the text for each length of number, never one per number.
 */
static int AttachFreeNumber(const char *text, int length) {
    int count = AttachHeadCount(text, length);
    int found = -1;

    if (count == 0)
        return 0;
    char *taken = (char *)MemAlloc(count + 1, __FILE__, __LINE__);
    for (int digits = 1, first = 0, end = AttachDecimalBase; found < 0;
         digits++, first = end, end *= AttachDecimalBase) {
        int candidates = end - first < count + 1 ? end - first : count + 1;
        found = AttachFirstFree(text, length, digits, first, candidates, taken);
    }
    MemFree(&taken, count + 1, __FILE__, __LINE__);
    return found;
}

/* A quoted-printable text holds no "=_": only a text sent as it stands is searched. */
void AttachPlanStart(AttachPlan *plan, const FieldList *fields, const ConfigEntry *entry,
                     const char *charset, const char *text, int length) {
    CheckArgument(plan);
    CheckArgument(fields);
    CheckArgument(entry);
    CheckArgument(text);
    plan->charset = charset;
    plan->files = nullptr;
    plan->boundary[0] = '\0';
    if (!fields->files || fields->files->count == 0 || AttachLimitKb(entry) == 0)
        return;
    plan->files = fields->files;
    snprintf(plan->boundary, sizeof plan->boundary, "%s%d", AttachBoundaryHead,
             charset != nullptr ? 0 : AttachFreeNumber(text, length));
}

int AttachActive(const AttachPlan *plan) {
    return plan->files != nullptr;
}

void AttachTextType(SmtpData *data, const char *charset) {
    SmtpDataPrint(data, "Content-Type: text/plain; charset=%s\r\n", charset);
    SmtpDataPrint(data, "Content-Transfer-Encoding: quoted-printable\r\n");
}

void AttachHeaders(SmtpData *data, const AttachPlan *plan) {
    SmtpDataPrint(data, "Content-Type: multipart/mixed; boundary=\"%s\"\r\n", plan->boundary);
}

/*
 * The text part has headers only with a charset: without, it is plain
 * US-ASCII text, as RFC 2046 takes a part that has none, and goes out as
 * it does in a message without files.
 */
void AttachTextPart(SmtpData *data, const AttachPlan *plan) {
    SmtpDataPrint(data, "--%s\r\n", plan->boundary);
    if (plan->charset != nullptr)
        AttachTextType(data, plan->charset);
    SmtpDataPut(data, "\r\n", 2);
}

/*
 * A composite type (RFC 2046, section 5): a part of that type is read as
 * parts or as a message of its own, which a file's base64 is not.
 */
static int AttachIsComposite(const char *type, int length) {
    for (const char *composite : AttachCompositeTypes) {
        int size = StrLength(composite);
        if (length > size && type[size] == '/' && StrEqualNoCaseN(type, composite, size))
            return 1;
    }
    return 0;
}

/*
 * A type from the browser, used only when it is a valid MIME type of a
 * sensible length, and a discrete one: the file goes out as its octets.
 */
static int AttachValidType(const char *type, int length) {
    return length <= AttachTypeMax && MimeIsContentType(type, length) &&
           !AttachIsComposite(type, length);
}

/* The name's length cut to AttachNameMax octets, before a UTF-8 continuation octet. */
static int AttachNameLength(const char *name) {
    int length = StrLength(name);

    if (length <= AttachNameMax)
        return length;
    length = AttachNameMax;
    while (length > 0 && MimeIsUtf8Continuation(name[length]))
        length--;
    return length;
}

static int AttachIsPlain(const char *name, int length) {
    for (int i = 0; i < length; i++)
        if ((unsigned char)name[i] < ' ' || (unsigned char)name[i] >= 127)
            return 0;
    return 1;
}

static int AttachIsAttributeOctet(char octet) {
    unsigned char code = (unsigned char)octet;

    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z') || (code != 0 && strchr(AttachAttributeSigns, code));
}

/* "Content-Disposition: attachment" and the file's name, the whole line with its "\r\n". */
static int AttachDisposition(char *line, const char *name, const char *charset) {
    static const char Head[] = "Content-Disposition: attachment;";
    int length = AttachNameLength(name);
    int used = snprintf(line, AttachLineSize, "%s", Head);

    if (AttachIsPlain(name, length)) {
        used += snprintf(line + used, AttachLineSize - used, " filename=\"");
        for (int i = 0; i < length; i++) {
            if (name[i] == '"' || name[i] == '\\')
                line[used++] = '\\';
            line[used++] = name[i];
        }
        line[used++] = '"';
    } else {
        used += snprintf(line + used, AttachLineSize - used, "\r\n filename*=%s''", charset);
        for (int i = 0; i < length; i++) {
            if (AttachIsAttributeOctet(name[i])) {
                line[used++] = name[i];
                continue;
            }
            line[used++] = '%';
            MimeHexPair(name[i], line + used);
            used += 2;
        }
    }
    line[used++] = '\r';
    line[used++] = '\n';
    return used;
}

/* The content in lines of 76 characters; the line end after the last comes with the delimiter. */
static void AttachBase64(SmtpData *data, const char *content, int length) {
    char line[AttachLineDigits + 2];

    for (int at = 0; at < length; at += AttachLineOctets) {
        int octets = length - at < AttachLineOctets ? length - at : AttachLineOctets;
        int used = 0;

        for (int group = 0; group < octets; group += MimeBase64Group) {
            int count = octets - group < MimeBase64Group ? octets - group : MimeBase64Group;
            MimeBase64Quantum(content + at + group, count, line + used);
            used += MimeBase64GroupDigits;
        }
        if (at + octets < length) {
            line[used++] = '\r';
            line[used++] = '\n';
        }
        SmtpDataPut(data, line, used);
    }
}

static void AttachFile(SmtpData *data, const AttachPlan *plan, const FieldFile *file) {
    char line[AttachLineSize];
    const char *charset = plan->charset ? plan->charset : AttachDefaultCharset;

    SmtpDataPrint(data, "\r\n--%s\r\n", plan->boundary);
    if (AttachValidType(file->type, file->typeLength))
        SmtpDataPrint(data, "Content-Type: %.*s\r\n", file->typeLength, file->type);
    else
        SmtpDataPrint(data, "Content-Type: %s\r\n", AttachDefaultType);
    SmtpDataPut(data, line, AttachDisposition(line, file->name, charset));
    SmtpDataPrint(data, "Content-Transfer-Encoding: base64\r\n\r\n");
    AttachBase64(data, file->content, file->length);
}

/* The text's last line is ended, as the end of data ends it in a message without files. */
void AttachFiles(SmtpData *data, const AttachPlan *plan) {
    SmtpDataPut(data, "\r\n", 2);
    for (int i = 0; i < plan->files->count; i++)
        AttachFile(data, plan, &plan->files->items[i]);
    SmtpDataPrint(data, "\r\n--%s--", plan->boundary);
}
