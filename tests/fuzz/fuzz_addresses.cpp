// fuzz_addresses - a TO of one to six pieces of the shapes that site owners
// write (literal addresses, names and addresses from fields, a field inside
// the owner's address), and a FROM of four shapes, filled with fuzzed
// values, with and without CHARSET, sent to a server that takes everything.
//
// The oracle knows only the template and the values, not the program's
// rules for either. When the message goes out: there is one RCPT for each
// piece the template writes, in its order, but for a piece whose address is
// one placeholder filled in with blanks only; each address that the template
// writes literally is that RCPT, whole; an address with a field's text inside
// keeps the template's text at both of its ends; no envelope address holds a
// bracket, a line end, a blank at an end or "=?"; and the To and From
// headers, unfolded and read as an RFC 5322 address list, give exactly the
// envelope's addresses, in order. When the message does not go out, nothing
// after HELO was sent, and some value was not a plain one for its place: a
// message whose values are all plain words (and plain addresses where the
// template takes a whole address) is always sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "email.h"
#include "fake-net.h"
#include "harness.h"
#include "../test-fields.h"
#include "config.h"

static const size_t ValueMax = 340;
static const size_t PiecesMax = 6;
static const size_t PlainMax = 40;

/* Where a field's text goes in a piece. */
enum Place {
    PlaceNone,    /* not used */
    PlaceName,    /* a display part */
    PlaceLocal,   /* a part of the template's address */
    PlaceAddress, /* the whole address */
};

/* One shape of a TO piece: %d is the piece's number, v and w its fields. */
struct Shape {
    const char *text;
    Place v;
    Place w;
    const char *prefix; /* the envelope address begins with it, %d filled in; null: any */
    const char *suffix; /* and ends with it */
    int literal;        /* the envelope address is prefix and suffix alone */
};

static const Shape Shapes[] = {
    {"lit%d@example.org", PlaceNone, PlaceNone, "lit%d@example.org", "", 1},
    {"Owner <lit%d@example.org>", PlaceNone, PlaceNone, "lit%d@example.org", "", 1},
    {"&v%d; <lit%d@example.org>", PlaceName, PlaceNone, "lit%d@example.org", "", 1},
    {"\"&v%d;\" <lit%d@example.org>", PlaceName, PlaceNone, "lit%d@example.org", "", 1},
    {"&v%d;", PlaceAddress, PlaceNone, nullptr, nullptr, 0},
    {"<pre%d-&v%d;@example.org>", PlaceLocal, PlaceNone, "pre%d-", "@example.org", 0},
    {"&w%d; <&v%d;>", PlaceAddress, PlaceName, nullptr, nullptr, 0},
    {"\"Sales, &w%d;\" <&v%d;@example.org>", PlaceLocal, PlaceName, "", "@example.org", 0},
    {"  lit%d@example.org ", PlaceNone, PlaceNone, "lit%d@example.org", "", 1},
};
static const size_t ShapeCount = sizeof Shapes / sizeof Shapes[0];

static const struct {
    const char *text;
    Place f;
    const char *suffix;
} FromShapes[] = {
    {"web@example.org", PlaceNone, "web@example.org"},
    {"&f; <web@example.org>", PlaceName, "web@example.org"},
    {"&f;", PlaceAddress, ""},
    {"&f;@example.org", PlaceLocal, "@example.org"},
};

/* The text with the piece's number in place of each "%d". */
static std::string Numbered(const char *format, size_t number) {
    std::string text = format;
    for (size_t at; (at = text.find("%d")) != std::string::npos;)
        text.replace(at, 2, std::to_string(number));
    return text;
}

static int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

static std::string WithoutLineEnds(const std::string &text) {
    std::string kept;
    for (char c : text)
        if (c != '\r' && c != '\n')
            kept += c;
    return kept;
}

static int IsBlankText(const std::string &text) {
    for (char c : WithoutLineEnds(text))
        if (!IsBlank(c))
            return 0;
    return 1;
}

static int IsWord(const std::string &text, int blanks) {
    if (text.empty() || text.size() > PlainMax)
        return 0;
    for (unsigned char c : text)
        if (!isalnum(c) && !(blanks && c == ' '))
            return 0;
    return 1;
}

/* A value that fits its place as anyone would fill it in. */
static int IsPlain(const std::string &value, Place place) {
    size_t at = value.find('@');
    switch (place) {
    case PlaceNone:
        return 1;
    case PlaceName:
        return IsWord(value, 1) && !IsBlank(value[0]) && !IsBlank(value.back());
    case PlaceLocal:
        return IsWord(value, 0);
    case PlaceAddress:
        return at != std::string::npos && IsWord(value.substr(0, at), 0) && value.size() > at + 5 &&
               value.compare(value.size() - 4, 4, ".org") == 0 &&
               IsWord(value.substr(at + 1, value.size() - at - 5), 0);
    }
    return 0;
}

static int EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* The envelope's lines up to DATA, and the header block's fields unfolded. */
struct Sent {
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<std::pair<std::string, std::string>> headers;
};

static Sent ReadSent(const std::string &wire) {
    Sent sent;
    size_t data = wire.find("\r\nDATA\r\n");
    HarnessCheck(data != std::string::npos, "no DATA in '%.300s'", wire.c_str());
    for (size_t start = 0; start < data + 2;) {
        size_t end = wire.find("\r\n", start);
        std::string line = wire.substr(start, end - start);
        if (line.rfind("MAIL From: <", 0) == 0)
            sent.sender = line.substr(12, line.size() - 13);
        if (line.rfind("RCPT TO: <", 0) == 0)
            sent.recipients.push_back(line.substr(10, line.size() - 11));
        start = end + 2;
    }
    size_t end = wire.find("\r\n\r\n", data + 8);
    HarnessCheck(end != std::string::npos, "no end of the header block");
    for (size_t start = data + 8; start < end + 2;) {
        size_t next = wire.find("\r\n", start);
        std::string line = wire.substr(start, next - start);
        if (!line.empty() && IsBlank(line[0])) {
            HarnessCheck(!sent.headers.empty(), "a folded line first");
            sent.headers.back().second += line;
        } else {
            size_t colon = line.find(": ");
            HarnessCheck(colon != std::string::npos, "no header: '%s'", line.c_str());
            sent.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        start = next + 2;
    }
    return sent;
}

static std::string Trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/*
 * The bare address of one mailbox as a reader parses it: the text of its angle
 * brackets, or the whole when it has none. Outside quoted-strings and
 * domain literals, a display part holds no special, the address no blank,
 * and nothing follows the ">".
 */
static std::string ReadMailbox(const std::string &text, const std::string &list) {
    std::string plain; /* the octets outside quotes and literals, in order */
    size_t open = std::string::npos, close = std::string::npos;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '"') {
            for (i++; i < text.size() && text[i] != '"'; i++)
                if (text[i] == '\\')
                    i++;
            HarnessCheck(i < text.size(), "an open quoted-string in '%s'", list.c_str());
            plain += 'q';
        } else if (c == '[') {
            i = text.find(']', i);
            HarnessCheck(i != std::string::npos, "an open domain literal in '%s'", list.c_str());
            plain += 'q';
        } else if (c == '<') {
            HarnessCheck(open == std::string::npos, "a second '<' in '%s'", list.c_str());
            open = i;
        } else if (c == '>') {
            HarnessCheck(open != std::string::npos && close == std::string::npos,
                         "a '>' out of place in '%s'", list.c_str());
            close = i;
        } else {
            HarnessCheck(!strchr("()\\;:", c), "'%c' outside quotes in '%s'", c, list.c_str());
            HarnessCheck(close == std::string::npos || IsBlank(c), "'%c' after an address in '%s'",
                         c, list.c_str());
            if (open == std::string::npos)
                plain += c;
        }
    }
    if (open == std::string::npos) {
        std::string address = Trimmed(text);
        HarnessCheck(Trimmed(plain).find_first_of(" \t") == std::string::npos,
                     "a blank inside the address of '%s'", list.c_str());
        return address;
    }
    HarnessCheck(close != std::string::npos, "an open '<' in '%s'", list.c_str());
    HarnessCheck(plain.find_first_of("@.,[]") == std::string::npos, "a special in the name of '%s'",
                 list.c_str());
    return text.substr(open + 1, close - open - 1);
}

/* The address list split at its commas outside quotes, literals and brackets. */
static std::vector<std::string> ReadAddressList(const std::string &list) {
    std::vector<std::string> addresses;
    size_t start = 0;
    int angle = 0;
    for (size_t i = 0; i <= list.size(); i++) {
        char c = i < list.size() ? list[i] : ',';
        if (c == '"') {
            for (i++; i < list.size() && list[i] != '"'; i++)
                if (list[i] == '\\')
                    i++;
        } else if (c == '[') {
            size_t close = list.find(']', i);
            i = close == std::string::npos ? list.size() : close;
        } else if (c == '<' || c == '>') {
            angle = c == '<';
        } else if (c == ',' && !angle) {
            addresses.push_back(ReadMailbox(list.substr(start, i - start), list));
            start = i + 1;
        }
    }
    return addresses;
}

static const std::string &HeaderOf(const Sent &sent, const char *name) {
    for (const auto &header : sent.headers)
        if (header.first == name)
            return header.second;
    HarnessCheck(0, "no %s header", name);
    return sent.headers[0].second;
}

static void CheckEnvelopeAddress(const std::string &address) {
    HarnessCheck(address.find_first_of("<>\r\n") == std::string::npos &&
                     address.find("=?") == std::string::npos,
                 "the envelope address '%s'", address.c_str());
    HarnessCheck(address.empty() || (!IsBlank(address[0]) && !IsBlank(address.back())),
                 "blanks around the envelope address '%s'", address.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    int charset = input.ConsumeBool();
    size_t fromShape = input.ConsumeIntegralInRange<size_t>(0, 3);
    size_t count = input.ConsumeIntegralInRange<size_t>(1, PiecesMax);
    std::vector<const Shape *> shapes;
    for (size_t k = 0; k < count; k++)
        shapes.push_back(&Shapes[input.ConsumeIntegralInRange<size_t>(0, ShapeCount - 1)]);
    FieldPairs pairs = {{"f", UpToNul(input.ConsumeRandomLengthString(ValueMax))}};
    for (size_t k = 0; k < count; k++) {
        pairs.push_back({Numbered("v%d", k), UpToNul(input.ConsumeRandomLengthString(ValueMax))});
        pairs.push_back({Numbered("w%d", k), UpToNul(input.ConsumeRandomLengthString(ValueMax))});
    }

    std::string to;
    int plain = IsPlain(pairs[0].second, FromShapes[fromShape].f);
    size_t recipients = 0; /* one for each piece that names someone */
    for (size_t k = 0; k < count; k++) {
        to += (k ? ", " : "") + Numbered(shapes[k]->text, k);
        plain &= IsPlain(pairs[1 + 2 * k].second, shapes[k]->v);
        plain &= IsPlain(pairs[2 + 2 * k].second, shapes[k]->w);
        recipients += shapes[k]->v != PlaceAddress || !IsBlankText(pairs[1 + 2 * k].second);
    }
    HarnessCheck(to.size() < ConfigTextSize, "a TO of %zu octets", to.size());

    ConfigEntry entry;
    ConfigOptional optional;
    memset(&entry, 0, sizeof entry);
    memset(&optional, 0, sizeof optional);
    strcpy(entry.server, "mail.test");
    strcpy(entry.from, FromShapes[fromShape].text);
    strcpy(entry.to, to.c_str());
    strcpy(ConfigOptionalRoom(&optional, ConfigCharset), charset ? "utf-8" : "");
    entry.optional = &optional;
    std::vector<char> body = {'b', '\0'};
    entry.body = body.data();

    TestFields fields(pairs, 4000);
    int result = 0;
    /* A TO that names nobody is one empty address. */
    std::string wire =
        FakeNetMail(fields.list(), &entry, recipients > 0 ? (int)recipients : 1, &result);
    if (!result) {
        HarnessCheck(wire == "HELO [127.0.0.1]\r\n", "sent before it stopped: '%.300s'",
                     wire.c_str());
        HarnessCheck(!plain, "plain values, and the message was not sent: TO '%s'", to.c_str());
        return 0;
    }

    Sent sent = ReadSent(wire);
    size_t r = 0;
    for (size_t k = 0; k < count; k++) {
        const Shape *shape = shapes[k];
        const std::string &v = pairs[1 + 2 * k].second;
        if (shape->v == PlaceAddress && IsBlankText(v))
            continue;
        HarnessCheck(r < sent.recipients.size(), "%zu RCPT for TO '%s'", sent.recipients.size(),
                     to.c_str());
        const std::string &address = sent.recipients[r++];
        CheckEnvelopeAddress(address);
        if (shape->literal)
            HarnessCheck(address == Numbered(shape->prefix, k), "RCPT '%s' for piece %zu of '%s'",
                         address.c_str(), k, to.c_str());
        else if (shape->prefix)
            HarnessCheck(address.rfind(Numbered(shape->prefix, k), 0) == 0 &&
                             EndsWith(address, shape->suffix),
                         "RCPT '%s' lost the ends of piece %zu of '%s'", address.c_str(), k,
                         to.c_str());
        else
            HarnessCheck(address == Trimmed(WithoutLineEnds(v)), "RCPT '%s' for the value '%s'",
                         address.c_str(), v.c_str());
    }
    HarnessCheck(r == recipients, "the oracle counted %zu, not %zu", r, recipients);
    HarnessCheck(r == sent.recipients.size() ||
                     (r == 0 && sent.recipients.size() == 1 && sent.recipients[0].empty()),
                 "%zu RCPT, not %zu, for TO '%s'", sent.recipients.size(), r, to.c_str());
    if (r > 0) {
        std::vector<std::string> read = ReadAddressList(HeaderOf(sent, "To"));
        HarnessCheck(read == sent.recipients, "the To header '%s' reads otherwise than the RCPT",
                     HeaderOf(sent, "To").c_str());
    }

    CheckEnvelopeAddress(sent.sender);
    HarnessCheck(EndsWith(sent.sender, FromShapes[fromShape].suffix), "MAIL From: <%s>",
                 sent.sender.c_str());
    std::vector<std::string> from = ReadAddressList(HeaderOf(sent, "From"));
    HarnessCheck(sent.sender.empty() || from == std::vector<std::string>{sent.sender},
                 "the From header '%s' reads otherwise than MAIL From: <%s>",
                 HeaderOf(sent, "From").c_str(), sent.sender.c_str());
    return 0;
}
