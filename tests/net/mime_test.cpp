// mime - the MIME pieces of a message with a CHARSET: which charset names are
// used, the quoted-printable form of single octets, and header lines with
// encoded words and folds (address lines through the address module).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"
#include "mime.h"
#include "net-test.h"

namespace {

// Checks the MIME pieces from the smallest up: charset names, single quoted-printable octets, then
// whole header lines. Header() sends a case either straight to MimeHeaderText() or through
// AddressLine(), which parses an address list before writing it. The table compares exact lines,
// folds included. The last test instead checks rules that must hold for long mixed texts: line
// length, whole characters and an intact address.
struct CharsetCase {
    std::string name;
    int usable;
};

TEST(MimeCharset, OnlyShortTokensAreUsed) {
    // The name is written into the header between '?' marks, so blanks, quotes, separators,
    // control characters and octets above 127 are refused. 40 octets is the longest name accepted.
    const CharsetCase cases[] = {
        {"utf-8", 1},
        {"UTF-8", 1},
        {"iso-8859-15", 1},
        {"windows-1252", 1},
        {std::string(40, 'x'), 1},
        {std::string(41, 'x'), 0},
        {"", 0},
        {"utf 8", 0},
        {"utf-8;", 0},
        {"a=b", 0},
        {"\"utf-8\"", 0},
        {"a/b", 0},
        {"a\tb", 0},
        {"\xC3\xBCtf-8", 0},
        {"a\x7F", 0},
        {"(x)", 0},
        {"x.y_z+!#$%&'*^`{|}~", 1},
    };
    for (const CharsetCase &c : cases)
        EXPECT_EQ(MimeIsCharset(c.name.c_str()), c.usable) << c.name;
}

struct TypeCase {
    std::string type;
    int valid;
};

// A type goes into a message as it was sent only when RFC 2045 reads it to
// the letter: no blank where the grammar has none, every value whole.
TEST(MimeParameters, ContentTypeGrammar) {
    const TypeCase cases[] = {
        {"text/plain", 1},
        {"image/svg+xml", 1},
        {"text/plain; charset=utf-8", 1},
        {"text/plain;charset=utf-8", 1},
        {"text/plain ; charset=utf-8 ", 1},
        {"text/plain;\tname=\"a b.txt\"", 1},
        {"a/b; x=1; y=\"2\"  ; z=3", 1},
        {"a/b; empty=\"\"", 1},
        {"a/b; v=\"semi;colon\"", 1},
        {"", 0},
        {"text", 0},
        {"text/", 0},
        {"/plain", 0},
        {" text/plain", 0},
        {"text /plain", 0},
        {"text/ plain", 0},
        {"text/plain x", 0},
        {"text/pl@in", 0},
        {"text/plain;", 0},
        {"text/plain; a=b;", 0},
        {"text/plain; charset", 0},
        {"text/plain; charset; a=b", 0},
        {"text/plain; charset =utf-8", 0},
        {"text/plain; charset= utf-8", 0},
        {"text/plain; charset=", 0},
        {"text/plain; charset=utf 8", 0},
        {"text/plain; charset=utf-8\"x\"", 0},
        {"text/plain; name=\"a\\\\b\"", 0},
        {"text/plain; name=\"a\tb\"", 0},
        {"text/plain; name=\"\xC3\xBC\"", 0},
        {"text/plain; name=\"open", 0},
        {"text/plain; name=\"a\" junk", 0},
        {"text/plain; name=\"a\"\"b\"", 0},
        {"text/plain; n@me=a", 0},
    };
    for (const TypeCase &c : cases)
        EXPECT_EQ(MimeIsContentType(c.type.data(), (int)c.type.size()), c.valid) << c.type;
    EXPECT_EQ(MimeIsContentType(nullptr, 0), 0);
}

std::string Text(MimeSpan span) {
    return std::string(span.at, span.length);
}

// Browsers write values between quotes as they stand: a backslash escapes
// nothing, and a value without its closing quote runs to the end.
TEST(MimeParameters, ReadAsBrowsersWriteThem) {
    const std::string value =
        "form-data ; name=\"a;b\" junk; filename = C:\\x\\y.txt ;flag; ok=yes ; last=\"open";
    const char *cursor = value.data();
    const char *end = value.data() + value.size();
    MimeParameter parameter;
    std::vector<std::string> read;

    EXPECT_EQ(Text(MimeLeadingValue(cursor, end)), "form-data");
    while (MimeNextParameter(&cursor, end, &parameter))
        read.push_back(Text(parameter.name) + "|" + Text(parameter.value) + "|" +
                       std::to_string(parameter.strict));
    EXPECT_EQ(read, (std::vector<std::string>{"name|a;b|0", "filename|C:\\x\\y.txt|0", "flag||0",
                                              "ok|yes|1", "last|open|0"}));
}

std::string Quoted(char octet, int atLineEnd) {
    // The form is taken by the returned length, one octet or three, and needs no terminator.
    char form[MimeQuotedOctetMax];
    int length = MimeQuotedOctet(octet, atLineEnd, form);
    return std::string(form, length);
}

TEST(MimeQuoted, OctetForms) {
    EXPECT_EQ(Quoted('a', 0), "a");
    EXPECT_EQ(Quoted('a', 1), "a");
    EXPECT_EQ(Quoted('~', 0), "~");
    EXPECT_EQ(Quoted('!', 0), "!");
    EXPECT_EQ(Quoted('.', 0), ".");
    EXPECT_EQ(Quoted('=', 0), "=3D");
    EXPECT_EQ(Quoted(' ', 0), " ");
    // Blanks and tabs stand for themselves inside a line, but at its end they are encoded, since
    // mail transport may strip trailing white space.
    EXPECT_EQ(Quoted(' ', 1), "=20");
    EXPECT_EQ(Quoted('\t', 0), "\t");
    EXPECT_EQ(Quoted('\t', 1), "=09");
    EXPECT_EQ(Quoted('\x7F', 0), "=7F");
    EXPECT_EQ(Quoted('\x01', 0), "=01");
    EXPECT_EQ(Quoted('\xC3', 0), "=C3");
    EXPECT_EQ(Quoted('\xFF', 1), "=FF");
}

struct HeaderCase {
    const char *title;
    // True sends text through the address module as a Reply-To line, false writes it as a Subject.
    bool address;
    std::string text;
    std::string charset;
    std::string line; // after "Name: ", its folds and line end included
};

// An address line from a template, filled in from fields.
std::string AddressLine(const std::string &text, const std::string &charset,
                        const FieldPairs &pairs = FieldPairs()) {
    char output[MimeHeaderSize];
    TestFields fields(pairs);
    AddressList list;
    AddressListParse(&list, fields.list(), text.c_str(), 0);
    AddressHeader(&list, output, sizeof output, "Reply-To", charset.c_str());
    return output;
}

std::string Header(const HeaderCase &c) {
    char output[MimeHeaderSize];
    if (c.address)
        return AddressLine(c.text, c.charset);
    else
        MimeHeaderText(output, sizeof output, "Subject", c.text.c_str(), c.charset.c_str());
    return output;
}

// Every line of a header fits, however the text is made.
void ExpectShortLines(const std::string &header) {
    size_t start = 0;
    // Lengths are counted without the line end. For "A: b\r\n" end is 4 and start moves to 6, the
    // size of the header, which is what the check after the loop asks for.
    for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, (size_t)MimeHeaderLineMax) << header;
    EXPECT_EQ(start, header.size()) << "no line end at the end: " << header;
}

std::string A(int count) {
    return std::string(count, 'a');
}

TEST(MimeHeader, Table) {
    const std::string u = "\xC3\xBC"; // ü
    const HeaderCase cases[] = {
        {"ASCII as it stands", false, "Hello, world", "utf-8", "Hello, world\r\n"},
        {"folded before a blank", false, A(60) + " " + A(30), "utf-8",
         A(60) + "\r\n " + A(30) + "\r\n"},
        {"folded before the last blank that fits", false, A(30) + " " + A(30) + " " + A(30),
         "utf-8", A(30) + " " + A(30) + "\r\n " + A(30) + "\r\n"},
        {"runs of blanks kept", false, A(66) + "   " + A(20), "utf-8",
         A(66) + "  \r\n " + A(20) + "\r\n"},
        {"a word too long for a line is encoded", false, A(100), "utf-8",
         "=?utf-8?Q?" + A(56) + "?=\r\n =?utf-8?Q?" + A(44) + "?=\r\n"},
        // A name's word too long for a line would make one: encoded words can be cut.
        {"in a display name it is encoded too", true, A(100) + " <a@x>", "utf-8",
         "=?utf-8?Q?" + A(55) + "?=\r\n =?utf-8?Q?" + A(45) + "?= <a@x>\r\n"},
        {"and so does the address", true, "Ann <" + A(100) + ">", "utf-8",
         "Ann\r\n <" + A(100) + ">\r\n"},
        {"no line of blanks alone from a run of blanks", true, A(65) + "      b", "utf-8",
         A(65) + "     \r\n b\r\n"},
        {"Q-encoded word", false, "Ein Caf\xC3\xA9 am Markt", "utf-8",
         "=?utf-8?Q?Ein_Caf=C3=A9_am_Markt?=\r\n"},
        {"base64 when shorter", false, "Gr" + u + "\xC3\x9F" + "e", "utf-8",
         "=?utf-8?B?R3LDvMOfZQ==?=\r\n"},
        {"specials encoded", false, "Preis: 5 Euro, Rabatt_frei. Tsch" + u + "ss", "UTF-8",
         "=?UTF-8?Q?Preis=3A_5_Euro=2C_Rabatt=5Ffrei=2E_Tsch=C3=BCss?=\r\n"},
        {"a text with =? is encoded", false, "a=?b", "utf-8", "=?utf-8?Q?a=3D=3Fb?=\r\n"},
        {"blanks at both ends kept", false, " " + u + " ", "utf-8", "=?utf-8?Q?_=C3=BC_?=\r\n"},
        {"display name encoded", true, "J\xC3\xB6rg Anderson <j@example.org>", "utf-8",
         "=?utf-8?Q?J=C3=B6rg_Anderson?= <j@example.org>\r\n"},
        {"quotes and blanks around it dropped", true, "  \"M" + u + "ller, Hans\"   <h@x.org>",
         "utf-8", "=?utf-8?Q?M=C3=BCller=2C_Hans?= <h@x.org>\r\n"},
        {"ASCII display name as it stands", true, "Ann Lee <ann@x.org>", "utf-8",
         "Ann Lee <ann@x.org>\r\n"},
        {"an address stays as it is", true, "Ann <" + u + "@x.org>", "utf-8",
         "Ann <" + u + "@x.org>\r\n"},
        {"so does one without brackets", true, "j" + u + "rg@x.org", "utf-8",
         "j" + u + "rg@x.org\r\n"},
        // Only the display part and the address are written: what follows the ">"
        // could name more addresses.
        {"what follows the address is left out", true, u + " <a@x> (" + u + ")", "utf-8",
         "=?utf-8?B?w7w=?= <a@x>\r\n"},
        {"the address on a line of its own", true, u + " " + A(40) + " <" + A(40) + "@x.org>",
         "utf-8", "=?utf-8?Q?=C3=BC_" + A(40) + "?=\r\n <" + A(40) + "@x.org>\r\n"},
    };
    for (const HeaderCase &c : cases) {
        std::string name = c.address ? "Reply-To: " : "Subject: ";
        EXPECT_EQ(Header(c), name + c.line) << c.title;
    }
}

// Long texts in any script become words of whole characters on lines that fit.
TEST(MimeHeader, LongTextsFit) {
    // Characters of three, four and two octets stand beside a plain letter and three characters
    // that Q encoding treats specially: blank, '_' and '='.
    const std::string pieces[] = {
        "\xE6\x9D\xB1", "\xF0\x9D\x84\x9E", "\xC3\xBC", "a", " ", "_", "="};
    // A charset of 40 octets is repeated in each encoded word and so leaves the least room for
    // text.
    for (const std::string &charset : {std::string("utf-8"), std::string(40, 'c')}) {
        for (int p = 0; p < 7; p++) {
            std::string text;
            // Stopping 4 short of 318 lets even the longest piece fit. The next piece depends on
            // the octets so far: from p = 0 the text repeats a three-octet character, "a", blank,
            // "_" and "=" every seven octets. Other values of p shift that pattern, so the cuts
            // meet the character at different places.
            while (text.size() + 4 <= 318)
                text += pieces[(p + text.size()) % 7];
            HeaderCase subject{"", false, text, charset, ""};
            // The long text comes in as a field value, so it passes through placeholder expansion
            // before it is encoded as the display name.
            std::string address = AddressLine("&n; <" + A(30) + "@x.org>", charset, {{"n", text}});
            ExpectShortLines(Header(subject));
            ExpectShortLines(address);
            // The address must come through unencoded and unbroken. The leading blank matches both
            // on the same line and after a fold.
            EXPECT_NE(address.find(" <" + A(30) + "@x.org>\r\n"), std::string::npos) << address;
            // Continuation bytes run from 80 to BF, so their Q form starts with 8, 9, A or B. The
            // encoded '=' and '_' start with 3 and 5 and do not match.
            for (const std::string &header : {Header(subject), address}) {
                // No encoded word ends inside a character: the next word never starts
                // with the encoding of a continuation byte.
                for (const char *continuation : {"?Q?=8", "?Q?=9", "?Q?=A", "?Q?=B"})
                    EXPECT_EQ(header.find(continuation), std::string::npos) << header;
            }
        }
    }
}

} // namespace
