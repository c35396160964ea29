// oracles - independent models of the program's rules (see oracles.h).
#include "oracles.h"

#include <ctype.h>
#include <string.h>

// Works out from plain strings what a template and a list of fields should give, so that the
// program's own result can be compared with it. FieldModelOf copies the fields, in their order,
// into name and value pairs, and the expansion functions look names up there. AddressesModelOf
// joins most of the rest: it splits the template at its commas first, fills in each address and
// display part alone, judges the filled address, and then builds the header from the pieces it
// kept. Splitting before filling is what keeps a comma in a value from making a further address.
// Nothing is kept between calls.
FieldModel FieldModelOf(const FieldList *fields) {
    FieldModel model;

    for (int i = 0; i < fields->count; i++)
        model.push_back({fields->items[i].name, fields->items[i].value});
    return model;
}

// The scan in ExpandModel runs one character past this limit, so that a name of 80 can be told
// from one of 79 and left as text.
static const size_t PlaceholderNameMax = 79;

// A second '&' ends a name too: in "&a&b;" the "&a" stays text and "b" is looked up. Octets from
// 128 up may be part of a name, as c is unsigned.
static int EndsName(unsigned char c) {
    return c <= ' ' || c == '&' || c == ';';
}

static int SameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        // Only ASCII is folded; octets from 128 up must be equal, so the result does not depend on
        // how a locale folds them.
        if (x < 128 && y < 128 && tolower(x) != tolower(y))
            return 0;
        if ((x >= 128 || y >= 128) && x != y)
            return 0;
    }
    return 1;
}

// With duplicate names the first in list order wins. A null result means no such field, which
// differs from a field with an empty value: that one replaces its placeholder with nothing.
static const std::string *FindValue(const FieldModel &fields, const std::string &name) {
    for (const auto &field : fields)
        if (SameNoCase(field.first, name))
            return &field.second;
    return nullptr;
}

std::string ExpandModel(const FieldModel &fields, const std::string &text, int size) {
    // size must be at least 2, since room is unsigned. Both the loop and the cut of a value below
    // hold out to this many characters.
    size_t room = size - 2;
    std::string out;

    for (size_t i = 0; out.size() < room && i < text.size();) {
        if (text[i] == '&') {
            size_t n = 0;
            while (n <= PlaceholderNameMax && i + 1 + n < text.size() && !EndsName(text[i + 1 + n]))
                n++;
            const std::string *value = nullptr;
            // Without a ';' right behind the name, or without a field of that name, value stays
            // null and the '&' is copied as one ordinary character; the scan then goes on with the
            // character after it.
            if (n <= PlaceholderNameMax && i + 1 + n < text.size() && text[i + 1 + n] == ';')
                value = FindValue(fields, text.substr(i + 1, n));
            if (value) {
                // The value goes straight to the output and is not scanned again, so a value "&a;"
                // stays as it is. For "&a;" n is 1 and i moves on by 3, past the '&' and the ';'.
                out += value->substr(0, room - out.size());
                i += n + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string ExpandLineModel(const FieldModel &fields, const std::string &text, int size) {
    std::string line;

    // Line ends are dropped after the expansion, so they still use up its room.
    for (char c : ExpandModel(fields, text, size))
        if (c != '\r' && c != '\n')
            line += c;
    return line;
}

std::string CrLfModel(const std::string &text) {
    std::string out;

    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A pair is taken as one line end, but "\n\r" is two and gives "\r\n\r\n".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

int ValidUtf8Model(const std::string &text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = text[i];
        // The top bits of the lead octet tell how many octets follow: 0xC3 >> 5 is 6, so one does.
        // 9 marks an octet that cannot lead, such as a continuation octet standing alone.
        size_t more = c < 0x80         ? 0
                      : (c >> 5) == 6  ? 1
                      : (c >> 4) == 14 ? 2
                      : (c >> 3) == 30 ? 3
                                       : 9;
        // i + more is the index of the last octet needed, so a character cut off by the end of the
        // text fails here, before the loop below could read past it.
        if (more == 9 || i + more >= text.size())
            return more == 0;
        for (; more > 0; more--)
            if (((unsigned char)text[++i] >> 6) != 2)
                return 0;
    }
    return 1;
}

static int EmailCharacter(unsigned char c) {
    return (c < 128 && isalnum(c)) || c == '-' || c == '+' || c == '_' || c == '@' || c == '.';
}

int EmailModel(const std::string &text) {
    size_t at = text.find('@');

    if (text.empty() || at == 0 || at == std::string::npos ||
        text.find('@', at + 1) != std::string::npos)
        return 0;
    for (unsigned char c : text)
        if (!EmailCharacter(c))
            return 0;
    if (text.find("..") != std::string::npos)
        return 0;
    std::string domain = text.substr(at + 1);
    return domain[0] != '.' && domain.find('.') != std::string::npos && domain.size() >= 4;
}

/* ---- Address headers ---------------------------------------------------- */

/* Each address and each display part fills a room of one configured text. */
static const size_t AddressFillMax = 318;
static const size_t RecipientsMax = 32;
static const size_t LineMax = 998;

static int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

static std::string Trim(const std::string &text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        first++;
    while (last > first && IsBlank(text[last - 1]))
        last--;
    return text.substr(first, last - first);
}

static int IsBlankText(const std::string &text) {
    return Trim(text).empty();
}

/* The parts between commas outside "..." (with its backslash pairs) and outside <...>. */
std::vector<std::string> SplitAddressesModel(const std::string &text) {
    // There is at least one part from the start, so an empty text gives one empty part and a
    // trailing comma leaves an empty one at the end. Callers drop the blank ones.
    std::vector<std::string> parts(1);
    enum { Plain, Quoted, Angle } state = Plain;

    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (state == Plain && c == ',') {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
        // The escaped character is taken together with its backslash, so that an escaped quote
        // does not end the quoted state and expose a later comma.
        if (state == Quoted && c == '\\' && i + 1 < text.size())
            parts.back() += text[++i];
        else if (state == Quoted && c == '"')
            state = Plain;
        else if (state == Angle && c == '>')
            state = Plain;
        else if (state == Plain && c == '"')
            state = Quoted;
        else if (state == Plain && c == '<')
            state = Angle;
    }
    return parts;
}

// Takes what lies between the first '>' and the last '<' before it: "a<b@x" gives "b@x". Without
// brackets the text comes back whole.
static std::string Bare(const std::string &text) {
    std::string address = text.substr(0, text.find('>'));
    size_t open = address.rfind('<');
    return open == std::string::npos ? address : address.substr(open + 1);
}

static int AtomOctet(unsigned char c) {
    // The test of c before strchr matters, because strchr also finds the terminating zero and
    // would count a NUL as an atom character.
    return c >= 128 || isalnum(c) || (c && strchr("!#$%&'*+-/=?^_`{|}~", c));
}

static int PhraseModel(const std::string &text) {
    // An empty text passes, so an address without a display name needs no quotes.
    for (unsigned char c : text)
        if (!AtomOctet(c) && !IsBlank(c))
            return 0;
    return 1;
}

static int DotAtomModel(const std::string &text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string::npos)
        return 0;
    for (unsigned char c : text)
        if (c != '.' && !AtomOctet(c))
            return 0;
    return 1;
}

static int QuotedStringModel(const std::string &text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return 0;
    for (size_t i = 1; i + 1 < text.size(); i++) {
        if (text[i] == '"')
            return 0;
        // A backslash may not escape the closing quote. In "abc\" the backslash is at 4 and the
        // step lands on 5, the last index, so it fails; with two backslashes the step lands on the
        // second and the quote still closes.
        if (text[i] == '\\' && ++i == text.size() - 1)
            return 0;
    }
    return 1;
}

static int DomainLiteralModel(const std::string &text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return 0;
    return text.substr(1, text.size() - 2).find_first_of("[]\\ \t") == std::string::npos;
}

/* local-part@domain, split at the last "@". */
static int SpecModel(const std::string &address) {
    // The last "@" is the right one because a quoted local part may hold others. An unquoted
    // second one is left in the local part, where the dot-atom test turns it down.
    size_t at = address.rfind('@');
    if (at == std::string::npos)
        return 0;
    std::string local = address.substr(0, at), domain = address.substr(at + 1);
    return (DotAtomModel(local) || QuotedStringModel(local)) &&
           (DotAtomModel(domain) || DomainLiteralModel(domain));
}

int OneAddressModel(const std::string &address) {
    for (size_t i = 0; i < address.size(); i++) {
        unsigned char c = address[i];
        if (c < ' ' || c == 127 || c == '<' || c == '>' || address.compare(i, 2, "=?") == 0)
            return 0;
    }
    return SpecModel(address);
}

struct PieceModel {
    std::string piece;
    int angle = 0;
    size_t open = 0, close = 0;
    std::string text;    /* the display part filled in, or the whole piece trimmed */
    std::string address; /* as the envelope carries it */
    int displayFilled = 0;
    int ownerQuoted = 0;
    size_t lead = 0;
};

/* The first "<" outside quotes, and the first ">" behind it. */
static void FindAngleModel(PieceModel *p) {
    int quoted = 0;
    for (size_t i = 0; i < p->piece.size(); i++) {
        char c = p->piece[i];
        if (quoted) {
            if (c == '\\' && i + 1 < p->piece.size())
                i++;
            else if (c == '"')
                quoted = 0;
        } else if (c == '"') {
            quoted = 1;
        } else if (c == '<') {
            // The closing bracket is searched for without regard to quotes. If there is none,
            // angle stays 0 and the whole piece counts as the address.
            size_t close = p->piece.find('>', i + 1);
            if (close == std::string::npos)
                return;
            p->angle = 1, p->open = i, p->close = close;
            return;
        }
    }
}

/* The owner's quoted display part: its content without the escapes, or 0. */
static int OwnerQuotedModel(const std::string &display, std::string *content) {
    // This looks at the template before anything is filled in, so a quote inside a value cannot
    // end the owner's quotes. After a 0 the content may be partly written and must not be used.
    std::string inner = Trim(display);
    if (inner.size() < 2 || inner.front() != '"' || inner.back() != '"')
        return 0;
    for (size_t i = 1; i + 1 < inner.size(); i++) {
        if (inner[i] == '\\' && i + 2 < inner.size())
            i++;
        else if (inner[i] == '"')
            return 0;
        *content += inner[i];
    }
    return 1;
}

static std::string QuoteModel(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); i++) {
        // The "=" of each "=?" gets a backslash as well, so that a typed name is not written as a
        // bare encoded word.
        if (text[i] == '"' || text[i] == '\\' || text.compare(i, 2, "=?") == 0)
            out += '\\';
        out += text[i];
    }
    return out + "\"";
}

/* A template part filled in within its room, as one line; 0 when it does not fit. */
static int FillModel(const FieldModel &fields, const std::string &part, std::string *line,
                     int *filled) {
    // The size gives a room of 319, one more than allowed, so a text that is too long shows as 319
    // characters instead of being cut to 318 unnoticed. Line ends count, as they go only
    // afterwards.
    std::string raw = ExpandModel(fields, part, (int)AddressFillMax + 3);
    if (raw.size() > AddressFillMax)
        return 0;
    *filled = part.find('&') != std::string::npos;
    line->clear();
    for (char c : raw)
        if (c != '\r' && c != '\n')
            *line += c;
    return 1;
}

AddressesModel AddressesModelOf(const FieldModel &fields, const std::string &text, int several,
                                const std::string &name, int charset) {
    AddressesModel model;
    std::vector<PieceModel> pieces;

    for (const std::string &piece : SplitAddressesModel(text))
        if (!IsBlankText(piece)) {
            PieceModel p;
            p.piece = piece;
            pieces.push_back(p);
        }
    // Blank pieces are already gone, but pieces that will turn out empty once filled in still
    // count here.
    if (pieces.size() > (several ? RecipientsMax : 1)) {
        model.refused = 1;
        model.tooMany = several;
        return model;
    }
    std::vector<PieceModel> kept;
    for (PieceModel &p : pieces) {
        std::string filledIn;
        int filled = 0;
        FindAngleModel(&p);
        // The piece is known not to be blank, so a character is found and lead is the number of
        // blanks before it.
        p.lead = p.piece.find_first_not_of(" \t");
        std::string part = p.angle ? p.piece.substr(p.open + 1, p.close - p.open - 1) : p.piece;
        if (!FillModel(fields, part, &filledIn, &filled)) {
            model.refused = 1;
            return model;
        }
        p.text = p.address = Trim(filledIn);
        // Text that the template wrote itself is only reduced to its bare address. As soon as the
        // part holds an "&", even one that is no placeholder, the result must be one whole address
        // or be empty.
        if (!filled)
            p.address = Trim(Bare(p.address));
        else if (!p.address.empty() && !OneAddressModel(p.address)) {
            model.refused = 1;
            return model;
        }
        // Only a list drops a piece whose address was filled in with nothing. A single address is
        // kept empty, so "Ann <&n;>" becomes "Ann <>".
        if (several && filled && p.address.empty())
            continue;
        if (p.angle) {
            std::string display = p.piece.substr(0, p.open), content;
            p.ownerQuoted = OwnerQuotedModel(display, &content);
            if (!FillModel(fields, p.ownerQuoted ? content : display, &p.text, &p.displayFilled)) {
                model.refused = 1;
                return model;
            }
        }
        kept.push_back(p);
    }
    // There is always at least one recipient to report, even if it is the empty address.
    if (kept.empty()) {
        PieceModel empty;
        empty.lead = 0;
        kept.push_back(empty);
    }
    for (size_t i = 0; i < kept.size(); i++) {
        const PieceModel &p = kept[i];
        model.recipients.push_back(p.address);
        if (i > 0)
            model.header += ",";
        model.mailboxes.push_back({p.angle ? Trim(p.text) : "", p.angle ? p.address : p.text});
        if (!p.angle) {
            model.header += std::string(p.lead, ' ') + p.text;
            continue;
        }
        // Encoded words consist of atom characters and would pass as a phrase, so a filled display
        // part with "=?" is sent to the quotes, while one the owner wrote out stays as it is.
        if (!p.ownerQuoted && PhraseModel(p.text) &&
            !(p.displayFilled && p.text.find("=?") != std::string::npos)) {
            model.header += p.text;
        } else {
            // Quoting drops the blanks around the name, so the blanks before the piece and the one
            // before "<" are put back here. An unquoted phrase still has its own.
            model.header += std::string(p.lead, ' ');
            if (!Trim(p.text).empty())
                model.header += QuoteModel(Trim(p.text)) + " ";
        }
        model.header += "<" + p.address + ">";
    }
    /* Without a charset the header is one line; with one it is folded. */
    if (!charset && name.size() + 2 + model.header.size() > LineMax) {
        model.refused = 1;
        return model;
    }
    // The template's own addresses were not judged above, so a list that is not refused may still
    // be no mailbox, as "Ann <a>" shows.
    model.mailbox = kept.size() == 1 && SpecModel(kept[0].address);
    return model;
}
