// A scripted SMTP server for the tests: it listens on 127.0.0.1 port 25 (the
// tests run in a network namespace of their own), takes one connection, plays
// its script of replies and reads, and records every byte the client sent
// until the client closes.
#pragma once

#include <string>
#include <thread>
#include <vector>

struct ScriptStep {
    enum Kind { Say, HearLine, HearData, Pause, Hang } kind;
    std::string text; // Say
    int milliseconds; // Pause
};

// Sends text as it stands (several Say steps with a Pause between come as pieces).
inline ScriptStep Say(const std::string &text) {
    return {ScriptStep::Say, text, 0};
}
// Waits for one more line from the client.
inline ScriptStep HearLine() {
    return {ScriptStep::HearLine, "", 0};
}
// Waits for the end of the message data, "\r\n.\r\n".
inline ScriptStep HearData() {
    return {ScriptStep::HearData, "", 0};
}
inline ScriptStep Pause(int milliseconds) {
    return {ScriptStep::Pause, "", milliseconds};
}
// Closes the connection at once, without reading what is left.
inline ScriptStep Hang() {
    return {ScriptStep::Hang, "", 0};
}

typedef std::vector<ScriptStep> Script;

class ScriptedServer {
  public:
    static const int Port = 25;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    // Waits until the client has closed (or the server gave up) and returns what it sent.
    std::string Received();

  private:
    void Run();
    void Play(int connection);
    bool ReadUntil(int connection, const std::string &mark);
    bool ReadMore(int connection);

    int listener_;
    Script script_;
    std::string received_;
    size_t heard_ = 0;
    std::thread thread_;
};

// The replies of a server that takes everything: greeting, HELO, MAIL, RCPT,
// DATA, the end of data and QUIT.
Script AcceptingScript();
