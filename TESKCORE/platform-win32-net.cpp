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
 * A PlatformSocketSet is laid out as the library's fd_set of 64 handles, so
 * select() keeps the ready sockets in place. Wine's select() does not
 * report a socket readable once its receiving side is shut down, though
 * recv() no longer blocks on it, so a wait for it would last until the peer
 * closes. The layer remembers the sockets it shut down for receiving and
 * counts them readable, as the POSIX layer finds them. What both systems
 * do alike is in platform-net-common.cpp.
 */
#include "platform-net-common.h"

#include <stddef.h>
#include <string.h>
#include <winsock.h>

#include "platform-win32-library.h"

static_assert(sizeof(SOCKET) == sizeof(PlatformSocket), "a socket handle fits the layer's type");
static_assert(FD_SETSIZE == PlatformSocketSetMax, "the set holds as many handles as fd_set");
static_assert(sizeof(fd_set) == sizeof(PlatformSocketSet), "a set is laid out as fd_set");
static_assert(offsetof(fd_set, fd_array) == offsetof(PlatformSocketSet, handles),
              "the handles lie where fd_set keeps them");

/* Name lookup failures of Windows Sockets. */
const int ResolveNotFound = 11001;
const int ResolveNoData = 11004;
/* WSASYSNOTREADY: the network cannot be used, here because its library does not load. */
const int LibraryMissing = 10091;

const int MicrosecondsPerSecond = 1000000;

/*
 * The first shutCount places hold the sockets whose receiving side is shut
 * down: room for as many as one wait can name, more than the layer's users
 * ever have open.
 */
const int ShutCountMax = PlatformSocketSetMax;
static PlatformSocket shutSockets[ShutCountMax];
static int shutCount;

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
    int(WINAPI *select)(int ignored, fd_set *readSet, fd_set *writeSet, fd_set *errorSet,
                        const struct timeval *limit);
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
    {"select", offsetof(SocketCalls, select)},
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

static int ShutPlace(PlatformSocket handle) {
    for (int i = 0; i < shutCount; i++)
        if (shutSockets[i] == handle)
            return i;
    return -1;
}

/* A table that is full leaves the socket to select() alone. */
static void RememberShut(PlatformSocket handle) {
    if (ShutPlace(handle) < 0 && shutCount < ShutCountMax)
        shutSockets[shutCount++] = handle;
}

static void ForgetShut(PlatformSocket handle) {
    int place = ShutPlace(handle);

    if (place >= 0)
        shutSockets[place] = shutSockets[--shutCount];
}

int PlatformSocketShutdown(PlatformSocket handle, int how) {
    int side = how == PlatformShutdownReceive ? ShutdownReceive
               : how == PlatformShutdownSend  ? ShutdownSend
                                              : ShutdownBoth;

    if (!Started())
        return 0;
    if (sockets.shutdown((SOCKET)handle, side) != 0)
        return FailFromSystem();
    if (side != ShutdownSend)
        RememberShut(handle);
    return 1;
}

int PlatformSocketClose(PlatformSocket handle) {
    if (!Started())
        return 0;
    if (sockets.close((SOCKET)handle) != 0)
        return FailFromSystem();
    ForgetShut(handle);
    return 1;
}

static fd_set *AsFdSet(const PlatformSocketSet *set) {
    return reinterpret_cast<fd_set *>(const_cast<PlatformSocketSet *>(set));
}

static int Handles(const PlatformSocketSet *set) {
    return set != nullptr ? set->count : 0;
}

/* select() refuses to wait on no socket at all; such a wait is a plain pause. */
static void Pause(int seconds, int microseconds) {
    long long milliseconds = seconds * 1000LL + (microseconds + 999) / 1000;

    Sleep(milliseconds > (long long)INFINITE - 1 ? INFINITE - 1 : (DWORD)milliseconds);
}

/* The sockets of set whose receiving side is shut down; returns their count. */
static int ShutIn(const PlatformSocketSet *set, PlatformSocket *found) {
    int count = 0;

    for (int i = 0; set != nullptr && i < set->count; i++)
        if (ShutPlace(set->handles[i]) >= 0)
            found[count++] = set->handles[i];
    return count;
}

static void AddReady(PlatformSocketSet *set, const PlatformSocket *handles, int count) {
    for (int i = 0; i < count; i++)
        if (!PlatformSocketSetHas(set, handles[i]))
            set->handles[set->count++] = handles[i];
}

int PlatformSocketWait(PlatformSocketSet *readSet, PlatformSocketSet *writeSet,
                       PlatformSocketSet *errorSet, int seconds, int microseconds, int *ready) {
    PlatformSocket shut[PlatformSocketSetMax];
    int shutReady;
    struct timeval limit;
    int result;

    if (!PlatformSocketWaitValid(readSet, writeSet, errorSet, seconds, microseconds))
        return PlatformNetFail(PlatformNetErrorInvalid);
    if (Handles(readSet) + Handles(writeSet) + Handles(errorSet) == 0) {
        Pause(seconds, microseconds);
        *ready = 0;
        return 1;
    }
    if (!Started())
        return 0;
    shutReady = ShutIn(readSet, shut);
    limit.tv_sec = shutReady > 0 ? 0 : seconds + microseconds / MicrosecondsPerSecond;
    limit.tv_usec = shutReady > 0 ? 0 : microseconds % MicrosecondsPerSecond;
    result = sockets.select(0, readSet ? AsFdSet(readSet) : nullptr,
                            writeSet ? AsFdSet(writeSet) : nullptr,
                            errorSet ? AsFdSet(errorSet) : nullptr, &limit);
    if (result == SOCKET_ERROR)
        return FailFromSystem();
    if (shutReady > 0)
        AddReady(readSet, shut, shutReady);
    *ready = Handles(readSet) + Handles(writeSet) + Handles(errorSet);
    return 1;
}
