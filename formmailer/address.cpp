/*
 * address - the address headers as the template shapes them (see address.h).
 *
 * Layer: below the message and the dialogue, which call it; it calls the
 * expansion, the configuration's sizes and key names, mime.h, the refusals'
 * record (smtp-cause.h), the address rules of the core (cgi.h) and the core.
 *
 * A template is read as it is written, before anything is filled in: its
 * commas outside quoted-strings and "<...>" part its pieces, and a piece's
 * own "<...>" holds its address. Each address and each display part is then
 * filled in within a slot of AddressSlotSize bytes of its own, so that a
 * long value can only stop the message, never cut another address or the
 * template's own text.
 *
 * An address whose template holds a placeholder must be one address as it
 * comes out: no value can end it early, open a quoted-string that the
 * template closes, or hold what a reader decodes. The template's own
 * addresses go out as they are written, as they always did, by the address
 * rule of the envelope: the text before the first ">", after its last "<".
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
#include "smtp-cause.h"
#include "tesk-core.h"
#include "tesk-str.h"

const AddressKind AddressFrom = {ConfigFrom, "From", 0, 0};
const AddressKind AddressTo = {ConfigTo, "To", 1, 0};
const AddressKind AddressReplyTo = {ConfigReplyTo, "Reply-To", 0, 1};

/* The ": " after a header's name, and the "\r\n" at its end. */
static const int AddressNameMarks = 2;
static const int AddressLineEndLength = 2;
/* The most characters a slot takes: those of one configured text. */
static const int AddressFillMax = AddressSlotSize - ExpandOutputMin;
/*
 * Room for one piece written out without encoded words: the template's
 * blanks before it, a comma, its display part quoted (each octet at most
 * twice, and the quotes), a blank and its address in brackets.
 */
static const int AddressPieceSize = 5 * AddressSlotSize;
/*
 * Besides the texts of a piece written without a charset: a comma, the
 * quotes and a blank of its display part, and the brackets of its address.
 */
static const int AddressPieceMarks = 6;
/* Folds at most double a text: each "\r\n" goes before a blank that a non-blank follows. */
static const int AddressFoldFactor = 2;
/*
 * With a charset, a display part of n octets takes at most this many
 * characters per octet as encoded words, folds included, and this many
 * more: the frames and folds of two words whose room is short, and the fold
 * and blank before the address. (Base64 words of the longest charset name
 * carry 15 octets in 78 characters; Q words are chosen only when they are
 * shorter in all.)
 */
static const int AddressEncodedFactor = 7;
static const int AddressEncodedSlack = 2 * (MimeCharsetMax + MimeHeaderLineMax);
/* No line of a message is longer (RFC 5322, section 2.1.1); a header without folds is one line. */
static const int AddressLineMax = 998;

/* A phrase of atoms and blanks only, which needs no quotes. */
static int AddressIsPhrase(const char *text) {
    for (; *text != '\0'; text++)
        if (!CgiIsAtomCharacter(*text) && !StrIsBlankOrTab(*text))
            return 0;
    return 1;
}

/* "=?" at text: readers take what follows for an encoded word (RFC 2047), even in quotes. */
static int AddressIsWordStart(const char *text, int length) {
    return length >= 2 && text[0] == '=' && text[1] == '?';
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

static int AddressLeadingBlanks(const char *text, int length) {
    int count = 0;

    while (count < length && StrIsBlankOrTab(text[count]))
        count++;
    return count;
}

/* The slot of item index: 0 for its address (or its whole piece), 1 for its display part. */
static char *AddressSlot(AddressList *list, int index, int display) {
    return list->text + (2 * index + display) * AddressSlotSize;
}

/* The text's line ends dropped, as from every header text that a template fills in. */
static void AddressDropLineEnds(char *text) {
    char *kept = text;

    for (; *text != '\0'; text++)
        if (*text != '\r' && *text != '\n')
            *kept++ = *text;
    *kept = '\0';
}

/*
 * A part of the template filled in, as one line, into slot; 0 when the
 * values do not fit in it. filled: the part holds an "&", where each
 * placeholder starts, so that what comes out is not the template's alone
 * (with a field of that name or without: a visitor can leave a field out).
 */
static int AddressFill(const FieldList *fields, const char *part, int length, char *slot,
                       int *filled) {
    char piece[ConfigTextSize];
    int written = 0;

    if (length >= ConfigTextSize) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Address template too long (%d bytes)\n", length);
    }
    memcpy(piece, part, (size_t)length);
    piece[length] = '\0';
    /* One more than fits, so that a cut shows as a text too long. */
    ExpandMessageText(fields, piece, slot, AddressSlotSize + 1, &written);
    if (written > AddressFillMax)
        return 0;
    *filled = memchr(piece, '&', (size_t)length) != nullptr;
    AddressDropLineEnds(slot);
    return 1;
}

/* The span of text at start, its blanks at both ends dropped. */
static void AddressTrim(const char *text, int *start, int *length) {
    while (*length > 0 && StrIsBlankOrTab(text[*start])) {
        (*start)++;
        (*length)--;
    }
    while (*length > 0 && StrIsBlankOrTab(text[*start + *length - 1]))
        (*length)--;
}

/* The address rule of the envelope: the text before the first ">", after its last "<". */
static void AddressBare(const char *text, int *start, int *length) {
    for (int i = 0; i < *length; i++)
        if (text[*start + i] == '>') {
            *length = i;
            break;
        }
    for (int i = *length - 1; i >= 0; i--)
        if (text[*start + i] == '<') {
            *start += i + 1;
            *length -= i + 1;
            break;
        }
}

/*
 * The display part of the template: a quoted-string that the owner wrote
 * around it gives its content, without quotes and escapes, to be filled in
 * and quoted again.
 */
static int AddressFillDisplay(AddressList *list, const FieldList *fields, const char *display,
                              int length, AddressItem *item) {
    char *slot = AddressSlot(list, list->recipientCount, 1);
    char content[ConfigTextSize];
    int last = length;
    int used = 0;
    int quoted = 1;

    item->text = (int)(slot - list->text);
    while (last > item->lead && StrIsBlankOrTab(display[last - 1]))
        last--;
    if (last - item->lead < 2 || display[item->lead] != '"' || display[last - 1] != '"')
        return AddressFill(fields, display, length, slot, &item->displayFilled);
    for (int i = item->lead + 1; i < last - 1 && quoted; i++) {
        if (display[i] == '\\' && i + 1 < last - 1)
            i++;
        else if (display[i] == '"')
            quoted = 0;
        content[used++] = display[i];
    }
    if (!quoted)
        return AddressFill(fields, display, length, slot, &item->displayFilled);
    item->ownerQuoted = 1;
    return AddressFill(fields, content, used, slot, &item->displayFilled);
}

/* The recipient of index, filled in; cut to size. */
void AddressRecipient(const AddressList *list, int index, char *output, int size) {
    int length;

    CheckArgument(list);
    CheckArgument(output);
    if (index < 0 || index >= list->recipientCount) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "No recipient %d\n", index);
    }
    length = list->items[index].addressLength;
    if (length > size - 1)
        length = size - 1;
    memcpy(output, list->text + list->items[index].address, (size_t)length);
    output[length] = '\0';
}

/*
 * An address whose template holds a placeholder, its blanks dropped: one
 * local-part@domain, and nothing in it that ends an address in a command
 * ("<", ">"), that no address holds (controls), or that a reader decodes.
 */
static int AddressIsOneAddress(const char *text, int length) {
    char address[AddressSlotSize];

    for (int i = 0; i < length; i++) {
        unsigned char octet = (unsigned char)text[i];

        if (octet < ' ' || octet == 127 || octet == '<' || octet == '>' ||
            AddressIsWordStart(text + i, length - i))
            return 0;
    }
    memcpy(address, text, (size_t)length);
    address[length] = '\0';
    return CgiIsAddressSpec(address);
}

/*
 * The address of the piece, in slot 0: filled in and as one address, or
 * the template's own as the envelope always took it. 0 with problem set.
 */
static int AddressFillAddress(AddressList *list, const FieldList *fields, const char *part,
                              int length, AddressItem *item, int *filled) {
    char *slot = AddressSlot(list, list->recipientCount, 0);

    if (!AddressFill(fields, part, length, slot, filled)) {
        list->problem = AddressTooLong;
        return 0;
    }
    item->address = (int)(slot - list->text);
    item->addressLength = StrLength(slot);
    AddressTrim(list->text, &item->address, &item->addressLength);
    list->text[item->address + item->addressLength] = '\0';
    if (!item->angle)
        item->text = item->address;
    if (!*filled) {
        AddressBare(list->text, &item->address, &item->addressLength);
        AddressTrim(list->text, &item->address, &item->addressLength);
        return 1;
    }
    if (item->addressLength == 0 ||
        AddressIsOneAddress(list->text + item->address, item->addressLength))
        return 1;
    list->problem = AddressNoAddress;
    list->problemText = item->address;
    list->problemLength = item->addressLength;
    return 0;
}

/* One piece of the template; one filled in with nothing names nobody in a list (several). */
static int AddressAddPiece(AddressList *list, const FieldList *fields, const char *piece,
                           int length, int several) {
    AddressItem *item = &list->items[list->recipientCount];
    int open = 0;
    int close = 0;
    int filled = 0;

    memset(item, 0, sizeof *item);
    item->lead = AddressLeadingBlanks(piece, length);
    item->angle = AddressFindAngle(piece, length, &open, &close);
    if (!item->angle && !AddressFillAddress(list, fields, piece, length, item, &filled))
        return 0;
    if (item->angle &&
        !AddressFillAddress(list, fields, piece + open + 1, close - open - 1, item, &filled))
        return 0;
    if (several && filled && item->addressLength == 0)
        return 1;
    if (item->angle && !AddressFillDisplay(list, fields, piece, open, item)) {
        list->problem = AddressTooLong;
        return 0;
    }
    list->recipientCount++;
    return 1;
}

int AddressListParse(AddressList *list, const FieldList *fields, const char *text, int several) {
    int length;
    int start = 0;
    int pieces = 0;

    CheckArgument(list);
    CheckArgument(fields);
    CheckArgument(text);
    list->recipientCount = 0;
    list->problem = AddressFine;
    length = StrLength(text);
    while (start <= length) {
        int end = start + AddressPartEnd(text + start, length - start);

        if (!AddressIsBlankRun(text + start, end - start)) {
            if (++pieces > (several ? AddressRecipientsMax : 1)) {
                list->problem = several ? AddressTooMany : AddressNotOne;
                return 0;
            }
            if (!AddressAddPiece(list, fields, text + start, end - start, several))
                return 0;
        }
        start = end + 1;
    }
    /* A TO that names nobody is one empty address, which RCPT TO gives the server to judge. */
    if (list->recipientCount == 0) {
        memset(&list->items[0], 0, sizeof list->items[0]);
        list->text[0] = '\0';
        list->recipientCount = 1;
    }
    return 1;
}

int AddressListIsMailbox(const AddressList *list) {
    char address[AddressSlotSize];

    CheckArgument(list);
    if (list->problem != AddressFine || list->recipientCount != 1)
        return 0;
    AddressRecipient(list, 0, address, sizeof address);
    return CgiIsAddressSpec(address);
}

static void AddressPut(char *piece, int *length, const char *text, int count) {
    if (*length + count >= AddressPieceSize) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Address too long (%d bytes)\n", *length + count);
    }
    memcpy(piece + *length, text, (size_t)count);
    *length += count;
}

/* The text as one quoted-string: a backslash before each quote, backslash and "=?". */
static void AddressPutQuoted(char *piece, int *length, const char *text, int count) {
    AddressPut(piece, length, "\"", 1);
    for (int i = 0; i < count; i++) {
        if (text[i] == '"' || text[i] == '\\' || AddressIsWordStart(text + i, count - i))
            AddressPut(piece, length, "\\", 1);
        AddressPut(piece, length, text + i, 1);
    }
    AddressPut(piece, length, "\"", 1);
}

static void AddressWriteAddress(MimeLine *line, const AddressList *list, const AddressItem *item) {
    char angle[AddressSlotSize + 2];
    int length = 0;

    angle[length++] = '<';
    memcpy(angle + length, list->text + item->address, (size_t)item->addressLength);
    length += item->addressLength;
    angle[length++] = '>';
    MimeLineWord(line, angle, length);
}

/*
 * A display part of atoms and blanks goes out as it stands, unless a
 * visitor's text in it would read as an encoded word.
 */
static int AddressDisplayAsItStands(const AddressItem *item, const char *display) {
    int length = StrLength(display);

    if (item->ownerQuoted || !AddressIsPhrase(display))
        return 0;
    for (int i = 0; item->displayFilled && i < length; i++)
        if (AddressIsWordStart(display + i, length - i))
            return 0;
    return 1;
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

        if (AddressDisplayAsItStands(item, display)) {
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
            AddressPut(piece, &length, list->text + item->address, item->addressLength);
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

/*
 * The most that writing item can add to a header line: without a charset
 * its texts with every octet of its display part escaped; with one, that
 * folded, which encoded words may replace.
 */
static int AddressWrittenMax(const AddressList *list, const AddressItem *item,
                             const char *charset) {
    int text = StrLength(list->text + item->text);
    int display = item->angle ? text : 0;
    int plain =
        item->lead + 2 * display + (item->angle ? item->addressLength : text) + AddressPieceMarks;

    if (charset == nullptr)
        return plain;
    return AddressFoldFactor * plain + AddressEncodedFactor * display + AddressEncodedSlack;
}

int AddressHeader(AddressList *list, char *output, int size, const char *name,
                  const char *charset) {
    MimeLine line;

    CheckArgument(list);
    MimeLineStart(&line, output, size, name, charset != nullptr);
    for (int i = 0; i < list->recipientCount; i++) {
        const AddressItem *item = &list->items[i];
        const char *text = list->text + item->text;
        char piece[AddressPieceSize];
        int length = 0;

        if (line.length + AddressWrittenMax(list, item, charset) + AddressLineEndLength >= size) {
            list->problem = AddressLineTooLong;
            return 0;
        }
        if (item->angle) {
            AddressWriteAngle(&line, list, item, charset, i > 0);
            continue;
        }
        if (i > 0)
            AddressPut(piece, &length, ",", 1);
        for (int k = 0; k < item->lead; k++)
            AddressPut(piece, &length, " ", 1);
        AddressPut(piece, &length, text, StrLength(text));
        MimeLineText(&line, piece, length);
    }
    MimeLineEnd(&line);
    if (charset == nullptr && line.length - AddressLineEndLength > AddressLineMax) {
        list->problem = AddressLineTooLong;
        return 0;
    }
    return 1;
}

/* Why the list does not hold: one trace line, and the cause of a delivery not sent. */
static void AddressTraceProblem(const AddressList *list, const AddressKind *kind) {
    const char *key = ConfigKeyName(kind->key);

    switch (list->problem) {
    case AddressTooMany:
        SmtpRefusal("%s names more than %d addresses: not sent", key, AddressRecipientsMax);
        break;
    case AddressNotOne:
        SmtpRefusal("%s names more than one address: not sent", key);
        break;
    case AddressNoAddress:
        SmtpRefusal("%s: '%.*s' is no single address: not sent", key, list->problemLength,
                    list->text + list->problemText);
        break;
    case AddressTooLong:
        SmtpRefusal("%s: a value does not fit in the %d characters of its address or name: not "
                    "sent",
                    key, AddressFillMax);
        break;
    case AddressLineTooLong:
        SmtpRefusal("%s: the %s line would be too long: not sent", key, kind->header);
        break;
    }
}

/*
 * Whether the header can be written: surely when the most that its pieces
 * can take fits, else as a header written aside shows.
 */
static int AddressHeaderFits(AddressList *list, const char *name, const char *charset) {
    char line[MimeHeaderSize];
    int most = StrLength(name) + AddressNameMarks + AddressLineEndLength;

    for (int i = 0; i < list->recipientCount; i++)
        most += AddressWrittenMax(list, &list->items[i], charset);
    if (charset == nullptr ? most - AddressLineEndLength <= AddressLineMax : most < MimeHeaderSize)
        return 1;
    return AddressHeader(list, line, sizeof line, name, charset);
}

int AddressListFill(AddressList *list, const FieldList *fields, const char *text,
                    const AddressKind *kind, const char *charset) {
    CheckArgument(kind);
    if (AddressListParse(list, fields, text, kind->several) &&
        AddressHeaderFits(list, kind->header, charset) &&
        (!kind->mailbox || AddressListIsMailbox(list)))
        return 1;
    if (!kind->mailbox)
        AddressTraceProblem(list, kind);
    return 0;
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
