// smtp-data - how the DATA section leaves: SendMail() against the scripted
// server, with every send of the socket layer counted, and cut short or failed
// on demand; and how body lines longer than SMTP takes are broken. The test
// program is linked with --wrap for PlatformSocketSend, so that the wrapper
// below stands between the socket layer and the system.
#include <gtest/gtest.h>

#include <string>

#include "email.h"
#include "identity.h"
#include "net-test.h"
#include "platform-net.h"
#include "smtp-data.h"
#include "smtp-server.h"

namespace {

// HELO, MAIL, RCPT and DATA are one send each, and so is QUIT after the data.
const int EnvelopeSends = 4;
const int CommandSends = EnvelopeSends + 1;

struct SendControl {
    int calls = 0;    // sends made
    int cap = 0;      // above 0: no send of the data takes more than this many bytes
    int failFrom = 0; // above 0: this send and all after it fail
};

SendControl control;

} // namespace

// PlatformSocketSend(int, const void *, int, int *) as the linker names it.
extern "C" int __real__Z18PlatformSocketSendiPKviPi(int handle, const void *data, int length,
                                                    int *sent);

extern "C" int __wrap__Z18PlatformSocketSendiPKviPi(int handle, const void *data, int length,
                                                    int *sent) {
    control.calls++;
    if (control.failFrom > 0 && control.calls >= control.failFrom)
        return 0;
    // The commands before the data are sent whole; only the data is cut short.
    if (control.cap > 0 && control.calls > EnvelopeSends && length > control.cap)
        length = control.cap;
    return __real__Z18PlatformSocketSendiPKviPi(handle, data, length, sent);
}

namespace {

const char Server[] = "127.0.0.1";

const std::string Envelope = "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\nDATA\r\n";

std::string Data(const std::string &body) {
    return "From: a@x\r\nTo: b@y\r\nX-Mailer: Korvane Dovra v2.00 (" +
           std::string(DovraWebAddress) + ")\r\n\r\n" + body + "\r\n.\r\n";
}

std::string Conversation(const std::string &body) {
    return Envelope + Data(body) + "QUIT\r\n";
}

// Lines of 78 characters with their line ends, about length bytes in all.
std::string Lines(int length) {
    std::string text;
    for (int i = 0; (int)text.size() < length; i++)
        text += std::to_string(i % 10) + std::string(77, 'x') + "\r\n";
    return text;
}

class DataTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        control = SendControl();
    }
    void TearDown() override {
        control = SendControl();
        NetTest::TearDown();
    }
    // Sends body with a request room large enough to hold it whole.
    int Send(const std::string &body, std::string *wire, std::string *trace = nullptr) {
        ScriptedServer server(AcceptingScript());
        TestFields fields(FieldPairs(), (int)body.size());
        TestEntry entry(Server, "a@x", "b@y", "", body.c_str());
        TraceCapture capture;
        int result = SendMail(fields.list(), entry.entry());
        if (trace != nullptr)
            *trace = capture.Text();
        *wire = server.Received();
        return result;
    }
};

TEST_F(DataTest, UsualMessageIsOneSend) {
    std::string body = Lines(2000);
    std::string wire;

    EXPECT_EQ(Send(body, &wire), 1);
    EXPECT_EQ(wire, Conversation(body));
    EXPECT_EQ(control.calls, CommandSends + 1);
}

// The buffer leaves each time it is full, and the rest at the end.
TEST_F(DataTest, LargeMessageLeavesInFullBuffers) {
    std::string body = Lines(100000);
    std::string wire;

    EXPECT_EQ(Send(body, &wire), 1);
    EXPECT_EQ(wire, Conversation(body));
    int data = (int)Data(body).size();
    EXPECT_EQ(control.calls, CommandSends + (data + SmtpDataBufferSize - 1) / SmtpDataBufferSize);
}

// A send that takes only part of what it was given is followed by one for the rest.
TEST_F(DataTest, ShortSendsAreContinued) {
    for (int cap : {1000, 16383, 7}) {
        std::string body = Lines(40000);
        std::string wire;

        control.cap = cap;
        EXPECT_EQ(Send(body, &wire), 1) << cap;
        EXPECT_EQ(wire, Conversation(body)) << cap;
        control = SendControl();
    }
}

// After a failed send nothing more of the message goes out, and the message is not sent.
TEST_F(DataTest, FailedSendEndsTheMessage) {
    std::string body = Lines(100000);
    std::string wire;
    std::string trace;

    control.failFrom = EnvelopeSends + 2; // the second buffer of the data
    EXPECT_EQ(Send(body, &wire, &trace), 0);
    EXPECT_EQ(wire, Envelope + Data(body).substr(0, SmtpDataBufferSize));
    EXPECT_EQ(control.calls, EnvelopeSends + 2);
    EXPECT_NE(trace.find("Failed to write DATA\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Mail Sent"), std::string::npos) << trace;
}

std::string A(int count) {
    return std::string(count, 'a');
}

// Words of 99 octets, each followed by a blank.
std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += A(99) + " ";
    return text;
}

struct LineCase {
    const char *name;
    std::string body;
    std::string wire;
};

std::string LineCaseName(const testing::TestParamInfo<LineCase> &info) {
    return info.param.name;
}

class LongLineTest : public DataTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LongLineTest, WireBytes) {
    std::string wire;

    EXPECT_EQ(Send(GetParam().body, &wire), 1);
    EXPECT_EQ(wire, Conversation(GetParam().wire));
}

const std::string Break = "\r\n ";
const std::string E = "\xC3\xA9";            // é, two octets
const std::string East = "\xE6\x9D\xB1";     // 東, three octets
const std::string Clef = "\xF0\x9D\x84\x9E"; // 𝄞, four octets
const std::string Latin(1000, '\xB0');       // ISO 8859-1 degree signs: no UTF-8

INSTANTIATE_TEST_SUITE_P(
    Table, LongLineTest,
    testing::Values(
        LineCase{"Of998", A(998), A(998)}, LineCase{"Of999", A(999), A(998) + Break + A(1)},
        LineCase{"Of1200", A(1200), A(998) + Break + A(202)},
        LineCase{"Of5000", A(5000),
                 A(998) + Break + A(997) + Break + A(997) + Break + A(997) + Break + A(997) +
                     Break + A(14)},
        LineCase{"Of5000WithBlanks", Words(50),
                 Words(9) + Break + Words(9) + Break + Words(9) + Break + Words(9) + Break +
                     Words(9) + Break + Words(5)},
        LineCase{"Of998WithCrLf", A(998) + "\r\n" + A(998), A(998) + "\r\n" + A(998)},
        LineCase{"EachLineByItself", A(1000) + "\n" + A(999) + "\r",
                 A(998) + Break + A(2) + "\r\n" + A(998) + Break + A(1) + "\r\n"},
        LineCase{"AfterTheLastBlank", A(990) + " " + A(20), A(990) + " " + Break + A(20)},
        LineCase{"AfterTheLastOfSeveralBlanks", A(10) + " " + A(10) + "\t" + A(1000),
                 A(10) + " " + A(10) + "\t" + Break + A(997) + Break + A(3)},
        LineCase{"BlankAsTheLastOctetThatFits", A(997) + " " + A(10), A(997) + " " + Break + A(10)},
        LineCase{"BlankJustBeyond", A(998) + " " + A(10), A(998) + Break + " " + A(10)},
        LineCase{"BlanksOfTheContinuation", A(1500) + " " + A(1000),
                 A(998) + Break + A(502) + " " + Break + A(997) + Break + A(3)},
        LineCase{"TwoOctetCharacterAtTheLimit", A(997) + E + A(5), A(997) + Break + E + A(5)},
        LineCase{"TwoOctetCharacterThatFits", A(996) + E + A(5), A(996) + E + Break + A(5)},
        LineCase{"ThreeOctetCharacterAtTheLimit", A(996) + East + A(5),
                 A(996) + Break + East + A(5)},
        LineCase{"FourOctetCharacterAtTheLimit", A(996) + Clef + A(5),
                 A(996) + Break + Clef + A(5)},
        LineCase{"FourOctetCharacterBeyond", A(995) + Clef + A(5), A(995) + Break + Clef + A(5)},
        LineCase{"NoUtf8IsBrokenAtTheLimit", Latin, Latin.substr(0, 998) + Break + "\xB0\xB0"},
        LineCase{"DoubledDotCounts", "." + A(997), ".." + A(996) + Break + A(1)},
        LineCase{"DotLineOf999", "." + A(998), ".." + A(996) + Break + A(2)},
        LineCase{"ContinuationBeginningWithDot", A(998) + "." + A(5), A(998) + Break + "." + A(5)},
        LineCase{"ContinuationAfterBlankBeginningWithDot", A(990) + " ." + A(20),
                 A(990) + " " + Break + "." + A(20)},
        LineCase{"DotLinesAroundALongLine", ".\n" + A(1000) + "\n.",
                 "..\r\n" + A(998) + Break + A(2) + "\r\n.."}),
    LineCaseName);

// Undoes the wire form: lines that begin with the inserted blank join the
// line before, and a doubled dot at the start of a line is single again.
std::string Unbroken(const std::string &wire) {
    std::string text;
    size_t start = 0;
    for (;;) {
        size_t end = wire.find("\r\n", start);
        std::string line = wire.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(line.size(), 998u);
        if (line.compare(0, 2, "..") == 0)
            line.erase(0, 1);
        else if (line.compare(0, 1, " ") == 0 && start > 0)
            line.erase(0, 1), text.erase(text.size() - 2);
        text += line;
        if (end == std::string::npos)
            return text;
        text += "\r\n";
        start = end + 2;
    }
}

// Paragraphs of words in several scripts, lines that begin with dots, long
// runs without blanks: every line fits, and the text survives.
TEST_F(DataTest, BrokenParagraphsKeepTheirText) {
    std::string words[] = {"Grüße", "東京", ".", "..", "a.b", "𝄞", "Ωμέγα", "word"};
    std::string body;
    for (int i = 0; i < 4000; i++) {
        body += words[i % 8] + (i % 7 == 0 ? "" : " ");
        if (i % 997 == 0)
            body += "\r\n." + std::string(1500 + i % 5, "x."[i % 2]) + "\r\n";
    }
    std::string wire;

    EXPECT_EQ(Send(body, &wire), 1);
    std::string data = wire.substr(Envelope.size());
    std::string head = Data("");
    ASSERT_EQ(data.compare(0, head.size() - 5, head, 0, head.size() - 5), 0);
    std::string sentBody = data.substr(head.size() - 5, data.size() - head.size() - 6);
    EXPECT_EQ(Unbroken(sentBody), body);
}

// The field list reaches the body in pieces (name, ": ", value, line end):
// lines that run on across the pieces, dots at their starts and line ends
// split between them leave exactly as the same text written whole.
TEST_F(DataTest, TextInPiecesLeavesAsTheSameTextWhole) {
    const FieldPairs pairs = {{".dot", A(1000)}, {"n", A(995) + " " + A(1500)}, {"cr", "v\r"},
                              {"\nlf", ".w"},    {"x", A(996) + "\r\n."},       {"", ""},
                              {"tail", A(997)}};
    std::string whole;
    for (const auto &pair : pairs)
        whole += pair.first + ": " + pair.second + "\r\n";
    std::string pieces;
    {
        ScriptedServer server(AcceptingScript());
        TestFields fields(pairs);
        TestEntry entry(Server, "a@x", "b@y", "");
        EXPECT_EQ(SendMail(fields.list(), entry.entry()), 1);
        pieces = server.Received();
    }
    std::string wire;

    EXPECT_EQ(Send(whole, &wire), 1);
    EXPECT_EQ(pieces, wire);
    EXPECT_NE(wire.find("\r\n..dot: "), std::string::npos);
}

// The subject carries at most 318 characters, however long the value; an
// address that would not fit in its room is sent to nobody, and is never cut.
TEST_F(DataTest, HeaderLinesAreBoundedByTheirTexts) {
    std::string huge(20000, 'h');
    TestFields fields({{"v", huge}}, 30000);
    TraceCapture capture;
    {
        ScriptedServer server(AcceptingScript());
        TestEntry entry(Server, "a@x", "b@y", "&v;", "");
        EXPECT_EQ(SendMail(fields.list(), entry.entry()), 1);
        EXPECT_EQ(server.Received(),
                  "HELO [127.0.0.1]\r\nMAIL From: <a@x>\r\nRCPT TO: <b@y>\r\nDATA\r\nFrom: "
                  "a@x\r\nTo: b@y\r\nSubject: " +
                      std::string(318, 'h') + "\r\nX-Mailer: Korvane Dovra v2.00 (" +
                      DovraWebAddress + ")\r\n\r\n\r\n.\r\nQUIT\r\n");
    }
    for (const char *from : {"&v;", "a@x"}) {
        ScriptedServer server(AcceptingScript());
        TestEntry entry(Server, from, from[0] == '&' ? "b@y" : "&v;", "", "");
        EXPECT_EQ(SendMail(fields.list(), entry.entry()), 0) << from;
        EXPECT_EQ(server.Received(), "HELO [127.0.0.1]\r\n") << from;
    }
}

// Without a BODY the field lines are broken the same way.
TEST_F(DataTest, LongFieldLinesAreBroken) {
    ScriptedServer server(AcceptingScript());
    TestFields fields({{"msg", A(2000)}}, 3000);
    TestEntry entry(Server, "a@x", "b@y", "", nullptr);
    TraceCapture capture;

    EXPECT_EQ(SendMail(fields.list(), entry.entry()), 1);
    EXPECT_EQ(server.Received(),
              Conversation("msg: " + Break + A(997) + Break + A(997) + Break + A(6) + "\r\n"));
}

} // namespace
