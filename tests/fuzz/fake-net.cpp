// fake-net - the scripted mail server behind platform-net.h (see fake-net.h).
#include "fake-net.h"

#include <string.h>

#include "email.h"
#include "harness.h"
#include "platform-net.h"
#include "socket.h"

// State of the one scripted connection: the platform functions below consume the script and log
// transfers here, and CheckDialogue reads the log afterwards. FakeNetReset must run before each
// dialogue, or the last one's log and position carry over.
FakeNet fakeNet;

// Op bytes, read as such only where a chunk starts; inside a chunk's bytes the same values are
// plain data. Any other op byte gives a length.
static const unsigned char OpClose = 0xF0;
static const unsigned char OpReset = 0xF1;
static const unsigned char OpTimeOut = 0xF2;
static const unsigned char OpFlood = 0xF3;
// An op byte gives a length from 1 to 97: 10 gives 11, and 100 gives 100 % 97 + 1 = 4.
static const int ChunkSpan = 97;
static const int FloodUnit = 64;

static const PlatformSocket FakeHandle = 7;
static const unsigned char Loopback[4] = {127, 0, 0, 1};

// Written only by a call that fails and not cleared by success or by FakeNetReset, so it is
// meaningful just after a failure.
static int lastError;

/* The chunk at position in the script, which moves behind it. */
static FakeChunk ParseChunk(const std::string &script, size_t *position) {
    unsigned char op = (unsigned char)script[(*position)++];
    size_t length = op % ChunkSpan + 1;
    // substr stops at the end of the script, so the position moves by the bytes really taken, not
    // by length.
    FakeChunk chunk = {script.substr(*position, length), 1, op};

    *position += chunk.bytes.size();
    return chunk;
}

/* A chunk cut to nothing by the end of the script is no chunk. */
static void AddChunk(FakeChunk chunk, int times) {
    chunk.times = times;
    // An empty chunk would make a read succeed with 0 bytes, which is how a closed connection is
    // reported.
    if (!chunk.bytes.empty())
        fakeNet.script.push_back(chunk);
}

// Any script is valid input, whatever its bytes. sendsLeft is the number of sends that succeed
// before the rest fail; a negative number sets no limit.
void FakeNetReset(const std::string &script, int sendsLeft, int refuseConnect) {
    fakeNet = FakeNet();
    fakeNet.sendsLeft = sendsLeft;
    fakeNet.refuseConnect = refuseConnect;
    for (size_t position = 0; position < script.size();) {
        unsigned char op = (unsigned char)script[position];
        if (op == OpClose || op == OpReset || op == OpTimeOut) {
            // Pushed directly, since AddChunk would drop a chunk without bytes.
            fakeNet.script.push_back({"", 0, op});
            position++;
        } else if (op == OpFlood && position + 2 < script.size()) {
            // The byte after the op sets the repeats: 0 gives 64 and 255 gives 16384. A flood op
            // with fewer than two bytes behind it falls through and is taken as a length instead.
            int times = ((unsigned char)script[position + 1] + 1) * FloodUnit;
            position += 2;
            AddChunk(ParseChunk(script, &position), times);
        } else {
            AddChunk(ParseChunk(script, &position), 1);
        }
    }
}

/* One chunk of a script: its op byte (the length less one) and the line. */
static std::string ScriptChunk(const std::string &line) {
    // Holds for lines of 1 to 97 bytes: "220 ready\r\n" has 11, its op byte is 10, and ParseChunk
    // turns that back into 11.
    return std::string(1, (char)(line.size() - 1)) + line;
}

// Replies in the order the dialogue needs them: greeting, HELO, MAIL, one for each recipient,
// DATA, end of data, QUIT. With a wrong number of recipients the later replies would answer the
// wrong commands.
std::string FakeAcceptingScript(int recipients) {
    std::string script = ScriptChunk("220 ready\r\n") + ScriptChunk("250 hello\r\n") +
                         ScriptChunk("250 sender ok\r\n");

    for (int i = 0; i < recipients; i++)
        script += ScriptChunk("250 recipient ok\r\n");
    return script + ScriptChunk("354 go ahead\r\n") + ScriptChunk("250 queued\r\n") +
           ScriptChunk("221 bye\r\n");
}

// Sends that failed were never recorded, so they are missing here.
std::string FakeNetSent(void) {
    std::string sent;

    for (const FakeTransfer &transfer : fakeNet.transfers)
        if (transfer.kind == FakeSent)
            sent += transfer.bytes;
    return sent;
}

static void Record(FakeTransferKind kind, const char *bytes, size_t length) {
    fakeNet.transfers.push_back({kind, std::string(bytes, length)});
}

// The chunk the next read takes from, or null once the script is used up.
static const FakeChunk *Arriving(void) {
    return fakeNet.next < fakeNet.script.size() ? &fakeNet.script[fakeNet.next] : nullptr;
}

static void Advance(void) {
    fakeNet.next++;
    fakeNet.offset = 0;
    fakeNet.repeat = 0;
}

/* 1 when a read may go ahead; a time-out in the script is used up here. */
static int FakeReadInTime(void) {
    // A time-out is an event between chunks: it is consumed, so the next read goes on with what
    // follows it. After a close there are no more time-outs.
    const FakeChunk *chunk = Arriving();

    if (fakeNet.closed || chunk == nullptr || chunk->op != OpTimeOut)
        return 1;
    Advance();
    Record(FakeTimedOut, "", 0);
    return 0;
}

int PlatformNetStartup(int requested, int *granted) {
    *granted = requested;
    return 0;
}

int PlatformNetCleanup(void) {
    return 1;
}

int PlatformNetLastError(void) {
    return lastError;
}

int PlatformNetResolve(const char *host, char *name, int nameSize, unsigned char *address) {
    const int hostNotFound = 11001;

    if (host[0] == '\0') {
        lastError = hostNotFound;
        return 0;
    }
    strncpy(name, host, nameSize - 1);
    // strncpy leaves no terminator when the host fills the buffer.
    name[nameSize - 1] = '\0';
    memcpy(address, Loopback, sizeof Loopback);
    return 1;
}

int PlatformSocketCreate(PlatformSocket *handle) {
    *handle = FakeHandle;
    // Close counts down again, so CheckDialogue can demand 0 at the end to find a socket left
    // open.
    fakeNet.open++;
    return 1;
}

int PlatformSocketConnect(PlatformSocket, const unsigned char *, int port) {
    const int refused = 10061;

    // Kept before the refusal, so the port can be checked for a refused connection as well.
    fakeNet.port = port;
    if (fakeNet.refuseConnect) {
        lastError = refused;
        return 0;
    }
    return 1;
}

int PlatformSocketNoDelay(PlatformSocket) {
    return 1;
}

int PlatformSocketLocalAddress(PlatformSocket, unsigned char *address) {
    memcpy(address, Loopback, sizeof Loopback);
    return 1;
}

// The time is checked but not kept: nothing here waits, and time-outs come from the script alone.
int PlatformSocketTimeout(PlatformSocket, int, int milliseconds) {
    if (milliseconds < 1) {
        lastError = PlatformNetErrorInvalid;
        return 0;
    }
    return 1;
}

int PlatformSocketSend(PlatformSocket, const void *data, int length, int *sent) {
    const int afterShutdown = 10058;

    if (length < 0) {
        lastError = PlatformNetErrorInvalid;
        return 0;
    }
    // Counted because the checks in dialogue.cpp are relaxed once a send has failed. A successful
    // send takes the whole length, never a part.
    if (fakeNet.sendsLeft == 0) {
        fakeNet.failedSends++;
        lastError = afterShutdown;
        return 0;
    }
    if (fakeNet.sendsLeft > 0)
        fakeNet.sendsLeft--;
    Record(FakeSent, (const char *)data, length);
    *sent = length;
    return 1;
}

int PlatformSocketReceive(PlatformSocket, void *buffer, int size, int *received) {
    const int resetByPeer = 10054;

    *received = 0;
    if (!FakeReadInTime()) {
        lastError = PlatformNetErrorTimedOut;
        return 0;
    }
    const FakeChunk *chunk = fakeNet.closed ? nullptr : Arriving();
    // The end of the script acts like a close: success with 0 bytes. It is recorded once, and
    // closed then hides whatever the script still holds.
    if (chunk == nullptr || chunk->op == OpClose) {
        if (!fakeNet.closed)
            Record(FakeClosed, "", 0);
        fakeNet.closed = 1;
        return 1;
    }
    if (chunk->op == OpReset) {
        Advance();
        Record(FakeReset, "", 0);
        // Reads after a reset report a plain close and add no further record.
        fakeNet.closed = 1;
        lastError = resetByPeer;
        return 0;
    }
    // A read stays within one pass of one chunk: 11 bytes read with size 4 arrive as 4, 4 and 3.
    size_t count = chunk->bytes.size() - fakeNet.offset;
    if (count > (size_t)size)
        count = size;
    memcpy(buffer, chunk->bytes.data() + fakeNet.offset, count);
    Record(FakeReceived, chunk->bytes.data() + fakeNet.offset, count);
    fakeNet.offset += count;
    if (fakeNet.offset == chunk->bytes.size()) {
        fakeNet.offset = 0;
        // A chunk with times 64 is delivered 64 times before the script moves on; an ordinary one
        // has times 1.
        if (++fakeNet.repeat >= chunk->times)
            Advance();
    }
    *received = (int)count;
    return 1;
}

int PlatformSocketPendingError(PlatformSocket, int *error) {
    *error = lastError;
    return 1;
}

int PlatformSocketShutdown(PlatformSocket, int) {
    // Marks where the dialogue ends: Exchanges stops at this record.
    Record(FakeShutdown, "", 0);
    return 1;
}

int PlatformSocketClose(PlatformSocket) {
    fakeNet.open--;
    return 1;
}

std::string FakeNetMail(const FieldList *fields, const ConfigEntry *entry, int recipients,
                        int *result) {
    // Taken before the startup and compared after the cleanup, so blocks that the socket layer or
    // SendMail keeps show up as a leak.
    int before = LiveBlocks();
    FakeNetReset(FakeAcceptingScript(recipients), -1, 0);
    NetStartup();
    *result = SendMail(fields, entry);
    NetCleanup();
    HarnessCheck(LiveBlocks() == before, "tracked memory leak");
    return FakeNetSent();
}

// For callers whose entry must be accepted: any result but 1 fails the check.
std::string FakeNetAcceptedMail(const FieldList *fields, const ConfigEntry *entry, int recipients) {
    int result = 0;
    std::string sent = FakeNetMail(fields, entry, recipients, &result);

    HarnessCheck(result == 1, "the message was not sent");
    return sent;
}
