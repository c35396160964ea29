/*
 * address - the address headers as the template shapes them (see address.h).
 *
 * Layer: below the message and the dialogue, which call it; it calls the
 * expansion, mime.h, the address rules of the core (cgi.h) and the core.
 *
 * The texts of one header share one room of AddressTextSize bytes, the room
 * of one configured text filled in, so that no header line grows past what
 * SMTP takes. The addresses are filled in first: a long display name can
 * only shorten itself, never the address.
 *
 * A display part that holds only words (atoms and blanks, RFC 5322) goes out
 * exactly as it was filled in. Anything else is written as one quoted-string
 * (or as encoded words, when a charset is given and the text needs one), so
 * that a comma, a colon or an angle bracket that a visitor typed stays part
 * of the name.
 */
#include "address.h"

#include <string.h>

#include "cgi.h"
#include "expand.h"
#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"

/*
 * Room for the pieces of one address written out: a display part quoted,
 * which a backslash before each octet at most doubles, with its quotes and
 * blanks, and its address, one configured text filled in.
 */
static const int AddressPieceSize = 3 * AddressTextSize + ConfigTextSize;

/* A phrase of atoms and blanks only, which needs no quotes. */
static int AddressIsPhrase(const char *text) {
    for (; *text != '\0'; text++)
        if (!CgiIsAtomCharacter(*text) && !StrIsBlankOrTab(*text))
            return 0;
    return 1;
}

/*
 * The end of the address that starts at text: the first comma outside a
 * quoted-string and outside "<...>", or the end.
 */
static int AddressPartEnd(const char *text, int length) {
    int quoted = 0;
    int angle = 0;

    for (int i = 0; i < length; i++) {
        char octet = text[i];

        if (quoted) {
            if (octet == '\\' && i + 1 < length)
                i++;
            else if (octet == '"')
                quoted = 0;
        } else if (angle) {
            angle = octet != '>';
        } else if (octet == '"') {
            quoted = 1;
        } else if (octet == '<') {
            angle = 1;
        } else if (octet == ',') {
            return i;
        }
    }
    return length;
}

/* The template's own "<...>" in a piece: the first "<" outside quotes and the next ">". */
static int AddressFindAngle(const char *text, int length, int *open, int *close) {
    int quoted = 0;

    *open = -1;
    for (int i = 0; i < length; i++) {
        char octet = text[i];

        if (*open >= 0) {
            if (octet == '>') {
                *close = i;
                return 1;
            }
        } else if (quoted) {
            if (octet == '\\' && i + 1 < length)
                i++;
            else if (octet == '"')
                quoted = 0;
        } else if (octet == '"') {
            quoted = 1;
        } else if (octet == '<') {
            *open = i;
        }
    }
    return 0;
}

static int AddressIsBlankRun(const char *text, int length) {
    for (int i = 0; i < length; i++)
        if (!StrIsBlankOrTab(text[i]))
            return 0;
    return 1;
}

/* A piece of template filled in as one line at the end of the list's text; returns its offset. */
static int AddressExpand(AddressList *list, const FieldList *fields, const char *piece,
                         int length) {
    char part[ConfigTextSize];
    int at = list->used;
    int room = AddressTextSize - at;

    if (room < ExpandOutputMin) {
        list->text[AddressTextSize] = '\0';
        return AddressTextSize;
    }
    if (length >= ConfigTextSize) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Address template too long (%d bytes)\n", length);
    }
    memcpy(part, piece, (size_t)length);
    part[length] = '\0';
    ExpandMessageLine(fields, part, list->text + at, room);
    list->used += StrLength(list->text + at) + 1;
    return at;
}

/* The address rule of the envelope: the text before the first ">", after its last "<". */
static AddressSpan AddressBare(const char *text, int start, int length) {
    AddressSpan span = {start, length};

    for (int i = 0; i < length; i++)
        if (text[start + i] == '>') {
            span.length = i;
            break;
        }
    for (int i = span.length - 1; i >= 0; i--)
        if (text[start + i] == '<') {
            span.start = start + i + 1;
            span.length -= i + 1;
            break;
        }
    return span;
}

static void AddressAddRecipient(AddressList *list, AddressSpan span) {
    if (list->recipientCount == AddressRecipientsMax) {
        list->tooMany = 1;
        return;
    }
    list->recipients[list->recipientCount++] = span;
}

/*
 * The recipients of a filled-in piece. In a list (several) each part
 * between commas is one, without the blanks around it, and a blank part is
 * none.
 */
static void AddressSplitRecipients(AddressList *list, int at, int several) {
    const char *text = list->text + at;
    int length = StrLength(text);
    int start = 0;

    if (!several) {
        AddressAddRecipient(list, AddressBare(list->text, at, length));
        return;
    }
    while (start <= length) {
        int end = start + AddressPartEnd(text + start, length - start);
        int first = start;
        int last = end;

        while (first < last && StrIsBlankOrTab(text[first]))
            first++;
        while (last > first && StrIsBlankOrTab(text[last - 1]))
            last--;
        if (last > first)
            AddressAddRecipient(list, AddressBare(list->text, at + first, last - first));
        start = end + 1;
    }
}

/* A piece's address, or the whole piece when it has no "<...>": filled in before the names. */
static void AddressAddPiece(AddressList *list, const FieldList *fields, const char *text, int start,
                            int length, int several) {
    AddressItem *item;
    int close = 0;
    const char *piece = text + start;

    if (list->count == AddressRecipientsMax) {
        list->tooMany = 1;
        return;
    }
    item = &list->items[list->count++];
    memset(item, 0, sizeof *item);
    item->templateStart = start;
    item->angle = AddressFindAngle(piece, length, &item->open, &close);
    if (!item->angle) {
        item->text = AddressExpand(list, fields, piece, length);
        AddressSplitRecipients(list, item->text, several);
        return;
    }
    item->address = AddressExpand(list, fields, piece + item->open + 1, close - item->open - 1);
    AddressSpan bare =
        AddressBare(list->text, item->address, StrLength(list->text + item->address));
    item->bareStart = bare.start;
    item->bareLength = bare.length;
    AddressAddRecipient(list, bare);
}

/*
 * The display part of the template: a quoted-string that the owner wrote
 * around it gives its content, without quotes and escapes; the blanks in
 * front of it are kept apart.
 */
static void AddressExpandDisplay(AddressList *list, const FieldList *fields, const char *text,
                                 AddressItem *item) {
    const char *display = text + item->templateStart;
    int length = item->open;
    int last = length;
    char content[ConfigTextSize];
    int used = 0;
    int quoted = 1;

    while (item->lead < length && StrIsBlankOrTab(display[item->lead]))
        item->lead++;
    while (last > item->lead && StrIsBlankOrTab(display[last - 1]))
        last--;
    if (last - item->lead < 2 || display[item->lead] != '"' || display[last - 1] != '"') {
        item->text = AddressExpand(list, fields, display, length);
        return;
    }
    for (int i = item->lead + 1; i < last - 1 && quoted; i++) {
        if (display[i] == '\\' && i + 1 < last - 1)
            i++;
        else if (display[i] == '"')
            quoted = 0;
        content[used++] = display[i];
    }
    if (!quoted) {
        item->text = AddressExpand(list, fields, display, length);
        return;
    }
    item->ownerQuoted = 1;
    item->text = AddressExpand(list, fields, content, used);
}

void AddressListParse(AddressList *list, const FieldList *fields, const char *text, int several) {
    int length;
    int start = 0;

    CheckArgument(list);
    CheckArgument(fields);
    CheckArgument(text);
    list->count = 0;
    list->recipientCount = 0;
    list->tooMany = 0;
    list->used = 0;
    length = StrLength(text);
    while (start <= length) {
        int end = several ? start + AddressPartEnd(text + start, length - start) : length;

        if (!several || !AddressIsBlankRun(text + start, end - start))
            AddressAddPiece(list, fields, text, start, end - start, several);
        start = end + 1;
    }
    /* A TO that names nothing is one empty address, which RCPT TO gives the server to judge. */
    if (list->count == 0)
        AddressAddPiece(list, fields, text, 0, length, several);
    if (list->recipientCount == 0)
        AddressAddRecipient(list, AddressSpan{0, 0});
}

void AddressListNames(AddressList *list, const FieldList *fields, const char *text) {
    CheckArgument(list);
    for (int i = 0; i < list->count; i++)
        if (list->items[i].angle)
            AddressExpandDisplay(list, fields, text, &list->items[i]);
}

void AddressRecipient(const AddressList *list, int index, char *output, int size) {
    AddressSpan span;

    CheckArgument(list);
    CheckArgument(output);
    if (index < 0 || index >= list->recipientCount) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "No recipient %d\n", index);
    }
    span = list->recipients[index];
    if (span.length > size - 1)
        span.length = size - 1;
    memcpy(output, list->text + span.start, (size_t)span.length);
    output[span.length] = '\0';
}

int AddressListIsMailbox(const AddressList *list) {
    const AddressItem *item = &list->items[0];

    CheckArgument(list);
    if (list->count != 1 || list->tooMany)
        return 0;
    return CgiIsAddressSpec(list->text + (item->angle ? item->address : item->text));
}

static void AddressPut(char *piece, int *length, const char *text, int count) {
    if (*length + count >= AddressPieceSize) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Address too long (%d bytes)\n", *length + count);
    }
    memcpy(piece + *length, text, (size_t)count);
    *length += count;
}

/* The text as one quoted-string: a backslash before each quote and backslash. */
static void AddressPutQuoted(char *piece, int *length, const char *text, int count) {
    AddressPut(piece, length, "\"", 1);
    for (int i = 0; i < count; i++) {
        if (text[i] == '"' || text[i] == '\\')
            AddressPut(piece, length, "\\", 1);
        AddressPut(piece, length, text + i, 1);
    }
    AddressPut(piece, length, "\"", 1);
}

static void AddressWriteAddress(MimeLine *line, const AddressList *list, const AddressItem *item) {
    char angle[AddressTextSize + 2];
    int length = 0;

    angle[length++] = '<';
    memcpy(angle + length, list->text + item->bareStart, (size_t)item->bareLength);
    length += item->bareLength;
    angle[length++] = '>';
    MimeLineWord(line, angle, length);
}

/*
 * A display part and its address; separated: a comma goes before it.
 * Without a charset the pieces go out as they are. With one, the address
 * takes a fold of its own when it does not fit, and a display part that
 * holds a word too long for any line is encoded, since encoded words can be
 * cut where a word cannot.
 */
static void AddressWriteAngle(MimeLine *line, const AddressList *list, const AddressItem *item,
                              const char *charset, int separated) {
    char piece[AddressPieceSize];
    int length = 0;
    const char *display = list->text + item->text;
    int first = 0;
    int last = StrLength(display);

    if (separated)
        AddressPut(piece, &length, ",", 1);
    while (first < last && StrIsBlankOrTab(display[first]))
        first++;
    while (last > first && StrIsBlankOrTab(display[last - 1]))
        last--;
    if (charset == nullptr || !MimeNeedsEncoding(display + first, last - first)) {
        MimeLine before = *line;

        if (!item->ownerQuoted && AddressIsPhrase(display)) {
            AddressPut(piece, &length, display, StrLength(display));
        } else {
            for (int i = 0; i < item->lead; i++)
                AddressPut(piece, &length, " ", 1);
            if (last > first) {
                AddressPutQuoted(piece, &length, display + first, last - first);
                AddressPut(piece, &length, " ", 1);
            }
        }
        if (charset != nullptr && last == first) {
            /* blanks that a visitor typed would make a line of blanks alone */
            MimeLineText(line, ",", separated);
            AddressWriteAddress(line, list, item);
            return;
        }
        if (charset == nullptr) {
            AddressPut(piece, &length, "<", 1);
            AddressPut(piece, &length, list->text + item->bareStart, item->bareLength);
            AddressPut(piece, &length, ">", 1);
            MimeLineText(line, piece, length);
            return;
        }
        while (StrIsBlankOrTab(piece[length - 1]))
            length--;
        MimeLineText(line, piece, length);
        if (before.overlong || !line->overlong) {
            AddressWriteAddress(line, list, item);
            return;
        }
        *line = before;
    }
    MimeLineText(line, ",", separated);
    MimeLineWords(line, display + first, last - first, charset, separated);
    AddressWriteAddress(line, list, item);
}

void AddressHeader(const AddressList *list, char *output, int size, const char *name,
                   const char *charset) {
    MimeLine line;
    int written = 0;

    CheckArgument(list);
    MimeLineStart(&line, output, size, name, charset != nullptr);
    for (int i = 0; i < list->count; i++) {
        const AddressItem *item = &list->items[i];
        const char *text = list->text + item->text;
        char piece[AddressPieceSize];
        int length = 0;

        if (item->angle) {
            AddressWriteAngle(&line, list, item, charset, written++ > 0);
            continue;
        }
        /* a part of a list filled in with nothing names nobody */
        if (list->count > 1 && AddressIsBlankRun(text, StrLength(text)))
            continue;
        if (written++ > 0)
            AddressPut(piece, &length, ",", 1);
        AddressPut(piece, &length, text, StrLength(text));
        MimeLineText(&line, piece, length);
    }
    MimeLineEnd(&line);
}

int AddressCount(const char *text) {
    int length;
    int start = 0;
    int count = 0;

    CheckArgument(text);
    length = StrLength(text);
    while (start <= length) {
        int end = start + AddressPartEnd(text + start, length - start);

        count += !AddressIsBlankRun(text + start, end - start);
        start = end + 1;
    }
    return count;
}
