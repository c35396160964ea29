/*
 * Plays the server's side of an SMTP conversation on a thread of its own, so that the test's
 * thread can run the client. The listener is bound and listening before that thread starts, so a
 * client may connect as soon as the constructor returns. The thread takes one connection, goes
 * through the script and appends what it reads to received_; the test's thread looks at that
 * string after joining.
 */
#include "smtp-server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// No step of a test waits longer than this for the client.
const int PatienceMilliseconds = 10000;

int Listen() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    sockaddr_in address{};

    if (listener < 0)
        throw std::runtime_error("socket");
    // Test after test binds the same port; without this, connections of the last one still in
    // TIME_WAIT could make bind() fail.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    address.sin_family = AF_INET;
    address.sin_port = htons(ScriptedServer::Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 4) != 0) {
        // The constructor has not finished when this throws, so no destructor would close the
        // socket.
        close(listener);
        throw std::runtime_error("bind 127.0.0.1:25 (run in a network namespace as root)");
    }
    return listener;
}

bool Readable(int fd) {
    pollfd poller{fd, POLLIN, 0};
    return poll(&poller, 1, PatienceMilliseconds) == 1;
}

} // namespace

ScriptedServer::ScriptedServer(Script script) : listener_(Listen()), script_(std::move(script)) {
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    // The thread uses listener_, so it must end before the descriptor is closed.
    if (thread_.joinable())
        thread_.join();
    close(listener_);
}

std::string ScriptedServer::Received() {
    if (thread_.joinable())
        thread_.join();
    return received_;
}

void ScriptedServer::Run() {
    int connection;
    int on = 1;

    if (!Readable(listener_))
        return;
    connection = accept(listener_, nullptr, nullptr);
    if (connection < 0)
        return;
    // Pieces of a reply must leave as separate segments.
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Play(connection);
}

void ScriptedServer::Play(int connection) {
    for (const ScriptStep &step : script_) {
        switch (step.kind) {
        case ScriptStep::Say:
            // A client that has gone gives an error here instead of a SIGPIPE that would end the
            // test program.
            if (send(connection, step.text.data(), step.text.size(), MSG_NOSIGNAL) < 0) {
                close(connection);
                return;
            }
            break;
        case ScriptStep::HearLine:
            if (!ReadUntil(connection, "\n")) {
                close(connection);
                return;
            }
            break;
        case ScriptStep::HearData:
            if (!ReadUntil(connection, "\r\n.\r\n")) {
                close(connection);
                return;
            }
            break;
        case ScriptStep::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        case ScriptStep::Hang:
            close(connection);
            return;
        }
    }
    // Keeps what the client sends after the last step, until it closes or stays silent for the
    // whole patience.
    while (ReadMore(connection))
        ;
    close(connection);
}

// The search starts at heard_, so bytes that came early count for the next step: with "A\r\nB\r\n"
// read at once, the first HearLine sets heard_ to 3 and the second finds its line without reading.
bool ScriptedServer::ReadUntil(int connection, const std::string &mark) {
    for (;;) {
        size_t found = received_.find(mark, heard_);
        if (found != std::string::npos) {
            heard_ = found + mark.size();
            return true;
        }
        if (!ReadMore(connection))
            return false;
    }
}

bool ScriptedServer::ReadMore(int connection) {
    char piece[4096];
    ssize_t count;

    if (!Readable(connection))
        return false;
    count = recv(connection, piece, sizeof piece, 0);
    if (count <= 0)
        return false;
    received_.append(piece, count);
    return true;
}

Script AcceptingScript() {
    return {Say("220 test ESMTP\r\n"),
            HearLine(),
            Say("250 test\r\n"),
            HearLine(),
            Say("250 2.1.0 Ok\r\n"),
            HearLine(),
            Say("250 2.1.5 Ok\r\n"),
            HearLine(),
            Say("354 End data\r\n"),
            HearData(),
            Say("250 2.0.0 Ok: queued\r\n"),
            HearLine(),
            Say("221 2.0.0 Bye\r\n")};
}
