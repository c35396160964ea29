// address - the address headers as the template shapes them: where the
// address is, how a display part is written, the recipients of a list, the
// mailbox test of Reply-To, and the count of a TO as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"
#include "mime.h"
#include "net-test.h"

namespace {

struct Parsed {
    std::string header; // "To: ..." with its line end
    std::vector<std::string> recipients;
    int mailbox;
    int tooMany;
};

// Runs the calls in the order they build on each other: the list with its addresses, then the
// names, then the header line. Names come after the addresses because both draw on the same room.
// The results are copied into strings, since the buffers and the fields end with this function.
Parsed Parse(const std::string &text, const FieldPairs &pairs, int several,
             const char *charset = nullptr) {
    TestFields fields(pairs);
    AddressList list;
    char line[MimeHeaderSize];
    char address[AddressTextSize];
    Parsed parsed;

    AddressListParse(&list, fields.list(), text.c_str(), several);
    AddressListNames(&list, fields.list(), text.c_str());
    AddressHeader(&list, line, sizeof line, "To", charset);
    parsed.header = line;
    // Goes by recipientCount and not by the number of pieces in the text, as one placeholder can
    // bring in several recipients.
    for (int i = 0; i < list.recipientCount; i++) {
        AddressRecipient(&list, i, address, sizeof address);
        parsed.recipients.push_back(address);
    }
    parsed.mailbox = AddressListIsMailbox(&list);
    parsed.tooMany = list.tooMany;
    return parsed;
}

// One template text with the value of its field "n", and what must come out in the header and in
// the envelope. The two are kept apart because blanks and names stay in the header while a
// recipient is the address alone.
struct HeaderCase {
    const char *title;
    std::string text;
    std::string name; // the field "n"
    int several;
    std::string header;                  // after "To: ", without the line end
    std::vector<std::string> recipients; // the bare addresses
};

// The rows pin down which text may change the structure of the header. A value inside a display
// part may not: "Eve <evil@y>" ends up in quotes and adds no recipient. A value that is the whole
// text may: "&n;" in a list can bring in three addresses. In " , a@x,, " the blank parts vanish,
// but the blank before a@x stays in the header and is dropped only from the recipient.
TEST(AddressHeader, Table) {
    const HeaderCase cases[] = {
        {"a plain name as filled in", "&n; <a@x>", "Ann Lee", 0, "Ann Lee <a@x>", {"a@x"}},
        {"its blanks as they were", "&n;<a@x>", "  Ann ", 0, "  Ann <a@x>", {"a@x"}},
        {"atom signs need no quotes", "&n; <a@x>", "O'Brien-{x}", 0, "O'Brien-{x} <a@x>", {"a@x"}},
        {"a comma is quoted", "&n; <a@x>", "Smith, John", 0, "\"Smith, John\" <a@x>", {"a@x"}},
        {"so are dots and colons",
         "&n; <a@x>",
         "Dr. Who: Time Lord",
         0,
         "\"Dr. Who: Time Lord\" <a@x>",
         {"a@x"}},
        {"an address typed into the name",
         "&n; <a@x>",
         "Eve <evil@y>",
         0,
         "\"Eve <evil@y>\" <a@x>",
         {"a@x"}},
        {"quotes and backslashes escaped",
         "&n; <a@x>",
         "a\"b\\c",
         0,
         "\"a\\\"b\\\\c\" <a@x>",
         {"a@x"}},
        {"blanks around a quoted name dropped",
         "&n; <a@x>",
         "  a;b  ",
         0,
         "\"a;b\" <a@x>",
         {"a@x"}},
        {"the owner's quotes give their content",
         "\"Sales, EU\" <s@x>",
         "",
         0,
         "\"Sales, EU\" <s@x>",
         {"s@x"}},
        {"and their escapes", "\"A \\\"B\\\"\" <s@x>", "", 0, "\"A \\\"B\\\"\" <s@x>", {"s@x"}},
        {"a name inside the owner's quotes",
         "\"&n;\" <s@x>",
         "Eve\" <e@y>",
         0,
         "\"Eve\\\" <e@y>\" <s@x>",
         {"s@x"}},
        {"a bracket in the owner's quotes is no address",
         "\"a <b>\" <s@x>",
         "",
         0,
         "\"a <b>\" <s@x>",
         {"s@x"}},
        {"owner's text around a name",
         "Sales for &n; <s@x>",
         "Smith, J",
         0,
         "\"Sales for Smith, J\" <s@x>",
         {"s@x"}},
        {"no name", "<s@x>", "", 0, "<s@x>", {"s@x"}},
        {"a name of nothing but specials", "&n; <s@x>", "\"", 0, "\"\\\"\" <s@x>", {"s@x"}},
        {"the address filled in apart",
         "&n; <&n;>",
         "a@x>, b@y",
         0,
         "\"a@x>, b@y\" <a@x>",
         {"a@x"}},
        {"without brackets as filled in",
         "&n;",
         "Smith, John <j@x>",
         0,
         "Smith, John <j@x>",
         {"j@x"}},
        {"a list without brackets", "a@x, b@y", "", 1, "a@x, b@y", {"a@x", "b@y"}},
        {"a list with names",
         "Sales <s@x>, Boss <b@x>",
         "",
         1,
         "Sales <s@x>, Boss <b@x>",
         {"s@x", "b@x"}},
        {"each name of a list quoted alone",
         "&n; <s@x>,&n; <b@x>",
         "A, B",
         1,
         "\"A, B\" <s@x>,\"A, B\" <b@x>",
         {"s@x", "b@x"}},
        {"a list filled in",
         "&n;",
         "a@x, Bo <b@y>, \"c, d\" <c@z>",
         1,
         "a@x, Bo <b@y>, \"c, d\" <c@z>",
         {"a@x", "b@y", "c@z"}},
        {"blank parts name nobody", " , a@x,, ", "", 1, " a@x", {"a@x"}},
        {"a part filled in with nothing", "a@x, &n;", "", 1, "a@x", {"a@x"}},
        {"blanks around an address of a list dropped", "&n;", " a@x ", 1, " a@x ", {"a@x"}},
        {"but not from FROM", "&n;", " a@x ", 0, " a@x ", {" a@x "}},
        {"an empty list is one empty address", "&n;", "", 1, "", {""}},
        {"a name of a list keeps its comma",
         "&n; <s@x>",
         "Smith, J",
         1,
         "\"Smith, J\" <s@x>",
         {"s@x"}},
    };
    for (const HeaderCase &c : cases) {
        // Each row gets a field "n", even where the template does not use it; its value is then
        // simply empty.
        Parsed parsed = Parse(c.text, {{"n", c.name}}, c.several);
        EXPECT_EQ(parsed.header, "To: " + c.header + "\r\n") << c.title;
        EXPECT_EQ(parsed.recipients, c.recipients) << c.title;
        // No row comes near the limit of recipients, so the flag must stay clear throughout.
        EXPECT_EQ(parsed.tooMany, 0) << c.title;
    }
}

struct CharsetCase {
    const char *title;
    std::string text;
    std::string name;
    std::string header;
};

// A name is encoded when it has octets beyond ASCII or could be taken for an encoded word, which a
// reader would otherwise decode into something else. Other names follow the quoting rules used
// without a charset. Each encoded row expects the shorter of the two forms: the name with Vertrieb
// takes 23 characters as Q and 24 as B, while the two octets C3 BC take 6 as Q and 4 as B.
TEST(AddressHeader, WithCharset) {
    const CharsetCase cases[] = {
        {"ASCII names as without", "&n; <a@x>", "Ann", "Ann <a@x>"},
        {"specials in ASCII quoted", "&n; <a@x>", "Smith, John", "\"Smith, John\" <a@x>"},
        {"beyond ASCII encoded, specials too", "&n; <a@x>", "J\xC3\xB6rg -> Vertrieb",
         "=?utf-8?Q?J=C3=B6rg_-=3E_Vertrieb?= <a@x>"},
        {"a text that looks encoded is encoded", "&n; <a@x>",
         "=?utf-8?Q?x?=", "=?utf-8?B?PT91dGYtOD9RP3g/PQ==?= <a@x>"},
        {"a list of encoded names", "&n; <a@x>, &n; <b@x>", "\xC3\xBC",
         "=?utf-8?B?w7w=?= <a@x>, =?utf-8?B?w7w=?= <b@x>"},
    };
    // All rows run as lists, so a single address must come out of a list in the same form as
    // alone.
    for (const CharsetCase &c : cases)
        EXPECT_EQ(Parse(c.text, {{"n", c.name}}, 1, "utf-8").header, "To: " + c.header + "\r\n")
            << c.title;
}

// A long list is folded after its commas, each line within the limit.
TEST(AddressHeader, LongListsAreFolded) {
    std::string text;
    for (int i = 0; i < 12; i++)
        text += (i ? ", " : "") + std::string("&n; <r") + std::to_string(i) + "@x.org>";
    // The umlaut forces encoding and the comma would split the list if it were taken for a
    // separator. Twelve such names are too long for one line, so the header has to fold.
    Parsed parsed = Parse(text, {{"n", "M\xC3\xBCller, Hans"}}, 1, "utf-8");
    size_t start = 0;
    int lines = 0;
    // Walks from line end to line end. The length measured leaves out "\r\n", and the blank that
    // begins a folded line counts towards the limit.
    for (size_t end; (end = parsed.header.find("\r\n", start)) != std::string::npos;
         start = end + 2, lines++)
        EXPECT_LE(end - start, (size_t)MimeHeaderLineMax) << parsed.header;
    // Without this the test would also pass for a header that was never folded and merely happened
    // to be short.
    EXPECT_GT(lines, 1) << parsed.header;
    // Folding and encoding concern the header only; the twelve recipients must all still be there.
    EXPECT_EQ(parsed.recipients.size(), 12u);
}

// The texts of one header share one room: the addresses are filled in first.
TEST(AddressHeader, LongNamesLeaveTheAddressWhole) {
    // The name alone is longer than the shared room, so it has to be cut, and the address must not
    // suffer for it.
    Parsed parsed = Parse("&n; <&a;>", {{"n", std::string(400, 'n')}, {"a", "who@example.org"}}, 0);
    EXPECT_EQ(parsed.recipients, std::vector<std::string>{"who@example.org"});
    // The last 20 characters are one "n", the address of 15 in its brackets, and the line end. No
    // blank stands before "<" because the cut took it along with the rest of the name.
    EXPECT_EQ(parsed.header.substr(parsed.header.size() - 20), "n<who@example.org>\r\n");
    // The 20 leave space for what is not filled in: "To: ", the brackets and the line end.
    EXPECT_LT(parsed.header.size(), (size_t)AddressTextSize + 20);
}

// Reaches the limit in two ways: through one placeholder whose value grows by an address each
// round, and through a template that lists the addresses itself.
TEST(AddressList, AtMostThirtyTwoRecipients) {
    std::string list;
    for (int i = 1; i <= 33; i++) {
        list += (i > 1 ? "," : "") + std::string("r") + std::to_string(i) + "@x";
        Parsed parsed = Parse("&n;", {{"n", list}}, 1);
        // The flag turns on with the first address over the limit, and exactly 32 is still
        // allowed. The next check shows that the surplus address is dropped while the first 32
        // stay.
        EXPECT_EQ(parsed.tooMany, i > AddressRecipientsMax) << i;
        EXPECT_EQ(parsed.recipients.size(), (size_t)(i > 32 ? 32 : i));
    }
    std::string written;
    for (int i = 1; i <= 33; i++)
        written += (i > 1 ? "," : "") + std::string("<r") + std::to_string(i) + "@x>";
    EXPECT_EQ(Parse(written, {}, 1).tooMany, 1);
    // The count of a text as written has no upper limit, so it gives 33 where the parsed list
    // stops at 32.
    EXPECT_EQ(AddressCount(written.c_str()), 33);
}

struct MailboxCase {
    const char *text;
    int mailbox;
};

// Reply-To must be one mailbox whose address is one bare address (local-part@domain).
TEST(AddressList, MailboxTest) {
    // The accepted rows show the less common forms: a quoted local part may hold a blank, a domain
    // may be a literal in square brackets, octets beyond ASCII are allowed, and blanks around the
    // address do not matter. The refused ones lack an address, hold more than one, or break its
    // form with a misplaced dot, a second "@", a blank, or a stray quote or bracket.
    const MailboxCase cases[] = {
        {"a@x.org", 1},
        {"Ann <a@x.org>", 1},
        {"\"Smith, J\" <a.b+c@x.org>", 1},
        {"<\"a b\"@x.org>", 1},
        {"<a@[192.0.2.1]>", 1},
        {"j\xC3\xB6@x.org", 1},
        {" a@x.org ", 1},
        {"", 0},
        {"  ", 0},
        {"&nobody;", 0},
        {"Ann <>", 0},
        {"Ann <a>", 0},
        {"Ann <a@x.org, b@y.org>", 0},
        {"a@x.org, b@y.org", 0},
        {"Ann a@x.org", 0},
        {"<a..b@x.org>", 0},
        {"<.a@x.org>", 0},
        {"<a@x.org.>", 0},
        {"<a@@x.org>", 0},
        {"<a@x y>", 0},
        {"<a\"b@x>", 0},
        {"<a@[x]y]>", 0},
    };
    for (const MailboxCase &c : cases)
        EXPECT_EQ(Parse(c.text, {}, 0).mailbox, c.mailbox) << c.text;
}

// Nothing is filled in for this count, so "&list;" is 1 whatever its value would hold. A comma at
// the end adds nothing, and commas inside quotes or angle brackets do not separate.
TEST(AddressList, CountAsWritten) {
    EXPECT_EQ(AddressCount(""), 0);
    EXPECT_EQ(AddressCount("a@x"), 1);
    EXPECT_EQ(AddressCount("a@x, b@y,"), 2);
    EXPECT_EQ(AddressCount("\"a, b\" <a@x>, <c,d@y>"), 2);
    EXPECT_EQ(AddressCount("&list;"), 1);
}

} // namespace
