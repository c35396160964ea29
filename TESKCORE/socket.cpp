/*
 * socket - start-up and error texts of the socket library, the Socket record
 * with bounded waits, and name lookup, over the services of platform-net.h.
 *
 * Every read and send waits for at most the Socket's time-out of its
 * direction, so that a silent peer cannot hold the request for longer. The
 * bound is the socket's own time-out (PlatformSocketTimeout()), which costs
 * no call of its own on the way: it is set when a bound first differs from
 * the one in force (SocketBound()), in a delivery three times, for the
 * first send, the greeting's shorter wait and the wait of every later
 * reply. A transfer that runs out of it fails with the trace "Socket
 * timeout"; one that would block counts as done with a count of 0; every
 * other failure returns 0, and SocketError() keeps its code. Over TLS the
 * session's records go through the same bounds, each transfer bounded by
 * its direction's time-out as a whole.
 */
#include "socket.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "tesk-core.h"

/* The error code of a wait or transfer that would block; it counts as success. */
const unsigned int SocketErrorWouldBlock = 10035;

/*
 * The most that the read-away of SocketShutdown() takes at once. What a
 * server still says at the end is one short reply, such as "221 2.0.0 Bye"
 * and its line end, which one piece holds; anything more takes another read.
 */
const int SocketDrainPiece = 70;

/*
 * A read or send may end up to this many milliseconds after its bound: the
 * socket's time-out is set again only when what is left of a bound falls
 * further below the time-out in force. The later pieces of one reply and
 * the records of one handshake come within moments of the first, so that
 * the time-out set for the first serves them all; 100 ms is nothing beside
 * waits of seconds and minutes, and more than the 16 ms steps of the clock
 * of Windows, by which two readings in a row may differ.
 */
const int SocketBoundSlack = 100;

/* A port is a 16-bit number; the bits above are cut, as htons() cuts them. */
const int SocketPortMask = 0xFFFF;

/* The version is a 16-bit field of the start-up record; the bits above say nothing. */
const int NetVersionMask = 0xFFFF;

struct NetErrorEntry {
    unsigned int code;
    const char *text;
};

// NetErrorCodeText() searches this from the top and takes the first match, so the order of the
// entries carries no meaning. The entry for 0 gives a text even when no error is pending.
static const NetErrorEntry NetErrorTexts[] = {
    {0, "No Error"},
    {10004, "Interrupted function call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10059, "Too many references"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Loop"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disk quota"},
    {10070, "Stale"},
    {10071, "Remote"},
    {10091, "Network subsystem is unavailable"},
    {10092, "WINSOCK.DLL version out of range"},
    {10093, "Successful WSAStartup not yet performed"},
    {10101, "Graceful shutdown in progress"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "This is a non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

// An open socket is asked for its own pending error first. The library's last error is the answer
// for a null or closed socket, and also when that question fails. The last error belongs to the
// latest network call, so read it before making another one.
unsigned int SocketError(const Socket *socket) {
    int error = 0;

    if (socket != nullptr && socket->handle != PlatformSocketInvalid) {
        if (PlatformSocketPendingError(socket->handle, &error))
            return (unsigned int)error;
        /* A 64-bit record address shows its low 32 bits. */
        unsigned int place = (unsigned int)(uintptr_t)socket;
        DebugPrint("Failed to retrieve error value for socket (%d : 0x%.8X)\n", (int)place, place);
    }
    return (unsigned int)PlatformNetLastError();
}

// The result is a constant text and never null, so it can go straight into a "%s" and must not be
// freed. 10061 gives "Connection refused"; a code outside the table is traced in decimal and
// hexadecimal, since the returned text no longer tells which it was.
const char *NetErrorCodeText(unsigned int code) {
    for (const NetErrorEntry &entry : NetErrorTexts)
        if (entry.code == code)
            return entry.text;
    DebugPrint("\nUnknown (%d) (0x%.8X)\n", (int)code, code);
    return "Unknown error code";
}

/* The text of SocketError(socket), for the traces of the start-up and the end. */
static const char *NetErrorText(const Socket *socket) {
    return NetErrorCodeText(SocketError(socket));
}

int NetStartup(void) {
    int granted = 0;

    if (PlatformNetStartup(NetVersion, &granted) != 0) {
        DebugPrint("WSAStartup failed (%s)\n", NetErrorText(nullptr));
        return 0;
    }
    if ((granted & NetVersionMask) != NetVersion) {
        DebugPrint("Wrong Winsock version (%d != %d)\n", granted & NetVersionMask, NetVersion);
        return 0;
    }
    return 1;
}

int NetCleanup(void) {
    if (!PlatformNetCleanup()) {
        DebugPrint("WSACleanup failed (%s)\n", NetErrorText(nullptr));
        return 0;
    }
    return 1;
}

// The caller's pointer is cleared before the allocation and set only once the handle and both
// time-outs are filled in. The invalid handle marks the record as closed, which SocketOpen()
// requires.
int SocketCreate(Socket **socket) {
    Socket *created;

    CheckArgument(socket);
    *socket = nullptr;
    created = (Socket *)MemAlloc(sizeof(Socket), __FILE__, __LINE__);
    created->handle = PlatformSocketInvalid;
    created->receiveTimeout = SocketTimeoutDefault;
    created->sendTimeout = SocketTimeoutDefault;
    *socket = created;
    return 1;
}

// Takes the address of the caller's pointer; a pointer that is already null counts as done. An
// open socket is closed first, because that also ends its TLS session. The record is freed
// whatever the close returned.
int SocketDestroy(Socket **socket) {
    CheckArgument(socket);
    if (*socket == nullptr)
        return 1;
    if ((*socket)->handle != PlatformSocketInvalid)
        SocketClose(*socket);
    MemFree(socket, sizeof(Socket), __FILE__, __LINE__);
    return 1;
}

int SocketOpen(Socket *socket, int protocol) {
    CheckArgument(socket);
    if (socket->handle != PlatformSocketInvalid) {
        DebugPrint("Socket must be closed first!\n");
        return 0;
    }
    if (protocol != SocketProtocolTcp) {
        DebugPrint("Unknown socket protocol '%d'\n", protocol);
        socket->protocol = 0;
        return 0;
    }
    if (!PlatformSocketCreate(&socket->handle)) {
        socket->protocol = 0;
        return 0;
    }
    socket->receiveBound = 0;
    socket->sendBound = 0;
    /* Small writes leave at once: none waits for the peer's delayed acknowledgement. */
    PlatformSocketNoDelay(socket->handle);
    socket->protocol = protocol;
    return 1;
}

/* The closing steps after a failed connect set errors of their own; this one stays. */
static unsigned int connectError;

// One variable serves all sockets, so this tells of the latest attempt on any of them: 0 after a
// success. A SocketConnect() on a closed socket returns before touching it, and the earlier code
// stays.
unsigned int SocketConnectError(void) {
    return connectError;
}

int SocketConnect(Socket *socket, const unsigned char *address, int port) {
    CheckArgument(socket);
    CheckArgument(address);
    if (socket->handle == PlatformSocketInvalid)
        return 0;
    if (!PlatformSocketConnect(socket->handle, address, port & SocketPortMask)) {
        connectError = SocketError(nullptr);
        return 0;
    }
    connectError = 0;
    memcpy(socket->peerAddress, address, sizeof socket->peerAddress);
    socket->peerPort = port;
    return 1;
}

int SocketLocalAddress(const Socket *socket, unsigned char *address) {
    CheckArgument(socket);
    CheckArgument(address);
    if (socket->handle == PlatformSocketInvalid)
        return 0;
    return PlatformSocketLocalAddress(socket->handle, address);
}

/*
 * Bounds the next read (or send) of socket by wait ms, which is at most its
 * direction's time-out: the time-out in force serves when it is no shorter
 * and at most SocketBoundSlack longer. The system takes no bound below 1 ms.
 */
static int SocketBound(Socket *socket, int sending, int wait) {
    int *bound = sending ? &socket->sendBound : &socket->receiveBound;

    if (wait < 1)
        wait = 1;
    if (*bound >= wait && *bound - wait <= SocketBoundSlack)
        return 1;
    if (!PlatformSocketTimeout(socket->handle, sending, wait))
        return 0;
    *bound = wait;
    return 1;
}

/*
 * After a failed read or send: a time-out is traced with that direction's
 * time-out, of which the bound was the rest; one that would block counts as done.
 */
static int SocketTransferFailed(Socket *socket, int sending) {
    if (PlatformNetLastError() == PlatformNetErrorTimedOut) {
        DebugPrint("Socket timeout (%d)\n", sending ? socket->sendTimeout : socket->receiveTimeout);
        return 0;
    }
    return SocketError(socket) == SocketErrorWouldBlock;
}

/* One plain read that waits at most wait ms. */
static int SocketPlainReceive(Socket *socket, void *buffer, int size, int *received, int wait) {
    int count = 0;

    if (!SocketBound(socket, 0, wait))
        return 0;
    if (!PlatformSocketReceive(socket->handle, buffer, size, &count))
        return SocketTransferFailed(socket, 0);
    *received = count;
    return count > 0;
}

/* One plain send that waits at most wait ms. */
static int SocketPlainSend(Socket *socket, const void *data, int length, int *sent, int wait) {
    int count = 0;

    if (!SocketBound(socket, 1, wait))
        return 0;
    if (!PlatformSocketSend(socket->handle, data, length, &count))
        return SocketTransferFailed(socket, 1);
    *sent = count;
    return 1;
}

/*
 * The TLS session moves its records through these two: each raw transfer
 * waits no later than the deadline of the transfer under way, so that a
 * record read in many pieces still gets one time-out in all.
 */
static int SocketTlsRest(Socket *socket, int timeout) {
    // Unsigned subtraction keeps the rest right across the clock's wrap: with a deadline of 100
    // and a clock at 0xFFFFFF9C it gives 200. A deadline that has passed comes out negative, as
    // long as the two lie less than 2^31 ms apart.
    int rest = (int)((unsigned)socket->tlsDeadline - (unsigned)PlatformMilliseconds());

    if (rest <= 0)
        DebugPrint("Socket timeout (%d)\n", timeout);
    return rest;
}

// Stricter than SocketPlainSend(): a send that would block moved nothing and is reported to the
// session as a failure. The context is the Socket that SocketStartTls() put into the
// PlatformTlsIo.
static int SocketTlsSendBytes(void *context, const void *data, int length, int *sent) {
    Socket *socket = (Socket *)context;
    int rest = SocketTlsRest(socket, socket->sendTimeout);

    *sent = 0;
    return rest > 0 && SocketPlainSend(socket, data, length, sent, rest) && *sent > 0;
}

// This must use the plain read. SocketReceive() would see the session in the record and enter it
// again from inside its own transfer.
static int SocketTlsReceiveBytes(void *context, void *buffer, int size, int *received) {
    Socket *socket = (Socket *)context;
    int rest = SocketTlsRest(socket, socket->receiveTimeout);

    *received = 0;
    return rest > 0 && SocketPlainReceive(socket, buffer, size, received, rest) && *received > 0;
}

// Has to run before each call that makes the session move records. Without it the callbacks would
// measure against the previous transfer's deadline, which may be long past, and fail at once.
static void SocketTlsDeadline(Socket *socket, int wait) {
    socket->tlsDeadline = (int)((unsigned)PlatformMilliseconds() + (unsigned)wait);
}

static int SocketReceiveWithin(Socket *socket, void *buffer, int size, int *received, int wait) {
    CheckArgument(socket);
    CheckArgument(buffer);
    CheckArgument(received);
    *received = 0;
    if (socket->handle == PlatformSocketInvalid)
        return 0;
    // Without TLS, wait bounds the single read. With TLS one call may need several raw reads, so
    // wait becomes a deadline that they share.
    if (socket->tls == nullptr)
        return SocketPlainReceive(socket, buffer, size, received, wait);
    SocketTlsDeadline(socket, wait);
    return PlatformTlsReceive(socket->tls, buffer, size, received);
}

/* One read that gets the whole receive time-out; the buffer is not terminated. */
static int SocketReceive(Socket *socket, void *buffer, int size, int *received) {
    CheckArgument(socket);
    return SocketReceiveWithin(socket, buffer, size, received, socket->receiveTimeout);
}

int SocketDeadline(const Socket *socket) {
    CheckArgument(socket);
    return SocketDeadlineWithin(socket, socket->receiveTimeout);
}

// Gives the clock reading at which a series of SocketReceiveBefore() calls must end. The socket's
// own time-out is the ceiling: with 900000 set, a wait of 30000 stays 30000, and 1000000 becomes
// 900000.
int SocketDeadlineWithin(const Socket *socket, int wait) {
    CheckArgument(socket);
    int bound = wait < socket->receiveTimeout ? wait : socket->receiveTimeout;
    return (int)((unsigned)PlatformMilliseconds() + (unsigned)bound);
}

int SocketReceiveBefore(Socket *socket, void *buffer, int size, int *received, int deadline) {
    /* The clock wraps; the difference of two of its readings does not. */
    int rest = (int)((unsigned)deadline - (unsigned)PlatformMilliseconds());

    CheckArgument(socket);
    CheckArgument(received);
    // Once the deadline is reached no read is tried, even if bytes are already waiting.
    if (rest <= 0) {
        *received = 0;
        DebugPrint("Socket timeout (%d)\n", socket->receiveTimeout);
        return 0;
    }
    // A deadline may lie further off than one read is allowed to take, so each read still keeps to
    // the socket's time-out.
    if (rest > socket->receiveTimeout)
        rest = socket->receiveTimeout;
    return SocketReceiveWithin(socket, buffer, size, received, rest);
}

int SocketSend(Socket *socket, const void *data, int length, int *sent) {
    CheckArgument(socket);
    CheckArgument(data);
    CheckArgument(sent);
    *sent = 0;
    if (socket->handle == PlatformSocketInvalid)
        return 0;
    if (socket->tls == nullptr)
        return SocketPlainSend(socket, data, length, sent, socket->sendTimeout);
    SocketTlsDeadline(socket, socket->sendTimeout);
    return PlatformTlsSend(socket->tls, data, length, sent);
}

int SocketStartTls(Socket *socket, const char *host, PlatformTlsFailure *failure, char *reason,
                   int reasonSize) {
    PlatformTlsIo io = {socket, SocketTlsSendBytes, SocketTlsReceiveBytes};
    int size = PlatformTlsSize();
    PlatformTls *session;

    CheckArgument(socket);
    CheckArgument(host);
    CheckArgument(failure);
    CheckArgument(reason);
    if (socket->handle == PlatformSocketInvalid || socket->tls != nullptr) {
        *failure = PlatformTlsFailureHandshake;
        snprintf(reason, (size_t)reasonSize, "no plain connection to start TLS on");
        return 0;
    }
    session = (PlatformTls *)MemAlloc(size, __FILE__, __LINE__);
    // The whole handshake, its sends included, gets one receive time-out.
    SocketTlsDeadline(socket, socket->receiveTimeout);
    if (!PlatformTlsOpen(session, &io, host, failure, reason, reasonSize)) {
        PlatformTlsClose(session);
        MemFree(&session, size, __FILE__, __LINE__);
        return 0;
    }
    // The session enters the record only after a successful open. After a failure the connection
    // stays open with tls still null, so the caller must heed the 0: SocketSend() on it would go
    // out without TLS.
    socket->tls = session;
    return 1;
}

int SocketTlsDescribe(const Socket *socket, PlatformTlsInfo *info) {
    CheckArgument(socket);
    CheckArgument(info);
    if (socket->tls == nullptr)
        return 0;
    return PlatformTlsDescribe(socket->tls, info);
}

/* Says close_notify, within one send time-out, and releases the session. */
static void SocketEndTls(Socket *socket) {
    if (socket->tls == nullptr)
        return;
    // The last transfer's deadline has usually run out by now, and the closing message needs one
    // of its own to be sent at all.
    SocketTlsDeadline(socket, socket->sendTimeout);
    PlatformTlsClose(socket->tls);
    MemFree(&socket->tls, PlatformTlsSize(), __FILE__, __LINE__);
}

int SocketShutdown(Socket *socket) {
    char scratch[SocketDrainPiece];
    int received = 0;

    CheckArgument(socket);
    if (socket->handle == PlatformSocketInvalid)
        return 0;
    // TLS ends first, since its closing message can no longer be sent once both directions are
    // shut down. The handle stays open afterwards and still needs SocketClose().
    SocketEndTls(socket);
    if (!PlatformSocketShutdown(socket->handle, PlatformShutdownBoth))
        return 0;
    /* What the peer still sends is read away, so that the close does not reset it. */
    do
        SocketReceive(socket, scratch, sizeof scratch, &received);
    while (received > 0);
    return 1;
}

int SocketClose(Socket *socket) {
    CheckArgument(socket);
    if (socket->handle == PlatformSocketInvalid)
        return 1;
    SocketEndTls(socket);
    // When the system refuses the close, the handle stays in the record, so the socket still
    // counts as open and the close can be called again.
    if (!PlatformSocketClose(socket->handle))
        return 0;
    socket->handle = PlatformSocketInvalid;
    return 1;
}

int NetResolve(NetHost *host, const char *name) {
    NetHost found;

    CheckArgument(host);
    CheckArgument(name);
    // The lookup fills a zeroed local record, and *host is written only on success, so a failed
    // lookup leaves the caller's earlier result intact.
    memset(&found, 0, sizeof found);
    if (!PlatformNetResolve(name, found.name, sizeof found.name, found.address))
        return 0;
    *host = found;
    return 1;
}
