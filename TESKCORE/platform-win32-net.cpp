/*
 * platform-win32-net - the socket services of platform-net.h over Windows
 * Sockets 1.1 (wsock32).
 *
 * The program does not import wsock32: PlatformNetStartup() loads it
 * (platform-win32-library.h), since a request that sends no mail needs no
 * socket, and PlatformNetCleanup() releases it once no start-up is left to
 * end. A wsock32 that does not load is a start-up that fails as the
 * library's own does when the network cannot be used, with 10091
 * (WSASYSNOTREADY); every other call then finds the library not started
 * (10093), as it would after a failed WSAStartup().
 *
 * The library's own error numbers are those that the interface reports, so
 * they pass through untranslated. A failed call keeps its number, as
 * WSAGetLastError() gives it at once, in the layer's own per-thread last
 * error: the system's is shared with every other Windows call, and one that
 * succeeds in between (a file opened for a trace, a successful getsockopt()
 * under Wine) may clear it before the caller asks.
 *
 * Sockets block, each send and read bounded by the socket's SO_SNDTIMEO
 * or SO_RCVTIMEO, which the library reports as WSAETIMEDOUT when it runs
 * out; Windows then leaves the socket unfit for more, and the layer's users
 * close it. What both systems do alike is in platform-net-common.cpp.
 */
#include "platform-net-common.h"

#include <stddef.h>
#include <string.h>
#include <winsock.h>

#include "platform-win32-library.h"

static_assert(sizeof(SOCKET) == sizeof(PlatformSocket), "a socket handle fits the layer's type");

/* Name lookup failures of Windows Sockets. */
const int ResolveNotFound = 11001;
const int ResolveNoData = 11004;
/* WSASYSNOTREADY: the network cannot be used, here because its library does not load. */
const int LibraryMissing = 10091;

/* The calls taken from wsock32, in the types of its exports. */
struct SocketCalls {
    int(WINAPI *startup)(WORD version, WSADATA *data);
    int(WINAPI *cleanup)(void);
    int(WINAPI *lastError)(void);
    struct hostent *(WINAPI *hostByName)(const char *name);
    SOCKET(WINAPI *socket)(int family, int type, int protocol);
    int(WINAPI *connect)(SOCKET handle, const struct sockaddr *peer, int length);
    int(WINAPI *setOption)(SOCKET handle, int level, int name, const char *value, int length);
    int(WINAPI *localName)(SOCKET handle, struct sockaddr *local, int *length);
    int(WINAPI *send)(SOCKET handle, const char *data, int length, int flags);
    int(WINAPI *receive)(SOCKET handle, char *buffer, int size, int flags);
    int(WINAPI *getOption)(SOCKET handle, int level, int name, char *value, int *length);
    int(WINAPI *shutdown)(SOCKET handle, int how);
    int(WINAPI *close)(SOCKET handle);
};

static SocketCalls sockets;
static const PlatformLibraryFunction SocketFunctions[] = {
    {"WSAStartup", offsetof(SocketCalls, startup)},
    {"WSACleanup", offsetof(SocketCalls, cleanup)},
    {"WSAGetLastError", offsetof(SocketCalls, lastError)},
    {"gethostbyname", offsetof(SocketCalls, hostByName)},
    {"socket", offsetof(SocketCalls, socket)},
    {"connect", offsetof(SocketCalls, connect)},
    {"setsockopt", offsetof(SocketCalls, setOption)},
    {"getsockname", offsetof(SocketCalls, localName)},
    {"send", offsetof(SocketCalls, send)},
    {"recv", offsetof(SocketCalls, receive)},
    {"getsockopt", offsetof(SocketCalls, getOption)},
    {"shutdown", offsetof(SocketCalls, shutdown)},
    {"closesocket", offsetof(SocketCalls, close)},
};
const int SocketFunctionCount = sizeof SocketFunctions / sizeof SocketFunctions[0];
static PlatformLibrary wsock32 = {"wsock32.dll", SocketFunctions, SocketFunctionCount, &sockets};

/* The successful start-ups not yet ended; the library is released when none is left. */
static int startCount;

static int FailFromSystem(void) {
    return PlatformNetFail(sockets.lastError());
}

/* Without the library every call fails as after a failed WSAStartup(). */
static int NotStarted(void) {
    return PlatformNetFail(PlatformNetErrorNotStarted);
}

static int Started(void) {
    return PlatformLibraryLoaded(&wsock32) || NotStarted();
}

static int StartupError(int error) {
    PlatformNetFail(error);
    return error;
}

int PlatformNetStartup(int requested, int *granted) {
    WSADATA data;
    int error;

    if (!PlatformLibraryLoad(&wsock32))
        return StartupError(LibraryMissing);
    error = sockets.startup((WORD)requested, &data);
    if (error != 0)
        return StartupError(error);
    startCount++;
    *granted = data.wVersion;
    return 0;
}

int PlatformNetCleanup(void) {
    int ended;

    if (!PlatformLibraryLoaded(&wsock32))
        return NotStarted();
    ended = sockets.cleanup() == 0 ? 1 : FailFromSystem();
    if (ended)
        startCount--;
    if (startCount == 0)
        PlatformLibraryRelease(&wsock32);
    return ended;
}

/* gethostbyname() takes an empty name for this machine's own; no host is called that. */
int PlatformNetResolve(const char *host, char *name, int nameSize, unsigned char *address) {
    const struct hostent *found;

    if (host[0] == '\0')
        return PlatformNetFail(ResolveNotFound);
    if (!Started())
        return 0;
    found = sockets.hostByName(host);
    if (found == nullptr)
        return FailFromSystem();
    if (found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list[0] == nullptr)
        return PlatformNetFail(ResolveNoData);
    memcpy(address, found->h_addr_list[0], 4);
    PlatformNetCopyName(name, nameSize, found->h_name != nullptr ? found->h_name : host);
    return 1;
}

int PlatformSocketCreate(PlatformSocket *handle) {
    SOCKET created;

    *handle = PlatformSocketInvalid;
    if (!Started())
        return 0;
    created = sockets.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET)
        return FailFromSystem();
    *handle = (PlatformSocket)created;
    return 1;
}

int PlatformSocketConnect(PlatformSocket handle, const unsigned char *address, int port) {
    struct sockaddr_in peer;
    const unsigned char portBytes[2] = {(unsigned char)(port >> 8), (unsigned char)port};

    if (!Started())
        return 0;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    memcpy(&peer.sin_port, portBytes, sizeof portBytes); /* network order */
    memcpy(&peer.sin_addr, address, 4);
    if (sockets.connect((SOCKET)handle, (const struct sockaddr *)&peer, sizeof peer) != 0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketNoDelay(PlatformSocket handle) {
    BOOL on = TRUE;

    if (!Started())
        return 0;
    if (sockets.setOption((SOCKET)handle, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on) !=
        0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketLocalAddress(PlatformSocket handle, unsigned char *address) {
    struct sockaddr_in local;
    int length = sizeof local;

    if (!Started())
        return 0;
    if (sockets.localName((SOCKET)handle, (struct sockaddr *)&local, &length) != 0)
        return FailFromSystem();
    if (local.sin_family != AF_INET)
        return PlatformNetFail(PlatformNetErrorInvalid);
    memcpy(address, &local.sin_addr, 4);
    return 1;
}

/* The library takes the time-out as a DWORD of milliseconds. */
int PlatformSocketTimeout(PlatformSocket handle, int sending, int milliseconds) {
    DWORD limit = (DWORD)milliseconds;

    if (milliseconds < 1)
        return PlatformNetFail(PlatformNetErrorInvalid);
    if (!Started())
        return 0;
    if (sockets.setOption((SOCKET)handle, SOL_SOCKET, sending ? SO_SNDTIMEO : SO_RCVTIMEO,
                          (const char *)&limit, sizeof limit) != 0)
        return FailFromSystem();
    return 1;
}

/* Windows raises no signal for a peer that has gone; send() reports it. */
int PlatformSocketSend(PlatformSocket handle, const void *data, int length, int *sent) {
    int done;

    if (length < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    if (!Started())
        return 0;
    done = sockets.send((SOCKET)handle, (const char *)data, length, 0);
    if (done == SOCKET_ERROR)
        return FailFromSystem();
    *sent = done;
    return 1;
}

int PlatformSocketReceive(PlatformSocket handle, void *buffer, int size, int *received) {
    int done;

    if (size < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    if (!Started())
        return 0;
    done = sockets.receive((SOCKET)handle, (char *)buffer, size, 0);
    if (done == SOCKET_ERROR)
        return FailFromSystem();
    *received = done;
    return 1;
}

int PlatformSocketPendingError(PlatformSocket handle, int *error) {
    int value = 0;
    int length = sizeof value;

    if (!Started())
        return 0;
    if (sockets.getOption((SOCKET)handle, SOL_SOCKET, SO_ERROR, (char *)&value, &length) != 0)
        return FailFromSystem();
    *error = value;
    return 1;
}

/* The directions as shutdown() numbers them (SD_RECEIVE, SD_SEND, SD_BOTH). */
const int ShutdownReceive = 0;
const int ShutdownSend = 1;
const int ShutdownBoth = 2;

int PlatformSocketShutdown(PlatformSocket handle, int how) {
    int side = how == PlatformShutdownReceive ? ShutdownReceive
               : how == PlatformShutdownSend  ? ShutdownSend
                                              : ShutdownBoth;

    if (!Started())
        return 0;
    if (sockets.shutdown((SOCKET)handle, side) != 0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketClose(PlatformSocket handle) {
    if (!Started())
        return 0;
    if (sockets.close((SOCKET)handle) != 0)
        return FailFromSystem();
    return 1;
}
