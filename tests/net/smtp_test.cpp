// email - SendMail() and SmtpCommand() against a scripted server on
// 127.0.0.1:25: the bytes on the wire, the result and the traces of every path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "email.h"
#include "identity.h"
#include "net-test.h"
#include "smtp-command.h"
#include "smtp-server.h"

namespace {

const char Server[] = "127.0.0.1";

struct Delivery {
    int result;
    std::string wire;  // what the server received
    std::string trace; // what SendMail() traced
};

// The server listens before SendMail() is called, and Received() then waits for the client to
// close, so the wire text is complete when it is compared. The server is destroyed on return,
// which frees the port for the next delivery of the same test.
Delivery Deliver(const Script &script, const TestFields &fields, const TestEntry &entry) {
    ScriptedServer server(script);
    TraceCapture capture;
    int result = SendMail(fields.list(), entry.entry());
    std::string trace = capture.Text();
    return {result, server.Received(), trace};
}

std::string Mailer() {
    return std::string("X-Mailer: Korvane Dovra v2.00 (") + DovraWebAddress + ")\r\n\r\n";
}

std::string Envelope(const std::string &from, const std::string &to) {
    return "HELO [127.0.0.1]\r\nMAIL From: <" + from + ">\r\nRCPT TO: <" + to + ">\r\nDATA\r\n";
}

// The whole conversation of an accepted message, from HELO to QUIT.
std::string Conversation(const std::string &from, const std::string &to, const std::string &headers,
                         const std::string &body) {
    // The end mark brings its own line end, so a body that already ends in one is followed by an
    // empty line: "a\r\n" goes out as "a\r\n\r\n.\r\n".
    return Envelope(from, to) + headers + Mailer() + body + "\r\n.\r\nQUIT\r\n";
}

// The accepting script with one reply replaced: 0 greeting, 1 HELO, 2 MAIL,
// 3 RCPT, 4 DATA, 5 end of data, 6 QUIT.
Script AcceptingExcept(int reply, const std::string &text) {
    Script script = AcceptingScript();
    // The counter moves on at Say steps alone, since && stops at the others: reply 3 is the fourth
    // Say, however many Hear steps lie between.
    int seen = 0;
    for (ScriptStep &step : script)
        if (step.kind == ScriptStep::Say && seen++ == reply)
            step.text = text;
    return script;
}

class SendMailTest : public NetTest {};

TEST_F(SendMailTest, DeliversTheWholeDialogue) {
    TestFields fields({{"name", "Ann"}, {"email", "ann@example.org"}, {"Msg", "Hello"}});
    TestEntry entry(Server, "&email;", "Site <owner@example.com>", "Form from &name;",
                    "Name: &name;\r\nMessage: &msg;\r\n");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.wire, Conversation("ann@example.org", "owner@example.com",
                                   "From: ann@example.org\r\n"
                                   "To: Site <owner@example.com>\r\n"
                                   "Subject: Form from Ann\r\n",
                                   "Name: Ann\r\nMessage: Hello\r\n"));
    EXPECT_EQ(d.trace, "Looking up (127.0.0.1) '127.0.0.1'\n"
                       "Contacting host 127.0.0.1:25...\n"
                       "Connected... Sending mail...\n"
                       "From: <ann@example.org>\n"
                       "To: <owner@example.com>\n"
                       "Disconnected... Mail Sent!\n");
}

TEST_F(SendMailTest, ServerNameIsExpandedBeforeTheLookup) {
    TestFields fields(FieldPairs{{"host", "127.0.0.1"}});
    TestEntry entry("&host;", "a@x", "b@y", "", "text");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_NE(d.trace.find("Looking up (&host;) '127.0.0.1'\n"), std::string::npos) << d.trace;
}

struct AddressCase {
    const char *configured;
    const char *bare;
    const char *header; // null: the configured text as it stands
};

// The ten rows fit one rule. The address ends at the first '>', or at the end of the text, and
// starts after the last '<' before that. With both brackets there, the header is what stands
// before the first '<' and then the address in brackets: "a<b<c>d" gives c and "a<c>". Otherwise
// the header is the configured text: "a>b<c" gives a for the commands and stays whole in the
// header.
class AddressRuleTest : public SendMailTest, public testing::WithParamInterface<AddressCase> {};

// MAIL and RCPT carry the bare address; the header lines carry the name and
// the address of the text's own "<...>", or the whole text when it has none.
TEST_P(AddressRuleTest, CommandsCarryTheBareAddress) {
    TestFields fields;
    TestEntry entry(Server, GetParam().configured, GetParam().configured, "", "x");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    std::string whole = GetParam().header ? GetParam().header : GetParam().configured;
    EXPECT_EQ(d.result, 1);
    // An empty address is sent as well: the row "" expects "MAIL From: <>" and "RCPT TO: <>", and
    // the result is 1 because the server takes them.
    EXPECT_EQ(d.wire, Conversation(GetParam().bare, GetParam().bare,
                                   "From: " + whole + "\r\nTo: " + whole + "\r\n", "x"));
}

// What follows the first "<...>" is no part of the header any more: it could
// name another address.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressRuleTest,
    testing::Values(AddressCase{"Ann <ann@example.org>", "ann@example.org", nullptr},
                    AddressCase{"ann@example.org", "ann@example.org", nullptr},
                    AddressCase{"", "", nullptr},
                    AddressCase{"<ann@example.org>", "ann@example.org", nullptr},
                    AddressCase{"Ann <ann@example.org", "ann@example.org", nullptr},
                    AddressCase{"ann@example.org> trailing", "ann@example.org", nullptr},
                    AddressCase{"a <b> c <d>", "b", "a <b>"}, AddressCase{"a<b<c>d", "c", "a<c>"},
                    AddressCase{"<<x>>", "x", "<x>"}, AddressCase{"a>b<c", "a", nullptr}));

TEST_F(SendMailTest, EmptySubjectGivesNoSubjectLine) {
    TestFields fields;
    TestEntry entry(Server, "a@x", "b@y", "", "body");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n", "body"));
}

// The configured subject is "&topic;", which is not empty, so the line is written although the
// value is. Together with the test above this ties the decision to the text before expansion.
TEST_F(SendMailTest, SubjectThatExpandsToNothingGivesAnEmptySubjectLine) {
    TestFields fields(FieldPairs{{"topic", ""}});
    TestEntry entry(Server, "a@x", "b@y", "&topic;", "body");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\nSubject: \r\n", "body"));
}

// A visitor cannot add a command or a header line through a value.
TEST_F(SendMailTest, LineEndsAreRemovedFromSenderRecipientAndSubject) {
    TestFields fields({{"from", "Ann\r\n <ann@x.org>\r\nRCPT TO: <evil@z.org>"},
                       {"to", "bob@y.org\nBcc: evil@z.org"},
                       {"subject", "Hi\r\nBcc: evil@z.org"}});
    TestEntry entry(Server, "&from;", "&to;", "&subject;", "b");

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.wire, Conversation("ann@x.org", "bob@y.orgBcc: evil@z.org",
                                   "From: Ann <ann@x.org>RCPT TO: <evil@z.org>\r\n"
                                   "To: bob@y.orgBcc: evil@z.org\r\n"
                                   "Subject: HiBcc: evil@z.org\r\n",
                                   "b"));
}

struct BodyCase {
    const char *body;
    const char *wire;
};

class BodyTest : public SendMailTest, public testing::WithParamInterface<BodyCase> {};

// Line ends and dots are treated after the fields are put in. Field m holds a line with a single
// dot and then QUIT; sent as it is, that dot would end the message and QUIT would be read as a
// command. The expected wire has ".." in its place.
TEST_P(BodyTest, LineEndsBecomePairsAndLeadingDotsAreDoubled) {
    TestFields fields({{"m", "hi\r\n.\r\nQUIT\r\n"}, {"n", "\n.\r"}});
    TestEntry entry(Server, "a@x", "b@y", "", GetParam().body);

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n", GetParam().wire));
}

// CR followed by LF is one line end; a CR or LF outside such a pair is one by itself. So
// "a\r\r\nb" has two, and "a\n\rb" as well, since LF before CR is no pair. A dot is doubled at the
// start of a line, the start of the body included: "a\r.b\n..c" gives "a\r\n..b\r\n...c", while
// "a.b." stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyTest,
    testing::Values(BodyCase{"", ""}, BodyCase{".", ".."}, BodyCase{"a.b.", "a.b."},
                    BodyCase{".start", "..start"}, BodyCase{"a\r\nb", "a\r\nb"},
                    BodyCase{"a\nb\n", "a\r\nb\r\n"}, BodyCase{"a\rb\r", "a\r\nb\r\n"},
                    BodyCase{"a\n\rb", "a\r\n\r\nb"}, BodyCase{"a\r\r\nb", "a\r\n\r\nb"},
                    BodyCase{"a\n\nb", "a\r\n\r\nb"}, BodyCase{"x\n.\ny", "x\r\n..\r\ny"},
                    BodyCase{".\r\n.\r\n", "..\r\n..\r\n"},
                    BodyCase{"a\r.b\n..c", "a\r\n..b\r\n...c"},
                    BodyCase{"Msg: &m;", "Msg: hi\r\n..\r\nQUIT\r\n"},
                    BodyCase{"&n;end", "\r\n..\r\nend"}));

// A server that answers the RCPTs in turn with these replies, and takes the rest.
Script RecipientScript(const std::vector<std::string> &rcptReplies) {
    Script script = {Say("220 test\r\n"), HearLine(), Say("250 test\r\n"), HearLine(),
                     Say("250 ok\r\n")};
    // If the client stops sooner, the next HearLine sees the close and the server leaves the rest
    // of the script unplayed.
    for (const std::string &reply : rcptReplies) {
        script.push_back(HearLine());
        script.push_back(Say(reply));
    }
    for (ScriptStep step : {HearLine(), Say("354 go\r\n"), HearData(), Say("250 queued\r\n"),
                            HearLine(), Say("221 bye\r\n")})
        script.push_back(step);
    return script;
}

struct RecipientCase {
    const char *title;
    std::string to;
    std::vector<std::string> replies; // to the RCPTs, in turn
    int result;
    std::string wire;
    std::string trace; // from "From: <...>" on
};

// Rcpts(2) is "RCPT TO: <r1@x>\r\nRCPT TO: <r2@x>\r\n", the commands that List(2), "r1@x, r2@x",
// must lead to.
std::string Rcpts(int count) {
    std::string rcpts;
    for (int i = 1; i <= count; i++)
        rcpts += "RCPT TO: <r" + std::to_string(i) + "@x>\r\n";
    return rcpts;
}

std::string List(int count) {
    std::string list;
    for (int i = 1; i <= count; i++)
        list += (i > 1 ? ", " : "") + std::string("r") + std::to_string(i) + "@x";
    return list;
}

// One RCPT per address of TO; each refusal is traced, and the message goes
// on when one was taken.
TEST_F(SendMailTest, RecipientLists) {
    const std::string start = "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\n";
    const std::string message = "DATA\r\nFrom: a@x\r\nTo: ";
    const std::string end = "\r\n" + Mailer() + "b\r\n.\r\nQUIT\r\n";
    const std::string ok = "250 ok\r\n";
    const std::string refused = "550 5.1.1 No such user\r\n";
    const std::string refusal =
        "Invalid response '550 5.1.1 No such user\r\n' not '250 '\nRCPT TO failed (550)\n";
    const std::string Sent = "Disconnected... Mail Sent!\n";
    // An empty trace is not compared. When both of two recipients are refused, the wire ends with
    // the RCPTs, without DATA or QUIT. With 33 addresses the client stops after HELO, so that wire
    // text has no MAIL and is not built from start.
    const RecipientCase cases[] = {
        {"one",
         "r1@x",
         {ok},
         1,
         start + Rcpts(1) + message + "r1@x" + end,
         "From: <a@x>\nTo: <r1@x>\n" + Sent},
        {"two",
         List(2),
         {ok, ok},
         1,
         start + Rcpts(2) + message + List(2) + end,
         "From: <a@x>\nTo: <r1@x>\nTo: <r2@x>\n" + Sent},
        {"the first of two refused",
         List(2),
         {refused, ok},
         1,
         start + Rcpts(2) + message + List(2) + end,
         "From: <a@x>\nTo: <r1@x>\n" + refusal + "To: <r2@x>\n" + Sent},
        {"the second of two refused",
         List(2),
         {ok, refused},
         1,
         start + Rcpts(2) + message + List(2) + end,
         "From: <a@x>\nTo: <r1@x>\nTo: <r2@x>\n" + refusal + Sent},
        {"both refused",
         List(2),
         {refused, refused},
         0,
         start + Rcpts(2),
         "From: <a@x>\nTo: <r1@x>\n" + refusal + "To: <r2@x>\n" + refusal},
        {"32", List(32), std::vector<std::string>(32, ok), 1,
         start + Rcpts(32) + message + List(32) + end, ""},
        {"33",
         List(33),
         {},
         0,
         "HELO [127.0.0.1]\r\n",
         "TO names more than 32 addresses: not sent\n"},
    };
    for (const RecipientCase &c : cases) {
        TestFields fields;
        TestEntry entry(Server, "a@x", c.to, "", "b");

        Delivery d = Deliver(RecipientScript(c.replies), fields, entry);

        EXPECT_EQ(d.result, c.result) << c.title;
        EXPECT_EQ(d.wire, c.wire) << c.title;
        const std::string connected = "Connected... Sending mail...\n";
        size_t from = d.trace.find(connected);
        // This check must end the test: npos plus the length wraps round to a small position, and
        // substr() would give the wrong text to compare.
        ASSERT_NE(from, std::string::npos) << c.title;
        std::string shown = d.trace.substr(from + connected.size());
        EXPECT_TRUE(c.trace.empty() || shown == c.trace) << c.title << ":\n" << shown;
    }
}

// A lost connection ends the list: no later RCPT could be answered.
TEST_F(SendMailTest, ClosedDuringTheRecipientsEndsThem) {
    TestFields fields;
    TestEntry entry(Server, "a@x", List(3), "", "b");

    // Hang follows the second RCPT. The code 0 in the trace stands for a reply that never came,
    // unlike the 550 of a refusal, and the first recipient, though accepted, does not save the
    // message.
    Delivery d = Deliver({Say("220 test\r\n"), HearLine(), Say("250 test\r\n"), HearLine(),
                          Say("250 ok\r\n"), HearLine(), Say("250 ok\r\n"), HearLine(), Hang()},
                         fields, entry);

    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.wire, "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\n" + Rcpts(2));
    EXPECT_NE(d.trace.find("RCPT TO failed (0)\n"), std::string::npos) << d.trace;
    EXPECT_EQ(d.trace.find("To: <r3@x>"), std::string::npos) << d.trace;
}

// A large body with many lines goes out whole in pieces.
TEST_F(SendMailTest, LongBodyIsNormalisedThroughout) {
    std::string body;
    std::string wire;
    // Even lines end in CR LF, odd ones in a lone LF. The body is 5140 bytes, below the smallest
    // work buffer of 10240, so nothing is cut, yet the server needs more than one read of 4096
    // bytes.
    for (int i = 0; i < 500; i++) {
        body += ".line " + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
        wire += "..line " + std::to_string(i) + "\r\n";
    }
    TestFields fields;
    TestEntry entry(Server, "a@x", "b@y", "", body.c_str());

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n", wire));
}

// A line without blanks as it goes out: 998 octets, then a line end, a blank and 997 more, and so
// on.
std::string BrokenLine(const std::string &line) {
    std::string wire = line.substr(0, 998);
    // The blank counts towards the 998 octets, hence 997 of the line after each break. A line of
    // 2000 characters goes out as 998, 997 and 5; one of 998 or fewer gets no break.
    for (size_t at = 998; at < line.size(); at += 997)
        wire += "\r\n " + line.substr(at, 997);
    return wire;
}

// The work buffer is four times the request's room, at least 10240 bytes.
TEST_F(SendMailTest, BodyIsCutAtTheWorkBuffer) {
    // 30000 characters overflow both buffers. Room 0 gets the minimum and 10238 characters arrive;
    // room 5000 gives 20000 bytes and 19998 arrive, two fewer than the buffer each time. The cut
    // comes before long lines are broken, so the inserted line ends use up no room: the 10238
    // characters go out as eleven lines, the last with 267 of them.
    std::string body(30000, 'x');
    TestFields small(FieldPairs(), 0);
    TestFields large(FieldPairs(), 5000);
    TestEntry entry(Server, "a@x", "b@y", "", body.c_str());

    Delivery d = Deliver(AcceptingScript(), small, entry);
    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n",
                                   BrokenLine(body.substr(0, 10238))));

    d = Deliver(AcceptingScript(), large, entry);
    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n",
                                   BrokenLine(body.substr(0, 19998))));
}

TEST_F(SendMailTest, WithoutBodyTheFieldsAreListed) {
    // The list gets the same treatment as a body: the LF in "two\nlines" becomes a pair, and the
    // name ".dot" has its leading dot doubled. A field with empty name and value still gives a
    // line, ": ".
    TestFields fields({{"name", "Ann"}, {"msg", "two\nlines"}, {".dot", "x"}, {"", ""}});
    TestEntry entry(Server, "a@x", "b@y", "S", nullptr);

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\nSubject: S\r\n",
                                   "name: Ann\r\nmsg: two\r\nlines\r\n..dot: x\r\n: \r\n"));
}

TEST_F(SendMailTest, WithoutBodyOrFieldsTheBodyIsEmpty) {
    TestFields fields;
    TestEntry entry(Server, "a@x", "b@y", "", nullptr);

    Delivery d = Deliver(AcceptingScript(), fields, entry);

    EXPECT_EQ(d.wire, Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n", ""));
}

struct ReplyCase {
    const char *name;
    Script script;
    int result;
    std::string wire;  // the whole of what the client sent
    std::string trace; // traced after "Connected... Sending mail...\n"
};

// The name becomes part of the test's name, so gtest needs it unique in the table and made of
// letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<ReplyCase> &info) {
    return info.param.name;
}

// Where the conversation fails decides the result. A refused greeting, MAIL, sole RCPT, DATA or
// message gives 0, and the client closes without QUIT. A refused HELO is traced and the client
// goes on with MAIL. A refused or unanswered QUIT is traced too, but the result stays 1, since the
// server has already taken the message.
class ReplyTest : public SendMailTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ResultWireAndTrace) {
    TestFields fields;
    TestEntry entry(Server, "a@x", "b@y", "", "text");

    Delivery d = Deliver(GetParam().script, fields, entry);

    EXPECT_EQ(d.result, GetParam().result);
    // Wire and trace are compared whole, so one more command after a refusal, or one more trace
    // line, fails the case.
    EXPECT_EQ(d.wire, GetParam().wire);
    std::string head = "Looking up (127.0.0.1) '127.0.0.1'\n"
                       "Contacting host 127.0.0.1:25...\n"
                       "Connected... Sending mail...\n";
    EXPECT_EQ(d.trace, head + GetParam().trace);
}

const std::string Accepted = Conversation("a@x", "b@y", "From: a@x\r\nTo: b@y\r\n", "text");
const std::string Addresses = "From: <a@x>\nTo: <b@y>\n";
const std::string Sent = "Disconnected... Mail Sent!\n";

// A reply goes on while its lines have '-' after the code and ends at a line with a blank there or
// with the bare code; that last line is the one judged and traced. The Pause steps make a reply
// arrive in several receives, so the client has to join "25" and "0 ok" before it can judge the
// code. The rest of an overlong line is read away and not taken for the next reply.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTest,
    testing::Values(
        ReplyCase{"MultiLineGreeting",
                  AcceptingExcept(0, "220-test.example ESMTP\r\n220-more\r\n220 ready\r\n"), 1,
                  Accepted, Addresses + Sent},
        ReplyCase{"GreetingInPieces",
                  {Say("2"), Pause(100), Say("20 rea"), Pause(100), Say("dy\r"), Pause(100),
                   Say("\n"), HearLine(), Say("250 hi\r\n"), HearLine(), Say("250 ok\r\n"),
                   HearLine(), Say("250 ok\r\n"), HearLine(), Say("354 go\r\n"), HearData(),
                   Say("250 ok\r\n"), HearLine(), Say("221 bye\r\n")},
                  1,
                  Accepted,
                  Addresses + Sent},
        ReplyCase{"ReplyCodeInPieces",
                  {Say("220 ready\r\n"),
                   HearLine(),
                   Say("250 hi\r\n"),
                   HearLine(),
                   Say("25"),
                   Pause(100),
                   Say("0 ok\r\n"),
                   HearLine(),
                   Say("250-first\r\n"),
                   Pause(100),
                   Say("250-sec"),
                   Pause(100),
                   Say("ond\r\n250 ok\r\n"),
                   HearLine(),
                   Say("354 go\r\n"),
                   HearData(),
                   Say("2"),
                   Pause(100),
                   Say("50 ok\r\n"),
                   HearLine(),
                   Say("221 bye\r\n")},
                  1,
                  Accepted,
                  Addresses + Sent},
        ReplyCase{"LongReplyLineIsCutAndReadAway",
                  AcceptingExcept(2, "250-" + std::string(1000, 'x') + "\r\n250 " +
                                         std::string(2000, 'y') + "\r\n"),
                  1, Accepted, Addresses + Sent},
        ReplyCase{"GreetingRefused", AcceptingExcept(0, "554 go away\r\n"), 0, "",
                  "Invalid header '554 go away\r\n'\n"},
        ReplyCase{"ClosedBeforeGreeting", {Hang()}, 0, "", "Invalid header ''\n"},
        ReplyCase{"ClosedAfterContinuationLine",
                  {Say("220-first\r\n"), Hang()},
                  0,
                  "",
                  "Invalid header '220-first\r\n'\n"},
        ReplyCase{"HeloRefusedGoesOn", AcceptingExcept(1, "502 5.5.2 Error\r\n"), 1, Accepted,
                  "Invalid response '502 5.5.2 Error\r\n' not '250 '\nHELO failed (502)\n" +
                      Addresses + Sent},
        ReplyCase{"MailRefused", AcceptingExcept(2, "553 5.7.1 Sender rejected\r\n"), 0,
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\n",
                  "From: <a@x>\nInvalid response '553 5.7.1 Sender rejected\r\n' not '250 '\n"
                  "MAIL FROM failed (553)\n"},
        ReplyCase{"RcptRefused", AcceptingExcept(3, "550 5.1.1 No such user\r\n"), 0,
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\n",
                  Addresses + "Invalid response '550 5.1.1 No such user\r\n' not '250 '\n"
                              "RCPT TO failed (550)\n"},
        ReplyCase{"RcptRefusedInSeveralLines",
                  AcceptingExcept(3, "550-5.1.1 No such user\r\n550 5.1.1 Really\r\n"), 0,
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\n",
                  Addresses + "Invalid response '550 5.1.1 Really\r\n' not '250 '\n"
                              "RCPT TO failed (550)\n"},
        ReplyCase{"BareCodeEndsTheReply", AcceptingExcept(3, "550\r\n"), 0,
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\n",
                  Addresses + "Invalid response '550\r\n' not '250 '\nRCPT TO failed (550)\n"},
        ReplyCase{"BareCodesAreAccepted",
                  {Say("220\r\n"), HearLine(), Say("250\r\n"), HearLine(), Say("250\n"), HearLine(),
                   Say("250-ok\r\n250\r\n"), HearLine(), Say("354\r\n"), HearData(), Say("250\r\n"),
                   HearLine(), Say("221\r\n")},
                  1,
                  Accepted,
                  Addresses + Sent},
        ReplyCase{"ClosedInsteadOfRcptReply",
                  {Say("220 ready\r\n"), HearLine(), Say("250 hi\r\n"), HearLine(),
                   Say("250 ok\r\n"), HearLine(), Hang()},
                  0,
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\n",
                  Addresses + "Failed to read response to 'RCPT TO: <b@y>\r\n'\n"
                              "RCPT TO failed (0)\n"},
        ReplyCase{"DataRefused", AcceptingExcept(4, "554 5.5.1 No valid recipients\r\n"), 0,
                  Envelope("a@x", "b@y"),
                  Addresses + "Invalid response '554 5.5.1 No valid recipients\r\n' not '354 '\n"
                              "DATA failed (554)\n"},
        ReplyCase{"MessageRefused", AcceptingExcept(5, "552 5.3.4 Too big\r\n"), 0,
                  Envelope("a@x", "b@y") + "From: a@x\r\nTo: b@y\r\n" + Mailer() + "text\r\n.\r\n",
                  Addresses + "Invalid DATA complete '552 5.3.4 Too big\r\n'\n"},
        ReplyCase{"ClosedInsteadOfMessageReply",
                  {Say("220 ready\r\n"), HearLine(), Say("250 hi\r\n"), HearLine(),
                   Say("250 ok\r\n"), HearLine(), Say("250 ok\r\n"), HearLine(), Say("354 go\r\n"),
                   HearData(), Hang()},
                  0,
                  Envelope("a@x", "b@y") + "From: a@x\r\nTo: b@y\r\n" + Mailer() + "text\r\n.\r\n",
                  Addresses + "Invalid DATA complete ''\n"},
        ReplyCase{"QuitRefusedStillSent", AcceptingExcept(6, "500 what\r\n"), 1, Accepted,
                  Addresses + "Invalid response '500 what\r\n' not '221 '\nQUIT failed (500)\n" +
                      Sent},
        ReplyCase{"ClosedInsteadOfQuitReply",
                  {Say("220 ready\r\n"), HearLine(), Say("250 hi\r\n"), HearLine(),
                   Say("250 ok\r\n"), HearLine(), Say("250 ok\r\n"), HearLine(), Say("354 go\r\n"),
                   HearData(), Say("250 ok\r\n"), HearLine(), Hang()},
                  1,
                  Accepted,
                  Addresses + "Failed to read response to 'QUIT\r\n'\nQUIT failed (0)\n" + Sent}),
    CaseName);

// No server is started here, so in the tests' own network namespace nothing listens on port 25 and
// the connection is refused. The trace stops after "Contacting host"; the failure shows in the
// result.
TEST_F(SendMailTest, RefusedConnectionGivesZeroWithoutAFailureTrace) {
    TestFields fields;
    TestEntry entry(Server, "a@x", "b@y", "", "text");
    TraceCapture capture;

    EXPECT_EQ(SendMail(fields.list(), entry.entry()), 0);
    EXPECT_EQ(capture.Text(), "Looking up (127.0.0.1) '127.0.0.1'\n"
                              "Contacting host 127.0.0.1:25...\n");
}

// No port is taken from the server name: the name is looked up whole.
TEST_F(SendMailTest, UnresolvableNameGivesZero) {
    for (const char *name : {"nothing.invalid", "127.0.0.1:25", ""}) {
        TestFields fields;
        TestEntry entry(name, "a@x", "b@y", "", "text");
        TraceCapture capture;

        EXPECT_EQ(SendMail(fields.list(), entry.entry()), 0) << name;
        EXPECT_EQ(capture.Text(), std::string("Looking up (") + name + ") '" + name +
                                      "'\nUnable to resolve name '" + name + "'\n");
    }
}

class SmtpCommandTest : public NetTest {
  protected:
    // Connects to the scripted server and reads away its greeting.
    void Connect(ScriptedServer &) {
        const unsigned char loopback[4] = {127, 0, 0, 1};
        char greeting[64];
        int count = 0;
        ASSERT_EQ(SocketCreate(&socket_), 1);
        ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
        ASSERT_EQ(SocketConnect(socket_, loopback, ScriptedServer::Port), 1);
        ASSERT_EQ(SocketReceiveBefore(socket_, greeting, sizeof greeting, &count,
                                      SocketDeadline(socket_)),
                  1);
    }
    void TearDown() override {
        SocketDestroy(&socket_);
        NetTest::TearDown();
    }
    Socket *socket_ = nullptr;
};

// The server says OK and the test expects ok. The code is set to 0 on success too, so a caller
// needs the return value to tell success from a lost connection.
TEST_F(SmtpCommandTest, ExpectedStartIsComparedWithoutCase) {
    ScriptedServer server({Say("220 x\r\n"), HearLine(), Say("250 OK\r\n")});
    int code = -1;
    Connect(server);

    EXPECT_EQ(SmtpCommand(socket_, "NOOP\r\n", "250 ok", &code), 1);
    EXPECT_EQ(code, 0);
    SocketShutdown(socket_);
    EXPECT_EQ(server.Received(), "NOOP\r\n");
}

TEST_F(SmtpCommandTest, RefusalGivesTheCode) {
    // The last line supplies the code and the traced text; "451-wait" is passed over.
    ScriptedServer server({Say("220 x\r\n"), HearLine(), Say("451-wait\r\n451 4.3.0 later\r\n")});
    int code = 0;
    Connect(server);
    TraceCapture capture;

    EXPECT_EQ(SmtpCommand(socket_, "RSET\r\n", "250 ", &code), 0);
    EXPECT_EQ(code, 451);
    EXPECT_EQ(capture.Text(), "Invalid response '451 4.3.0 later\r\n' not '250 '\n");
    SocketShutdown(socket_);
    EXPECT_EQ(server.Received(), "RSET\r\n");
}

// The lines of one reply together may take 64 KiB; one byte more fails the read.
TEST_F(SmtpCommandTest, ReplyIsBoundedBySize) {
    const std::string last = "250 ok\r\n";
    for (int extra : {0, 1}) {
        // Each line is 4 + 8185 + 2 = 8191 bytes, eight of them 65528, and the 8 bytes of the last
        // line make 65536. In the second pass the first line is one byte longer, which gives
        // 65537.
        std::string reply;
        for (int line = 0; line < 8; line++)
            reply += "250-" + std::string(8185 + (line == 0 ? extra : 0), 'x') + "\r\n";
        reply += last;
        ASSERT_EQ(reply.size(), 65536u + extra);
        ScriptedServer server({Say("220 x\r\n"), HearLine(), Say(reply), Pause(200)});
        int code = -1;
        Connect(server);
        TraceCapture capture;

        EXPECT_EQ(SmtpCommand(socket_, "NOOP\r\n", "250 ", &code), extra ? 0 : 1) << extra;
        EXPECT_EQ(capture.Text(), extra ? "Failed to read response to 'NOOP\r\n'\n" : "");
        // Destroying the socket closes the connection, which Received() waits for. The next pass
        // puts a new socket in the same variable, after this pass's server has left the port.
        SocketDestroy(&socket_);
        server.Received();
    }
}

// The whole reply gets one receive time-out, however often the peer sends a line.
TEST_F(SmtpCommandTest, ReplyIsBoundedByOneTimeout) {
    Script script = {Say("220 x\r\n"), HearLine()};
    // Twenty lines, 100 ms apart, keep the peer talking for two seconds, and none of them ends the
    // reply. Each gap is well below the 500 ms set further down, so a time-out that began anew
    // with each line would not expire while they come.
    for (int line = 0; line < 20; line++) {
        script.push_back(Say("250-still here\r\n"));
        script.push_back(Pause(100));
    }
    ScriptedServer server(script);
    int code = -1;
    Connect(server);
    socket_->receiveTimeout = 500;
    TraceCapture capture;
    auto started = std::chrono::steady_clock::now();

    EXPECT_EQ(SmtpCommand(socket_, "NOOP\r\n", "250 ", &code), 0);
    auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound leaves some slack under 500 ms; the upper one lies below the two seconds of
    // the script, so waiting for the whole script fails the test.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(capture.Text(), "Socket timeout (500)\nFailed to read response to 'NOOP\r\n'\n");
    SocketDestroy(&socket_);
    server.Received();
}

struct HiddenCase {
    const char *title;
    std::string reply;
    std::string shown; // the final line as the refusal's trace shows it
    int code;
};

// A reply that repeats a piece of a hidden text shows "(hidden)" there; the code is never masked.
TEST_F(SmtpCommandTest, RepliesHideTheLoginsTexts) {
    const std::string hidden = "QUJDREVGR0hJSktM";
    const std::string room(SmtpReplySize - 1 - 4 - 3, 'x');
    const HiddenCase cases[] = {
        {"whole", "535 bad QUJDREVGR0hJSktM\r\n", "535 bad (hidden)\r\n", 535},
        {"twice, and a part", "535 QUJDREVGR0hJSktM,QUJDREVGR0hJSktM VGR0hJ\r\n",
         "535 (hidden),(hidden) (hidden)\r\n", 535},
        {"four octets", "535 a QUJD b\r\n", "535 a (hidden) b\r\n", 535},
        {"three are no piece", "535 a QUJ b\r\n", "535 a QUJ b\r\n", 535},
        {"the code stays", "554 REVG\r\n", "554 (hidden)\r\n", 554},
        {"a piece on a continuation line", "535-x SktM\r\n535 y\r\n", "535 y\r\n", 535},
        {"three octets where the line was cut", "535 " + room + "QUJ" + "DREVGR0hJSktM\r\n",
         "535 " + room.substr(0, room.size() - 5) + "(hidden)", 535},
    };
    for (const HiddenCase &c : cases) {
        ScriptedServer server({Say("220 x\r\n"), HearLine(), Say(c.reply)});
        int code = -1;
        Connect(server);
        SmtpHideInReplies(hidden.data(), (int)hidden.size());
        TraceCapture capture;

        EXPECT_EQ(SmtpCommand(socket_, "AUTH\r\n", "235 ", &code), 0) << c.title;
        EXPECT_EQ(code, c.code) << c.title;
        EXPECT_EQ(capture.Text(), "Invalid response '" + c.shown + "' not '235 '\n") << c.title;
        SmtpForgetHidden();
        SocketDestroy(&socket_);
        server.Received();
    }
}

TEST_F(SmtpCommandTest, FailedSendIsTraced) {
    ScriptedServer server({Say("220 x\r\n")});
    int code = -1;
    Connect(server);
    // Shutting down the client's own side makes the send fail, so no reply is awaited, and the
    // code still goes from -1 to 0. It also ends the server's reading: the server's destructor
    // joins its thread before TearDown() destroys the socket, and would otherwise wait out its
    // patience.
    SocketShutdown(socket_);
    TraceCapture capture;

    EXPECT_EQ(SmtpCommand(socket_, "NOOP\r\n", "250 ", &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(capture.Text(), "Failed to write 'NOOP\r\n'\n");
}

} // namespace
