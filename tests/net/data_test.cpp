// How the DATA section leaves: SendMail() against the scripted server, with
// every send of the socket layer counted, and cut short or failed on demand.
// The test program is linked with --wrap for PlatformSocketSend, so that
// the wrapper below stands between the socket layer and the system.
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

} // namespace
