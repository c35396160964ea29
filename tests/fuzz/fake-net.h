// fake-net - a second implementation of platform-net.h for the fuzz harnesses:
// the mail server is a script, and every byte that passes either way is kept
// in order, for the oracles.
//
// A script is a run of bytes:
//   0xF0      the server closes the connection: reads give 0 from then on;
//   0xF1      the connection is reset: the read fails, then reads give 0;
//   0xF2      the next read runs out of the socket's time-out;
//   0xF3 n c  the chunk c (as below) arrives (n + 1) * 64 times in a row, a flood;
//   any other byte b, followed by b % 97 + 1 bytes: one chunk that arrives
//             whole to a read of its size or more (a smaller read takes a part).
// After the last byte the server closes. Names resolve to 127.0.0.1, except
// the empty one; sends take all they are given until sendsLeft runs out.
//
// Every read first asks FakeReadInTime(). A fake clock fits there: FakeNet
// would keep the time, each chunk the delay before it arrives, and a read
// would move the time on by that delay, or by the socket's whole time-out
// when the delay is longer (a time-out), for a PlatformMilliseconds() that
// this file defines in place of the real one.
#pragma once

#include <string>
#include <vector>

enum FakeTransferKind {
    FakeSent,     // bytes the client sent
    FakeReceived, // bytes the client read
    FakeClosed,   // a read was answered with the close
    FakeReset,    // a read failed on the reset
    FakeTimedOut, // a read ran out of its time-out
    FakeShutdown, // the client shut the connection down: what follows is its read-away
};

struct FakeTransfer {
    FakeTransferKind kind;
    std::string bytes;
};

struct FakeChunk {
    std::string bytes;
    int times; // 0 for the close, the reset and the time-out, which are single events
    int op;    // the script's op byte
};

struct FakeNet {
    std::vector<FakeChunk> script;
    size_t next = 0;   // the chunk now arriving
    size_t offset = 0; // bytes of it already read
    int repeat = 0;    // times it has arrived whole
    int closed = 0;
    int sendsLeft = -1; // -1: sends never fail
    int failedSends = 0;
    int refuseConnect = 0;
    int open = 0;
    int port = 0;
    std::vector<FakeTransfer> transfers;
};

extern FakeNet fakeNet;

// Starts a new connection story with this script.
void FakeNetReset(const std::string &script, int sendsLeft, int refuseConnect);
// All the bytes the client sent, in order.
std::string FakeNetSent(void);
// A server that takes everything: greeting, HELO, MAIL, recipients RCPTs,
// DATA, the end of data and QUIT, as a script for FakeNetReset().
std::string FakeAcceptingScript(int recipients);

struct FieldList;
struct ConfigEntry;
// SendMail() to a server that takes everything; the run ends with a report
// unless no tracked block was left. Gives what the client sent, and in
// result what SendMail() returned.
std::string FakeNetMail(const FieldList *fields, const ConfigEntry *entry, int recipients,
                        int *result);
// The same, and the run ends with a report unless the message was taken.
std::string FakeNetAcceptedMail(const FieldList *fields, const ConfigEntry *entry, int recipients);
