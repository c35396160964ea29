// address - the address headers as the template shapes them: where the
// address is, how a display part is written, the recipients of a list, what
// a visitor's text may not do to them, the mailbox test of Reply-To, the
// trace of a refusal and the count of a TO as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"
#include "mime.h"
#include "net-test.h"

namespace {

// Checks how address templates are parsed, written as a header, counted and refused, using tables
// of templates and field values. Tests of the result go through Parse, which parses one template,
// writes its To header and gathers the outcome in this struct, so that a row can be compared by
// header, recipients, problem and mailbox. Tests of the traces, and of the verdict given before
// sending, call AddressListFill themselves with a TraceCapture set up first. Each Parse call
// builds its own fields and list, so no row depends on the one before it.
struct Parsed {
    int held;           // AddressListParse() and AddressHeader() both gave 1
    int problem;        // AddressProblem
    std::string header; // "To: ..." with its line end
    std::vector<std::string> recipients;
    int mailbox;
};

// A null charset asks for the header on one unfolded line, which brings in the limit on its
// length; with a charset the header may be folded and its names encoded.
Parsed Parse(const std::string &text, const FieldPairs &pairs, int several,
             const char *charset = nullptr) {
    TestFields fields(pairs);
    AddressList list;
    char line[MimeHeaderSize];
    char address[AddressSlotSize];
    Parsed parsed;

    // AddressHeader runs only if the parse held, so line is not written for a list that was
    // refused and must not be read then.
    parsed.held = AddressListParse(&list, fields.list(), text.c_str(), several) &&
                  AddressHeader(&list, line, sizeof line, "To", charset);
    // This is read after both calls: whether the line is too long depends on the header's name and
    // charset, which only AddressHeader is given.
    parsed.problem = list.problem;
    // A refused list leaves header and recipients empty, and AtMostThirtyTwoRecipients counts on
    // that.
    if (parsed.held) {
        parsed.header = line;
        for (int i = 0; i < list.recipientCount; i++) {
            AddressRecipient(&list, i, address, sizeof address);
            parsed.recipients.push_back(address);
        }
    }
    // The mailbox question is asked of refused lists too, since the tests expect 0 for them and
    // not some leftover answer.
    parsed.mailbox = AddressListIsMailbox(&list);
    return parsed;
}

// All rows share the one field "n". An empty name here still makes a field, one with an empty
// value, which is not the same as a placeholder without a field.
struct HeaderCase {
    const char *title;
    std::string text;
    std::string name; // the field "n"
    int several;
    std::string header;                  // after "To: ", without the line end
    std::vector<std::string> recipients; // as the envelope carries them
};

TEST(AddressHeader, Table) {
    // The expected text keeps the template's blanks exactly. In " , a@x,, " the blank parts go
    // together with their commas, but the blank before "a@x" belongs to its part and stays, which
    // gives " a@x". A name that needs no quotes keeps its own blanks, while a quoted one is
    // trimmed first.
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
        {"an open parenthesis is quoted", "&n; <a@x>", "a (b", 0, "\"a (b\" <a@x>", {"a@x"}},
        {"a name that reads as an encoded word is quoted and escaped",
         "&n; <a@x>",
         "=?utf-8?q?evil=40x=2Eorg?=",
         0,
         "\"\\=?utf-8?q?evil=40x=2Eorg?=\" <a@x>",
         {"a@x"}},
        {"also in the owner's quotes",
         "\"&n;\" <a@x>",
         "=?utf-8?q?e?=",
         0,
         "\"\\=?utf-8?q?e?=\" <a@x>",
         {"a@x"}},
        {"the owner's own encoded word as written",
         "=?utf-8?q?J=C3=B6rg?= <a@x>",
         "",
         0,
         "=?utf-8?q?J=C3=B6rg?= <a@x>",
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
        {"a value inside the template's address",
         "Sales <sales-&n;@example.org>",
         "eu",
         0,
         "Sales <sales-eu@example.org>",
         {"sales-eu@example.org"}},
        {"a whole address filled in", "&n;", "j.o@x.org", 0, "j.o@x.org", {"j.o@x.org"}},
        {"a quoted local part filled in",
         "&n;",
         "\"q, b\"@x.org",
         1,
         "\"q, b\"@x.org",
         {"\"q, b\"@x.org"}},
        {"blanks typed around an address dropped",
         "<&n;>",
         " z@example.org ",
         0,
         "<z@example.org>",
         {"z@example.org"}},
        {"and without brackets", "&n;", " a@x ", 0, "a@x", {"a@x"}},
        {"the template's blanks around its address dropped", "< a@x >", "", 0, "<a@x>", {"a@x"}},
        {"the template's own address by the address rule",
         "Sales <a<b@x>",
         "",
         0,
         "Sales <b@x>",
         {"b@x"}},
        {"a list without brackets", "a@x, b@y", "", 1, "a@x, b@y", {"a@x", "b@y"}},
        {"an '&' the owner wrote", "a&b@x, <c&d@y>", "", 1, "a&b@x, <c&d@y>", {"a&b@x", "c&d@y"}},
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
        {"a visitor's address beside the owner's",
         "&n;, boss@example.com",
         "a@x.org",
         1,
         "a@x.org, boss@example.com",
         {"a@x.org", "boss@example.com"}},
        {"blank parts name nobody", " , a@x,, ", "", 1, " a@x", {"a@x"}},
        {"a part filled in with nothing names nobody", "a@x, &n;", "", 1, "a@x", {"a@x"}},
        {"so does one of blanks", "a@x, &n;", "  ", 1, "a@x", {"a@x"}},
        {"and one in brackets", "a@x, Bo <&n;>", "", 1, "a@x", {"a@x"}},
        {"an empty list is one empty address", "&n;", "", 1, "", {""}},
        {"an empty FROM is the empty sender", "Ann <&n;>", "", 0, "Ann <>", {""}},
        {"a name of a list keeps its comma",
         "&n; <s@x>",
         "Smith, J",
         1,
         "\"Smith, J\" <s@x>",
         {"s@x"}},
    };
    for (const HeaderCase &c : cases) {
        Parsed parsed = Parse(c.text, {{"n", c.name}}, c.several);
        EXPECT_EQ(parsed.held, 1) << c.title;
        // The whole line is compared, its "\r\n" included, so an extra blank, comma or line end
        // fails the row as well.
        EXPECT_EQ(parsed.header, "To: " + c.header + "\r\n") << c.title;
        EXPECT_EQ(parsed.recipients, c.recipients) << c.title;
    }
}

// Unlike a HeaderCase, each row brings its own fields, because some rows need a placeholder for
// which no field exists at all.
struct RefusedCase {
    const char *title;
    std::string text;
    FieldPairs fields;
    int several;
    int problem;
};

// A count of 0 gives an empty text. The callers repeat "<r@x>," with its comma, so the last comma
// leaves a blank part behind it that does not count: 33 repeats are 33 addresses.
std::string Repeat(const std::string &text, int count) {
    std::string repeated;
    for (int i = 0; i < count; i++)
        repeated += text;
    return repeated;
}

// A valid address of length characters.
std::string LongAddress(int length) {
    // "@example.org" has 12 characters, so length must be more than 12 to leave a local part.
    // LongAddress(318) is 306 letters and the domain.
    return std::string(length - 12, 'a') + "@example.org";
}

// What a visitor fills in never adds an address, moves its ends or cuts it:
// such a list does not hold, and the message is not sent.
TEST(AddressList, VisitorTextThatWouldBendItIsRefused) {
    // The rows differ in where the value stands, as each place has its own way of bending an
    // address. In the row on line ends, 300 letters, 20 characters of line ends and the 12 of
    // "@example.org" make 332, over the 318 allowed; without the line ends it would be 312 and
    // fit, so the row shows that they are counted before they are dropped.
    const RefusedCase cases[] = {
        {"commas of a value add no address",
         "&to;",
         {{"to", "a@x.org,b@y.org"}},
         1,
         AddressNoAddress},
        {"nor beside the owner's",
         "sales@x.org, &to;",
         {{"to", "a@x.org, b@y.org"}},
         1,
         AddressNoAddress},
        {"nor in FROM", "&v;", {{"v", "a@x.org, b@y.org"}}, 0, AddressNoAddress},
        {"a name and address typed in", "&to;", {{"to", "Bo <b@x.org>"}}, 1, AddressNoAddress},
        {"a group", "&to;", {{"to", "g: a@x.org;"}}, 1, AddressNoAddress},
        {"a '>' would end the template's address",
         "Sales <sales-&v;@example.org>",
         {{"v", "x@evil.test>"}},
         1,
         AddressNoAddress},
        {"so would one before the template's domain",
         "&v;@example.org",
         {{"v", "attacker@evil.test>"}},
         0,
         AddressNoAddress},
        {"a second '@'", "sales-&v;@example.org", {{"v", "x@evil.test"}}, 1, AddressNoAddress},
        {"a quote opened", "&to;, boss@example.com", {{"to", "\"a@x.org"}}, 1, AddressNoAddress},
        {"a parenthesis opened",
         "&to;, boss@example.com",
         {{"to", "a(@x.org"}},
         1,
         AddressNoAddress},
        {"a '<' opened", "&to;, boss@example.com", {{"to", "<a@x.org"}}, 1, AddressNoAddress},
        {"a trailing backslash",
         "&to;, boss@example.com",
         {{"to", "a@x.org\\"}},
         1,
         AddressNoAddress},
        {"the owner's closing quote escaped",
         "\"&v;\"@example.org",
         {{"v", "a\\"}},
         0,
         AddressNoAddress},
        {"a quote inside the owner's",
         "<\"&v;\"@example.org>",
         {{"v", "a\"@evil.test\""}},
         0,
         AddressNoAddress},
        {"a blank inside", "&to;", {{"to", "a b@x.org"}}, 1, AddressNoAddress},
        {"an encoded word", "&to;", {{"to", "=?utf-8?q?a=40b.org?=@c.org"}}, 1, AddressNoAddress},
        {"a control", "&to;", {{"to", "a\x01@x.org"}}, 1, AddressNoAddress},
        {"no '@'", "&to;", {{"to", "x"}}, 1, AddressNoAddress},
        {"a placeholder whose field was left out", "sales@x.org, &cc;", {}, 1, AddressNoAddress},
        {"a value that is its own placeholder", "&cc;", {{"cc", "&cc;"}}, 1, AddressNoAddress},
        {"a value too long for its room",
         "&to;, boss@example.com",
         {{"to", LongAddress(319)}},
         1,
         AddressTooLong},
        {"a name too long for its room",
         "&n; <a@x.org>",
         {{"n", std::string(319, 'n')}},
         0,
         AddressTooLong},
        {"line ends count as they were typed",
         "&v;@example.org",
         {{"v", std::string(300, 'v') + Repeat("\r\n", 10)}},
         0,
         AddressTooLong},
        {"the template names two FROM addresses", "a@x.org, b@y.org", {}, 0, AddressNotOne},
        {"33 addresses", Repeat("<r@x>,", 33), {}, 1, AddressTooMany},
    };
    for (const RefusedCase &c : cases) {
        Parsed parsed = Parse(c.text, c.fields, c.several);
        EXPECT_EQ(parsed.held, 0) << c.title;
        // The reason is checked too, since a row refused on other grounds would not show that the
        // rule it names works.
        EXPECT_EQ(parsed.problem, c.problem) << c.title;
        EXPECT_EQ(parsed.mailbox, 0) << c.title;
    }
}

// Each address has a room of its own: a long one beside it never cuts the owner's.
TEST(AddressList, LongValuesLeaveTheOwnersAddressWhole) {
    // 318 is the longest address that still fits; the table of refusals above has 319 as the first
    // that does not.
    for (int length : {301, 318}) {
        std::string email = LongAddress(length);
        Parsed parsed =
            Parse("&Email;, boss@example.com, Boss <boss@example.com>", {{"Email", email}}, 1);
        EXPECT_EQ(parsed.held, 1) << length;
        EXPECT_EQ(parsed.recipients,
                  (std::vector<std::string>{email, "boss@example.com", "boss@example.com"}))
            << length;
    }
    // The name's room holds the blank after it too.
    Parsed named = Parse("&n; <&a;>", {{"n", std::string(317, 'n')}, {"a", "who@example.org"}}, 0);
    // 317 letters and the blank before "<" make 318, the whole room. The address comes through
    // whole because it is filled in separately from the name.
    EXPECT_EQ(named.recipients, std::vector<std::string>{"who@example.org"});
    EXPECT_EQ(named.header, "To: " + std::string(317, 'n') + " <who@example.org>\r\n");
}

// A header without folds is one line, and none may pass 998 octets.
TEST(AddressList, HeadersLongerThanALineAreRefused) {
    // With 300 letters each name and its address take 310 characters. Four of them are 1240, the
    // three separators add 6 and "To: " adds 4: 1250 in all, past 998, although each part fits its
    // own room.
    std::string names = "&n; <a@x.org>, &n; <b@x.org>, &n; <c@x.org>, &n; <d@x.org>";
    Parsed unfolded = Parse(names, {{"n", std::string(300, 'n')}}, 1);
    EXPECT_EQ(unfolded.held, 0);
    EXPECT_EQ(unfolded.problem, AddressLineTooLong);
    // The same list holds once a charset lets it be folded, so the limit applies to a line and not
    // to the header as a whole.
    Parsed folded = Parse(names, {{"n", std::string(300, 'n')}}, 1, "utf-8");
    EXPECT_EQ(folded.held, 1);
    EXPECT_EQ(folded.recipients,
              (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org", "d@x.org"}));
    // More than a header line's room, however it is folded: refused, not written.
    std::string many;
    for (int i = 0; i < 16; i++)
        many += (i ? "," : "") + std::string("&n; <r") + std::to_string(i) + "@x>";
    // Sixteen names of 300 octets are 4800 octets even before encoding makes them longer.
    Parsed huge = Parse(many, {{"n", std::string(300, '\xC3')}}, 1, "utf-8");
    EXPECT_EQ(huge.held, 0);
    EXPECT_EQ(huge.problem, AddressLineTooLong);
    // The envelope's judgement is the header's: before anything is sent.
    for (const std::string &text : {names, many}) {
        // The names here are beyond ASCII for both templates, so the number of addresses is all
        // that differs between them.
        TestFields fields({{"n", std::string(300, '\xC3')}});
        AddressList list;
        TraceCapture capture;
        // The four addresses must hold and the sixteen must not: AddressListFill has to find out
        // that the header cannot be written, and not leave that to a later step.
        EXPECT_EQ(AddressListFill(&list, fields.list(), text.c_str(), &AddressTo, "utf-8"),
                  text == names)
            << text;
        capture.Text();
    }
}

// There is no recipients member because a charset changes how names are written, and this table
// compares the header alone.
struct CharsetCase {
    const char *title;
    std::string text;
    std::string name;
    std::string header;
};

TEST(AddressHeader, WithCharset) {
    // The expected texts fix which encoding is used as well as what it holds, and in these rows it
    // is the shorter one. The two octets of "\xC3\xBC" take 4 characters in B and would take 6 in
    // Q, while the name with "Vertrieb" takes 23 in Q and would take 24 in B. Plain ASCII names
    // are not encoded, even if they need quotes.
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
    for (const CharsetCase &c : cases)
        EXPECT_EQ(Parse(c.text, {{"n", c.name}}, 1, "utf-8").header, "To: " + c.header + "\r\n")
            << c.title;
}

// A long list is folded after its commas, each line within the limit.
TEST(AddressHeader, LongListsAreFolded) {
    // The name needs encoding and holds a comma as well, so a fold or a split at the wrong comma
    // would show in the lines or in the number of recipients.
    std::string text;
    for (int i = 0; i < 12; i++)
        text += (i ? ", " : "") + std::string("&n; <r") + std::to_string(i) + "@x.org>";
    Parsed parsed = Parse(text, {{"n", "M\xC3\xBCller, Hans"}}, 1, "utf-8");
    size_t start = 0;
    int lines = 0;
    // Each turn measures one line without its "\r\n" and then starts behind it. The last line ends
    // in "\r\n" too, so it is measured like the others.
    for (size_t end; (end = parsed.header.find("\r\n", start)) != std::string::npos;
         start = end + 2, lines++)
        EXPECT_LE(end - start, (size_t)MimeHeaderLineMax) << parsed.header;
    // Without this the loop would also pass on a header that was never folded but happened to be
    // short enough.
    EXPECT_GT(lines, 1) << parsed.header;
    EXPECT_EQ(parsed.recipients.size(), 12u);
}

TEST(AddressList, AtMostThirtyTwoRecipients) {
    std::string written;
    // The list grows by one address per turn, so both sides of the limit are tried: 32 must hold
    // and 33 must not.
    for (int i = 1; i <= 33; i++) {
        written += (i > 1 ? "," : "") + std::string("<r") + std::to_string(i) + "@x>";
        Parsed parsed = Parse(written, {}, 1);
        EXPECT_EQ(parsed.held, i <= AddressRecipientsMax) << i;
        // The 32 is written out on purpose next to AddressRecipientsMax above: if the constant
        // changes, the two expectations no longer agree and the test fails.
        EXPECT_EQ(parsed.recipients.size(), (size_t)(i > 32 ? 0 : i));
    }
    // AddressCount goes on past the limit and gives the number written, which the trace of a
    // refused list can then be compared with.
    EXPECT_EQ(AddressCount(written.c_str()), 33);
}

struct MailboxCase {
    const char *text;
    int mailbox;
};

// Reply-To must be one mailbox whose address is one bare address (local-part@domain).
TEST(AddressList, MailboxTest) {
    const MailboxCase cases[] = {
        {"a@x.org", 1},
        {"Ann <a@x.org>", 1},
        {"\"Smith, J\" <a.b+c@x.org>", 1},
        {"<\"a b\"@x.org>", 1},
        {"<\"a\\\\\"@x.org>", 1},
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
        {"\"abc\\\"@example.org", 0},
        {"<\"a\"b\"@x.org>", 0},
    };
    for (const MailboxCase &c : cases)
        EXPECT_EQ(Parse(c.text, {}, 0).mailbox, c.mailbox) << c.text;
    // One backslash escapes the closing quote, so the local part never ends. In the next line two
    // backslashes are one escaped backslash and the quote closes, which makes a valid address.
    // Both arrive as field values here, where the table has them in the template.
    EXPECT_EQ(Parse("&e;", {{"e", "\"abc\\\"@example.org"}}, 0).mailbox, 0);
    EXPECT_EQ(Parse("&e;", {{"e", "\"abc\\\\\"@example.org"}}, 0).mailbox, 1);
}

TEST(AddressList, CountAsWritten) {
    EXPECT_EQ(AddressCount(""), 0);
    EXPECT_EQ(AddressCount("a@x"), 1);
    // The trailing comma leaves a blank part, which is not counted.
    EXPECT_EQ(AddressCount("a@x, b@y,"), 2);
    // Neither the comma in the quotes nor the one in the brackets separates, so only the comma
    // between the two addresses does.
    EXPECT_EQ(AddressCount("\"a, b\" <a@x>, <c,d@y>"), 2);
    // The count takes no fields, so a placeholder is one address whatever its value would be.
    EXPECT_EQ(AddressCount("&list;"), 1);
}

// kind chooses the key named in the trace and whether there is a trace at all. An empty trace
// therefore does not by itself mean that the list holds.
struct TraceCase {
    const AddressKind *kind;
    std::string text;
    FieldPairs fields;
    std::string trace; // empty: none
};

// A list that does not hold gets one trace line, which names the key; a
// Reply-To is left out untraced, as it always was.
TEST(AddressList, FillTracesWhy) {
    // In the row with 250 letters each name fits its room, but four times 256 characters, 6 for
    // the separators and 4 for "To: " make 1034, past 998, so the line is what is refused. The
    // traces that quote an address show it as filled in, with the blanks around it dropped.
    const TraceCase cases[] = {
        {&AddressTo, "a@x, b@y", {}, ""},
        {&AddressTo, Repeat("<r@x>,", 33), {}, "TO names more than 32 addresses: not sent\n"},
        {&AddressFrom, "a@x, b@y", {}, "FROM names more than one address: not sent\n"},
        {&AddressTo,
         "Sales <sales-&v;@example.org>",
         {{"v", "x@evil.test>"}},
         "TO: 'sales-x@evil.test>@example.org' is no single address: not sent\n"},
        {&AddressFrom,
         "&v;",
         {{"v", " a@x.org, b@y.org "}},
         "FROM: 'a@x.org, b@y.org' is no single address: not sent\n"},
        {&AddressTo,
         "&to;, boss@example.com",
         {{"to", LongAddress(330)}},
         "TO: a value does not fit in the 318 characters of its address or name: not sent\n"},
        {&AddressTo,
         "&n; <a@x>, &n; <b@x>, &n; <c@x>, &n; <d@x>",
         {{"n", std::string(250, 'n')}},
         "TO: the To line would be too long: not sent\n"},
        {&AddressReplyTo, "&e;", {{"e", "a@x.org, b@y.org"}}, ""},
        {&AddressReplyTo, "a@x, b@y", {}, ""},
    };
    for (const TraceCase &c : cases) {
        TestFields fields(c.fields);
        AddressList list;
        TraceCapture capture;
        // With no charset the header cannot be folded, which the row on the To line needs.
        int held = AddressListFill(&list, fields.list(), c.text.c_str(), c.kind, nullptr);
        EXPECT_EQ(capture.Text(), c.trace) << c.text;
        // Both Reply-To rows are refused without a trace, so the kind has to be part of the
        // expectation. A Reply-To row that holds would not fit this expression and would need a
        // member of its own for the result.
        EXPECT_EQ(held, c.trace.empty() && c.kind != &AddressReplyTo) << c.text;
    }
}

} // namespace
