// socket - the socket layer: start-up, error codes and texts, the life of a
// Socket, bounded reads and sends, and name lookup. The peers are plain
// system sockets on 127.0.0.1 inside the test's network namespace. The test
// program is linked with --wrap for PlatformNetStartup and PlatformSocketCreate,
// so that the wrappers below can make a start-up grant another version or
// fail, and the system refuse a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net-test.h"
#include "platform-net-common.h"
#include "socket.h"

namespace {

// The start-ups that follow grant version (0: the one the library gives), or
// fail with error (0: succeed) and leave the library unstarted.
struct StartupControl {
    int version = 0;
    int error = 0;
};

// This state is shared by the whole process and is not cleared by the wrapper, so a test that sets
// it must set it back with StartupOverride(0, 0); otherwise the next start-up anywhere in the
// program would be bent as well.
StartupControl startup;

void StartupOverride(int version, int error) {
    startup.version = version;
    startup.error = error;
}

// Above 0: the sockets that follow are refused with this error.
int createRefusal = 0;

} // namespace

// PlatformNetStartup(int, int *) as the linker names it.
extern "C" int __real__Z18PlatformNetStartupiPi(int requested, int *granted);

// The linker option puts __wrap_ and __real_ in front of the mangled name, in which 18 is the
// length of "PlatformNetStartup" and iPi stands for the parameters int and int *. A change of the
// function's name or parameters changes the mangled name, so both declarations here and the linker
// option have to follow it.
extern "C" int __wrap__Z18PlatformNetStartupiPi(int requested, int *granted) {
    // The failure comes before the real call, so the library gains no start that would have to be
    // ended, and *granted is left as the caller had it.
    if (startup.error != 0) {
        PlatformNetFail(startup.error);
        return startup.error;
    }
    int result = __real__Z18PlatformNetStartupiPi(requested, granted);
    // The version is replaced only after a real start has succeeded. The library is therefore
    // running although the caller sees a version it may refuse, and a cleanup is still due.
    if (result == 0 && startup.version != 0)
        *granted = startup.version;
    return result;
}

// PlatformSocketCreate(int *) as the linker names it.
extern "C" int __real__Z20PlatformSocketCreatePi(int *handle);

// A refusal never reaches the system: the handle becomes invalid and the code is recorded by
// PlatformNetFail, whose result is passed on as that of the creation. With createRefusal at 0 the
// call goes straight through.
extern "C" int __wrap__Z20PlatformSocketCreatePi(int *handle) {
    if (createRefusal == 0)
        return __real__Z20PlatformSocketCreatePi(handle);
    *handle = PlatformSocketInvalid;
    return PlatformNetFail(createRefusal);
}

namespace {

const unsigned char Loopback[4] = {127, 0, 0, 1};

// A listening peer on 127.0.0.1 and a free port.
class Peer {
  public:
    // The zeroed address leaves the port at 0, which lets bind() pick a free one; getsockname()
    // then reads back which port it was. Since listen() has run by the end of the constructor, a
    // client can connect before Accept() is called.
    Peer() {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int on = 1;
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, (sockaddr *)&address, sizeof address), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        getsockname(listener_, (sockaddr *)&address, &length);
        port_ = ntohs(address.sin_port);
    }
    ~Peer() {
        // Close() sets connection_ to -1, so a connection that a test has already closed is not
        // closed a second time here, when its number might belong to another descriptor.
        if (connection_ >= 0)
            close(connection_);
        close(listener_);
    }
    int port() const {
        return port_;
    }
    // The connection that a client made.
    int Accept() {
        // Blocks until a connection is queued. Client and peer can share one thread because the
        // system completes the client's connect from the listen queue, so the order is connect
        // first, accept second.
        connection_ = accept(listener_, nullptr, nullptr);
        return connection_;
    }
    void Send(const std::string &text) {
        // MSG_NOSIGNAL turns a write to a lost client into an error instead of a SIGPIPE that
        // would end the test program. A partial send counts as a failure; the assertion leaves
        // only this helper, not the calling test.
        ASSERT_EQ(send(connection_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
    }
    void Close() {
        close(connection_);
        connection_ = -1;
    }
    // Everything up to the end of the connection.
    std::string ReadToEnd() {
        // Reading stops at the end of the stream, at an error, or after 5 seconds without data, so
        // a client that never shuts down slows a test but cannot hang it.
        std::string all;
        char piece[512];
        pollfd poller{connection_, POLLIN, 0};
        while (poll(&poller, 1, 5000) == 1) {
            ssize_t count = recv(connection_, piece, sizeof piece, 0);
            if (count <= 0)
                break;
            all.append(piece, count);
        }
        return all;
    }

  private:
    int listener_;
    int port_ = 0;
    int connection_ = -1;
};

// A port on which nobody listens.
int ClosedPort() {
    // The port is read before the local Peer is destroyed, and its destructor closes the listener.
    // The number was thus free a moment ago and is not listened on when the caller uses it.
    Peer peer;
    return peer.port();
}

// A read that gets the socket's whole receive time-out, as the program's reads do.
int Receive(Socket *socket, void *buffer, int size, int *received) {
    // The deadline is worked out anew at every call, so a test has to set receiveTimeout before it
    // calls this.
    return SocketReceiveBefore(socket, buffer, size, received, SocketDeadline(socket));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes the thread's last socket error code by a start-up that fails with it.
void SetLastError(int code) {
    // The override makes the wrapper fail before it writes granted, which therefore stays unset
    // and is not read. PlatformNetStartup is called directly because NetStartup would trace the
    // failure and spoil the captures of tests that call this helper inside one.
    int granted;
    StartupOverride(0, code);
    PlatformNetStartup(NetVersion, &granted);
    StartupOverride(0, 0);
}

// Gives a test a created but unopened socket. The base class is set up first and torn down last,
// so the socket's whole life lies inside that of the base fixture.
class SocketTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_EQ(SocketCreate(&socket_), 1);
    }
    void TearDown() override {
        // This also holds for a test that destroyed the socket itself: SocketDestroy accepts a
        // pointer to a null socket and returns 1. A test that puts another handle into socket_
        // hands it over to be closed here.
        EXPECT_EQ(SocketDestroy(&socket_), 1);
        EXPECT_EQ(socket_, nullptr);
        NetTest::TearDown();
    }
    // Opens, connects and accepts in that order on one thread. A failed assertion returns from
    // this helper only, so the test body would go on with a socket that is not connected.
    void Connect(Peer &peer) {
        ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
        ASSERT_EQ(SocketConnect(socket_, Loopback, peer.port()), 1);
        ASSERT_GE(peer.Accept(), 0);
    }
    Socket *socket_ = nullptr;
};

TEST(NetStartupTest, GrantsVersionOneOne) {
    TraceCapture capture;
    EXPECT_EQ(NetStartup(), 1);
    EXPECT_EQ(NetCleanup(), 1);
    EXPECT_EQ(capture.Text(), "");
}

TEST(NetStartupTest, OtherVersionIsRefusedButTheLibraryRuns) {
    TraceCapture capture;
    // 514 is 0x0202, version 2.2, while NetStartup insists on 257, which is 0x0101, version 1.1.
    StartupOverride(514, 0);
    EXPECT_EQ(NetStartup(), 0);
    StartupOverride(0, 0);
    // The refused start still counts for the library, because the wrapper ran the real one. That
    // is why the cleanup succeeds here, unlike after a start that failed.
    EXPECT_EQ(NetCleanup(), 1);
    EXPECT_EQ(capture.Text(), "Wrong Winsock version (514 != 257)\n");
}

TEST(NetStartupTest, FailedStartLeavesNothingToEnd) {
    TraceCapture capture;
    StartupOverride(0, 10091);
    EXPECT_EQ(NetStartup(), 0);
    StartupOverride(0, 0);
    // The real start-up never ran, so there is nothing to end, and the cleanup fails with a trace
    // of its own after that of the start.
    EXPECT_EQ(NetCleanup(), 0);
    EXPECT_EQ(capture.Text(), "WSAStartup failed (Network subsystem is unavailable)\n"
                              "WSACleanup failed (Successful WSAStartup not yet performed)\n");
}

struct ErrorCase {
    int code;
    const char *text;
};

class ErrorTextTest : public testing::TestWithParam<ErrorCase> {};

// The code is read twice, which also shows that SocketError(nullptr) does not use up the last
// error. Known codes must leave the trace empty; only unknown ones are traced.
TEST_P(ErrorTextTest, TextOfTheLastError) {
    TraceCapture capture;
    SetLastError(GetParam().code);
    EXPECT_EQ(SocketError(nullptr), (unsigned int)GetParam().code);
    EXPECT_STREQ(NetErrorCodeText(SocketError(nullptr)), GetParam().text);
    EXPECT_EQ(capture.Text(), "");
}

// The table and the list of codes in UnknownCodeIsTracedInDecimalAndHex exclude each other: 10071
// is the last of its run here and 10072 is expected to be unknown there. A code that gains a text
// has to move from that list to this table.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextTest,
    testing::Values(
        ErrorCase{10004, "Interrupted function call"}, ErrorCase{10009, "Bad file number"},
        ErrorCase{10013, "Permission denied"}, ErrorCase{10014, "Bad address"},
        ErrorCase{10022, "Invalid argument"}, ErrorCase{10024, "Too many open files"},
        ErrorCase{10035, "Resource temporarily unavailable"},
        ErrorCase{10036, "Operation now in progress"},
        ErrorCase{10037, "Operation already in progress"},
        ErrorCase{10038, "Socket operation on non-socket"},
        ErrorCase{10039, "Destination address required"}, ErrorCase{10040, "Message too long"},
        ErrorCase{10041, "Protocol wrong type for socket"}, ErrorCase{10042, "Bad protocol option"},
        ErrorCase{10043, "Protocol not supported"}, ErrorCase{10044, "Socket type not supported"},
        ErrorCase{10045, "Operation not supported"},
        ErrorCase{10046, "Protocol family not supported"},
        ErrorCase{10047, "Address family not supported by protocol family"},
        ErrorCase{10048, "Address already in use"},
        ErrorCase{10049, "Cannot assign requested address"}, ErrorCase{10050, "Network is down"},
        ErrorCase{10051, "Network is unreachable"},
        ErrorCase{10052, "Network dropped connection on reset"},
        ErrorCase{10053, "Software caused connection abort"},
        ErrorCase{10054, "Connection reset by peer"}, ErrorCase{10055, "No buffer space available"},
        ErrorCase{10056, "Socket is already connected"},
        ErrorCase{10057, "Socket is not connected"},
        ErrorCase{10058, "Cannot send after socket shutdown"},
        ErrorCase{10059, "Too many references"}, ErrorCase{10060, "Connection timed out"},
        ErrorCase{10061, "Connection refused"}, ErrorCase{10062, "Loop"},
        ErrorCase{10063, "Name too long"}, ErrorCase{10064, "Host is down"},
        ErrorCase{10065, "No route to host"}, ErrorCase{10066, "Directory not empty"},
        ErrorCase{10067, "Too many processes"}, ErrorCase{10068, "Too many users"},
        ErrorCase{10069, "Disk quota"}, ErrorCase{10070, "Stale"}, ErrorCase{10071, "Remote"},
        ErrorCase{10091, "Network subsystem is unavailable"},
        ErrorCase{10092, "WINSOCK.DLL version out of range"},
        ErrorCase{10093, "Successful WSAStartup not yet performed"},
        ErrorCase{10101, "Graceful shutdown in progress"}, ErrorCase{11001, "Host not found"},
        ErrorCase{11002, "Non-authoritative host not found"},
        ErrorCase{11003, "This is a non-recoverable error"},
        ErrorCase{11004, "Valid name, no data record of requested type"}));

TEST(ErrorText, UnknownCodeIsTracedInDecimalAndHex) {
    // The values sit just outside or between the known codes. -1 passes through the unsigned
    // result of SocketError and must still be traced as -1 in decimal and as 0xFFFFFFFF in hex.
    for (int code : {10072, 10000, 10010, 11005, -1}) {
        TraceCapture capture;
        SetLastError(code);
        EXPECT_STREQ(NetErrorCodeText(SocketError(nullptr)), "Unknown error code");
        char expected[64];
        snprintf(expected, sizeof expected, "\nUnknown (%d) (0x%.8X)\n", code, (unsigned)code);
        EXPECT_EQ(capture.Text(), expected);
    }
    // One line is compared with a fixed text, so that the format is not checked only against the
    // same snprintf pattern: 10072 is 0x2758, padded to eight digits.
    TraceCapture capture;
    SetLastError(10072);
    NetErrorCodeText(SocketError(nullptr));
    EXPECT_EQ(capture.Text(), "\nUnknown (10072) (0x00002758)\n");
}

TEST_F(SocketTest, ConnectedSocketWithoutPendingErrorHasNoError) {
    Peer peer;
    Connect(peer);
    // The thread's last error is set after connecting, so a result of 0 can only come from the
    // socket's own state and not from the last error, which is 10054 at this point.
    SetLastError(10054);
    EXPECT_EQ(SocketError(socket_), 0u);
    EXPECT_STREQ(NetErrorCodeText(SocketError(socket_)), "No Error");
}

TEST_F(SocketTest, SocketWithoutHandleGivesTheLastError) {
    // The socket is created but not opened. Without a handle there is nothing to ask the system
    // about, so the thread's last error is the answer.
    SetLastError(10060);
    EXPECT_EQ(SocketError(socket_), 10060u);
    EXPECT_STREQ(NetErrorCodeText(SocketError(socket_)), "Connection timed out");
}

TEST_F(SocketTest, HandleThatIsNoSocketIsTracedAndGivesTheLastError) {
    int descriptors[2];
    ASSERT_EQ(pipe(descriptors), 0);
    // The pipe goes into a copy, so that TearDown does not close it through socket_. The test owns
    // both descriptors and closes them itself.
    Socket fake = *socket_;
    fake.handle = descriptors[0];
    TraceCapture capture;

    EXPECT_EQ(SocketError(&fake), 10038u);

    // The trace names the Socket by its address, cut to 32 bits, once as a signed decimal and once
    // in hex. The cast drops the upper half on a 64-bit system.
    unsigned place = (unsigned)(uintptr_t)&fake;
    char expected[128];
    snprintf(expected, sizeof expected, "Failed to retrieve error value for socket (%d : 0x%.8X)\n",
             (int)place, place);
    EXPECT_EQ(capture.Text(), expected);
    close(descriptors[0]);
    close(descriptors[1]);
}

// A datagram to a closed port comes back as a pending error of the socket.
TEST_F(SocketTest, PendingErrorOfTheSocketIsReported) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(ClosedPort());
    int datagram = socket(AF_INET, SOCK_DGRAM, 0);
    // The datagram socket must be connected: only then does the system hand the refusal of the
    // closed port back to it as an error.
    ASSERT_EQ(connect(datagram, (sockaddr *)&peer, sizeof peer), 0);
    ASSERT_EQ(send(datagram, "x", 1, 0), 1);
    // The refusal arrives on its own after the send has already succeeded; without the pause the
    // error might not be pending yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Socket fake = *socket_;
    fake.handle = datagram;

    // The error is fetched only once, because reading a socket's pending error clears it.
    EXPECT_STREQ(NetErrorCodeText(SocketError(&fake)), "Connection refused");
    close(datagram);
}

TEST_F(SocketTest, CreatedSocketHasNoHandleAndLongTimeouts) {
    EXPECT_EQ(socket_->handle, PlatformSocketInvalid);
    // The time-outs are in milliseconds, so 900000 is 15 minutes.
    EXPECT_EQ(socket_->receiveTimeout, 900000);
    EXPECT_EQ(socket_->sendTimeout, 900000);
    EXPECT_EQ(socket_->protocol, 0);
    EXPECT_EQ(socket_->peerPort, 0);
    EXPECT_EQ(std::vector<unsigned char>(socket_->peerAddress, socket_->peerAddress + 4),
              std::vector<unsigned char>(4, 0));
}

// Created, Opened, Connected, Shut down, Closed, Opened again.
TEST_F(SocketTest, GoesThroughItsStates) {
    Peer peer;
    TraceCapture capture;

    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    EXPECT_NE(socket_->handle, PlatformSocketInvalid);
    EXPECT_EQ(socket_->protocol, SocketProtocolTcp);

    ASSERT_EQ(SocketConnect(socket_, Loopback, peer.port()), 1);
    // Without the accept the peer would have no connection from which ReadToEnd() could see the
    // shutdown.
    peer.Accept();
    EXPECT_EQ(socket_->peerPort, peer.port());
    EXPECT_EQ(std::vector<unsigned char>(socket_->peerAddress, socket_->peerAddress + 4),
              std::vector<unsigned char>(Loopback, Loopback + 4));

    EXPECT_EQ(SocketShutdown(socket_), 1);
    EXPECT_EQ(peer.ReadToEnd(), "");

    // Closing gives up the handle but keeps protocol and peer, so these fields do not tell whether
    // a socket is open; only the handle does. A second close succeeds without effect, whereas a
    // shutdown without a handle fails.
    EXPECT_EQ(SocketClose(socket_), 1);
    EXPECT_EQ(socket_->handle, PlatformSocketInvalid);
    EXPECT_EQ(socket_->protocol, SocketProtocolTcp);
    EXPECT_EQ(socket_->peerPort, peer.port());
    EXPECT_EQ(SocketClose(socket_), 1);
    EXPECT_EQ(SocketShutdown(socket_), 0);

    EXPECT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    EXPECT_EQ(socket_->protocol, SocketProtocolTcp);
    // The capture covers the whole sequence, so the failed shutdown of the closed socket must be
    // silent too.
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(SocketTest, OpenTwiceIsRefused) {
    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    PlatformSocket handle = socket_->handle;
    TraceCapture capture;

    EXPECT_EQ(SocketOpen(socket_, SocketProtocolTcp), 0);
    EXPECT_EQ(capture.Text(), "Socket must be closed first!\n");
    // The refused open must not replace the handle, or the first system socket would be lost
    // without being closed.
    EXPECT_EQ(socket_->handle, handle);
    EXPECT_EQ(socket_->protocol, SocketProtocolTcp);
}

// A TCP socket sends each small write at once (Nagle's algorithm off), so that
// the last piece of a message never waits for the peer's delayed acknowledgement.
TEST_F(SocketTest, TcpSocketSendsSmallWritesAtOnce) {
    int on = 0;
    socklen_t length = sizeof on;

    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    ASSERT_EQ(getsockopt(socket_->handle, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    // Any value other than 0 means that the option is on; the system need not report exactly 1.
    EXPECT_NE(on, 0);
}

TEST_F(SocketTest, UnknownProtocolsAreRefused) {
    // All values go through the same socket, so each refusal has to leave it closed for the next
    // one. The number of SocketProtocolTcp must stay out of this list.
    for (int protocol : {0, 6, 7, 8, 9, 11, -1}) {
        TraceCapture capture;
        EXPECT_EQ(SocketOpen(socket_, protocol), 0);
        EXPECT_EQ(capture.Text(), "Unknown socket protocol '" + std::to_string(protocol) + "'\n");
        EXPECT_EQ(socket_->handle, PlatformSocketInvalid);
        EXPECT_EQ(socket_->protocol, 0);
    }
}

// The system refuses the socket (too many open files): the open fails without a trace.
TEST_F(SocketTest, RefusedOpenLeavesNoProtocol) {
    TraceCapture capture;
    createRefusal = 10024;
    EXPECT_EQ(SocketOpen(socket_, SocketProtocolTcp), 0);
    // The refusal is lifted before the checks, as it would otherwise hit every later open in the
    // process.
    createRefusal = 0;
    EXPECT_EQ(socket_->handle, PlatformSocketInvalid);
    EXPECT_EQ(socket_->protocol, 0);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_NE(SocketError(nullptr), 0u);
}

TEST_F(SocketTest, ConnectWithoutHandleFails) {
    EXPECT_EQ(SocketConnect(socket_, Loopback, 25), 0);
}

TEST_F(SocketTest, RefusedConnectKeepsTheHandleAndThePeer) {
    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    PlatformSocket handle = socket_->handle;

    EXPECT_EQ(SocketConnect(socket_, Loopback, ClosedPort()), 0);
    EXPECT_EQ(SocketError(nullptr), 10061u);
    // A refused connect leaves the socket open, so it has to be closed before it can be opened
    // again. The peer fields are filled only on success, hence the port of 0.
    EXPECT_EQ(socket_->handle, handle);
    EXPECT_EQ(socket_->peerPort, 0);
}

TEST_F(SocketTest, PortIsCutToSixteenBits) {
    Peer peer;
    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);

    // For a free port of 40000 the call passes 105536. The low sixteen bits, 40000, reach the
    // system, while peerPort keeps the uncut 105536. No accept is needed, as the listen queue
    // completes the connect.
    EXPECT_EQ(SocketConnect(socket_, Loopback, peer.port() + 0x10000), 1);
    EXPECT_EQ(socket_->peerPort, peer.port() + 0x10000);
}

TEST_F(SocketTest, LocalAddressOfAConnection) {
    Peer peer;
    // The odd start value makes sure that the loopback address found later was written by the call
    // and was not there before.
    unsigned char local[4] = {9, 9, 9, 9};
    EXPECT_EQ(SocketLocalAddress(socket_, local), 0);
    Connect(peer);

    EXPECT_EQ(SocketLocalAddress(socket_, local), 1);
    EXPECT_EQ(std::vector<unsigned char>(local, local + 4),
              std::vector<unsigned char>(Loopback, Loopback + 4));
}

TEST_F(SocketTest, SendAndReceiveWithoutHandleFail) {
    char buffer[8];
    // The count starts at 5 so that the 0 afterwards proves that a failing call writes it. Callers
    // may rely on the count even when the result is 0.
    int count = 5;
    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);
    count = 5;
    EXPECT_EQ(SocketSend(socket_, "x", 1, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(SocketTest, ReceiveTakesWhatCameAndWritesNothingBehind) {
    Peer peer;
    Connect(peer);
    peer.Send("hello");
    // The pause lets all five bytes arrive, so that the first read is limited by its size of 3 and
    // not by what has come so far.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    int count = 0;

    EXPECT_EQ(Receive(socket_, buffer, 3, &count), 1);
    // The fourth byte is still the filler: the read adds no terminating zero, so callers must go
    // by the count. The remaining "lo" waits in the system for the next read.
    EXPECT_EQ(std::string(buffer, 4), "hel#");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 1);
    EXPECT_EQ(std::string(buffer, count), "lo");
}

TEST_F(SocketTest, SendDeliversToThePeer) {
    Peer peer;
    Connect(peer);
    int sent = 0;

    EXPECT_EQ(SocketSend(socket_, "MAIL\r\n", 6, &sent), 1);
    EXPECT_EQ(sent, 6);
    // The shutdown marks the end of the stream; without it ReadToEnd() would return only after its
    // 5 seconds of silence.
    SocketShutdown(socket_);
    EXPECT_EQ(peer.ReadToEnd(), "MAIL\r\n");
}

TEST_F(SocketTest, ReceiveAfterThePeerClosedFails) {
    Peer peer;
    Connect(peer);
    peer.Close();
    char buffer[8];
    int count = 7;
    TraceCapture capture;

    // An orderly close gives the same result and count as a time-out. The difference is the trace,
    // which stays empty here and gets a "Socket timeout" line there.
    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(SocketTest, ReceiveTimesOutAndTheConnectionStays) {
    Peer peer;
    Connect(peer);
    socket_->receiveTimeout = 300;
    char buffer[8];
    int count = 7;
    TraceCapture capture;
    auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 0);
    double waited = SecondsSince(start);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(capture.Text(), "Socket timeout (300)\n");
    // The lower bound is 10 ms short of the 300 to allow for timer rounding; the upper one leaves
    // room for a busy machine.
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 2.0);

    peer.Send("late");
    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 1);
    EXPECT_EQ(std::string(buffer, count), "late");
}

// The socket's own time-out follows each bound: a shorter wait after a long
// one runs out in time, and a long one after it waits its whole length again.
TEST_F(SocketTest, EachReadKeepsItsOwnBound) {
    Peer peer;
    Connect(peer);
    socket_->receiveTimeout = 2000;
    char buffer[8];
    int count = 0;
    peer.Send("a");
    ASSERT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 1);

    TraceCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SocketReceiveBefore(socket_, buffer, sizeof buffer, &count,
                                  SocketDeadlineWithin(socket_, 300)),
              0);
    double waited = SecondsSince(start);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 1.0);
    // The trace names the socket's receiveTimeout of 2000, not the 300 that this read was really
    // given.
    EXPECT_EQ(capture.Text(), "Socket timeout (2000)\n");

    // The data comes after 1000 ms, between the two bounds: if the 300 of the read before were
    // still set on the system socket, this read would run out before it arrived.
    std::thread late([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        peer.Send("late");
    });
    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 1);
    // The thread holds a reference to peer and must end before peer is destroyed. The read above
    // is an EXPECT and not an ASSERT so that a failure still reaches this join.
    late.join();
    EXPECT_EQ(std::string(buffer, count), "late");
}

// A peer that is gone makes the send fail; it does not end the process.
TEST_F(SocketTest, SendToAPeerThatClosedFails) {
    Peer peer;
    Connect(peer);
    peer.Close();
    std::string block(65536, 'x');
    int sent = 0;
    int result = 1;

    // The first sends may still succeed, because the system accepts the data before the closed
    // peer's reset comes back. The pause gives that reset time to arrive, and the count limits the
    // loop.
    for (int i = 0; i < 100 && result == 1; i++) {
        result = SocketSend(socket_, block.data(), (int)block.size(), &sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sent, 0);
    unsigned int error = SocketError(nullptr);
    // Which of the two codes appears depends on whether the send meets the reset itself or a
    // connection already closed for sending.
    EXPECT_TRUE(error == 10054u || error == 10058u) << error;
}

TEST_F(SocketTest, SendTimesOutWhenThePeerReadsNothing) {
    Peer peer;
    Connect(peer);
    socket_->sendTimeout = 200;
    std::string block(65536, 'x');
    int sent = 0;
    int result = 1;
    TraceCapture capture;

    // Sends succeed as long as the buffers of both ends have room. The limit of 1000 blocks is
    // 62.5 MiB, meant to be well beyond what they hold; the first send that finds no room for 200
    // ms ends the loop.
    for (int i = 0; i < 1000 && result == 1; i++)
        result = SocketSend(socket_, block.data(), (int)block.size(), &sent);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(capture.Text(), "Socket timeout (200)\n");
}

// Shutting down reads away what the peer still sends and does not wait for its close.
TEST_F(SocketTest, ShutdownReadsAwayAndReturns) {
    Peer peer;
    Connect(peer);
    // The time-out is far above the 2 seconds allowed below, so a shutdown that waited for the
    // peer's close would be noticed.
    socket_->receiveTimeout = 5000;
    peer.Send(std::string(1000, 'z'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(SocketShutdown(socket_), 1);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(peer.ReadToEnd(), "");
}

TEST_F(SocketTest, ShutdownOfAnUnconnectedSocketFails) {
    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    EXPECT_EQ(SocketShutdown(socket_), 0);
    EXPECT_EQ(SocketError(nullptr), 10057u);
}

TEST_F(SocketTest, DestroyClosesTheHandle) {
    Peer peer;
    Connect(peer);

    EXPECT_EQ(SocketDestroy(&socket_), 1);
    EXPECT_EQ(socket_, nullptr);
    EXPECT_EQ(peer.ReadToEnd(), "");
    // The pointer is already null, and TearDown destroys it once more; both calls must succeed.
    EXPECT_EQ(SocketDestroy(&socket_), 1);
}

// The wait is split into whole seconds and the rest in microseconds.
TEST_F(SocketTest, ReceiveWaitsOneAndAHalfSeconds) {
    Peer peer;
    Connect(peer);
    // 1500 ms become 1 second and 500000 microseconds. If the rest were lost, the read would
    // return after 1.0 second and miss the lower bound of 1.49.
    socket_->receiveTimeout = 1500;
    char buffer[8];
    int count = 7;
    auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 0);
    double waited = SecondsSince(start);
    EXPECT_EQ(count, 0);
    EXPECT_GE(waited, 1.49);
    EXPECT_LT(waited, 3.0);
}

TEST_F(SocketTest, WaitOnAClosedHandleFails) {
    ASSERT_EQ(SocketOpen(socket_, SocketProtocolTcp), 1);
    socket_->receiveTimeout = 100;
    char buffer[8];
    int count = 7;
    // The descriptor is closed behind the Socket's back. Nothing may open a descriptor between
    // this and the read, or the number could be in use again and the error would differ.
    close(socket_->handle);

    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(SocketError(nullptr), 10038u);
    // The handle is already closed, so it is taken out before TearDown, which would otherwise
    // close that number again.
    socket_->handle = PlatformSocketInvalid;
}

// select() could not take a descriptor above 1023; the wait can.
TEST_F(SocketTest, HighDescriptorNumbersWork) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows sockets are handles, not descriptors; no rlimit, no dup2()";
#endif
    Peer peer;
    Connect(peer);
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, and only if the hard limit allows it; descriptor 2000 needs a
    // limit above 2000. The new limit stays in force for the rest of the process.
    if (limit.rlim_cur < 2100 && limit.rlim_max >= 2100) {
        limit.rlim_cur = 2100;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int high = dup2(socket_->handle, 2000);
    if (high < 0)
        GTEST_SKIP() << "no descriptor 2000 allowed";
    // The copy keeps the connection open, so the old number can go. From here on the Socket owns
    // descriptor 2000, and TearDown closes it.
    close(socket_->handle);
    socket_->handle = high;
    socket_->receiveTimeout = 2000;
    peer.Send("far");
    char buffer[8];
    int count = 0;

    EXPECT_EQ(Receive(socket_, buffer, sizeof buffer, &count), 1);
    EXPECT_EQ(std::string(buffer, count), "far");
}

TEST_F(SocketTest, NullSocketIsAProgrammingError) {
#ifdef _WIN32
    // GoogleTest's own regular expressions on Windows: "." takes no line break.
    const char *report = "Pointer is NULL\\.\\.\\.\\s+\\(TESKCORE/socket.cpp";
#else
    const char *report = "Pointer is NULL.*TESKCORE/socket.cpp";
#endif
    // The call ends the process with code 1, so it runs in a child process. The pattern is matched
    // against the child's error output and also checks that the report names the source file of
    // the socket layer.
    EXPECT_EXIT(SocketOpen(nullptr, SocketProtocolTcp), testing::ExitedWithCode(1), report);
}

TEST_F(SocketTest, ResolveFillsTheWholeHost) {
    NetHost host;
    // The filler makes any byte that the call does not write show up in the checks, just as the
    // port of 77 shows that it is reset.
    memset(&host, 0x55, sizeof host);
    host.port = 77;

    ASSERT_EQ(NetResolve(&host, "localhost"), 1);
    EXPECT_STREQ(host.name, "localhost");
    EXPECT_EQ(std::vector<unsigned char>(host.address, host.address + 4),
              std::vector<unsigned char>(Loopback, Loopback + 4));
    EXPECT_EQ(host.port, 0);
    // "localhost" takes nine characters and its terminating zero the tenth, so everything from
    // index 10 to the end of the name must have been zeroed.
    EXPECT_EQ(std::string(host.name + 10, host.name + NetHostNameSize),
              std::string(NetHostNameSize - 10, '\0'));

    ASSERT_EQ(NetResolve(&host, "127.0.0.1"), 1);
    EXPECT_STREQ(host.name, "127.0.0.1");
}

TEST_F(SocketTest, ResolveFailureLeavesTheHost) {
    NetHost host;
    memset(&host, 0x55, sizeof host);
    NetHost before = host;

    // The top-level name "invalid" is reserved and never resolves. The host is compared byte by
    // byte with its copy, so a caller's earlier result must survive a failed lookup whole.
    EXPECT_EQ(NetResolve(&host, "nothing.invalid"), 0);
    EXPECT_EQ(memcmp(&host, &before, sizeof host), 0);
    unsigned int error = SocketError(nullptr);
    // Resolvers differ in how they report an unknown name, so any of the four lookup errors is
    // accepted.
    EXPECT_TRUE(error >= 11001u && error <= 11004u) << error;
}

} // namespace
