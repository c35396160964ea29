/*
 * platform-posix-net - the socket services of platform-net.h on a POSIX
 * system with BSD sockets.
 *
 * There is no library to start, so start-up only counts its calls, to let
 * clean-up fail as its model does when nothing was started. Error numbers of
 * the system are turned into those of Windows Sockets where the two have a
 * counterpart; a number without one is passed on as it is. The wait uses
 * poll(), which, unlike select(), takes descriptors of any number. What
 * both systems do alike is in platform-net-common.cpp.
 */
#include "platform-net-common.h"

#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct ErrorPair {
    int system;
    int sockets;
};

static const ErrorPair ErrorPairs[] = {
    {EINTR, 10004},           {EBADF, 10038},        {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},       {EAGAIN, 10035},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {EPIPE, 10058},        {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},       {EUSERS, 10068},       {EDQUOT, 10069},
    {ESTALE, 10070},          {EREMOTE, 10071},
};

/* Name lookup failures of Windows Sockets. */
const int ResolveNotFound = 11001;
const int ResolveTryAgain = 11002;
const int ResolveNoRecovery = 11003;
const int ResolveNoData = 11004;
const int ResolveNoMemory = 10055;

static int startCount;

static int SocketsError(int systemError) {
    for (const ErrorPair &pair : ErrorPairs)
        if (pair.system == systemError)
            return pair.sockets;
    return systemError;
}

static int FailFromSystem(void) {
    return PlatformNetFail(SocketsError(errno));
}

int PlatformNetStartup(int requested, int *granted) {
    *granted = requested;
    startCount++;
    return 0;
}

int PlatformNetCleanup(void) {
    if (startCount == 0)
        return PlatformNetFail(PlatformNetErrorNotStarted);
    startCount--;
    return 1;
}

static int ResolveError(int status) {
    switch (status) {
    case EAI_NONAME:
        return ResolveNotFound;
    case EAI_AGAIN:
        return ResolveTryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return ResolveNoData;
    case EAI_MEMORY:
        return ResolveNoMemory;
    case EAI_SYSTEM:
        return SocketsError(errno);
    default:
        return ResolveNoRecovery;
    }
}

int PlatformNetResolve(const char *host, char *name, int nameSize, unsigned char *address) {
    struct addrinfo hints;
    struct addrinfo *found = nullptr;
    int status;

    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0)
        return PlatformNetFail(ResolveError(status));
    memcpy(address, &((const struct sockaddr_in *)found->ai_addr)->sin_addr, 4);
    PlatformNetCopyName(name, nameSize,
                        found->ai_canonname != nullptr ? found->ai_canonname : host);
    freeaddrinfo(found);
    return 1;
}

int PlatformSocketCreate(PlatformSocket *handle) {
    *handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (*handle < 0) {
        *handle = PlatformSocketInvalid;
        return FailFromSystem();
    }
    return 1;
}

int PlatformSocketConnect(PlatformSocket handle, const unsigned char *address, int port) {
    struct sockaddr_in peer;

    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    memcpy(&peer.sin_addr, address, 4);
    if (connect(handle, (const struct sockaddr *)&peer, sizeof peer) != 0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketNoDelay(PlatformSocket handle) {
    int on = 1;

    if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketLocalAddress(PlatformSocket handle, unsigned char *address) {
    struct sockaddr_in local;
    socklen_t length = sizeof local;

    if (getsockname(handle, (struct sockaddr *)&local, &length) != 0)
        return FailFromSystem();
    if (local.sin_family != AF_INET)
        return PlatformNetFail(PlatformNetErrorInvalid);
    memcpy(address, &local.sin_addr, 4);
    return 1;
}

int PlatformSocketSend(PlatformSocket handle, const void *data, int length, int *sent) {
    ssize_t done;

    if (length < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    do
        done = send(handle, data, length, MSG_NOSIGNAL);
    while (done < 0 && errno == EINTR);
    if (done < 0)
        return FailFromSystem();
    *sent = (int)done;
    return 1;
}

int PlatformSocketReceive(PlatformSocket handle, void *buffer, int size, int *received) {
    ssize_t done;

    if (size < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    do
        done = recv(handle, buffer, size, 0);
    while (done < 0 && errno == EINTR);
    if (done < 0)
        return FailFromSystem();
    *received = (int)done;
    return 1;
}

int PlatformSocketPendingError(PlatformSocket handle, int *error) {
    int value = 0;
    socklen_t length = sizeof value;

    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return FailFromSystem();
    *error = value == 0 ? 0 : SocketsError(value);
    return 1;
}

int PlatformSocketShutdown(PlatformSocket handle, int how) {
    int side = how == PlatformShutdownReceive ? SHUT_RD
               : how == PlatformShutdownSend  ? SHUT_WR
                                              : SHUT_RDWR;

    if (shutdown(handle, side) != 0)
        return FailFromSystem();
    return 1;
}

int PlatformSocketClose(PlatformSocket handle) {
    /* Linux releases the descriptor even when close() is interrupted. */
    if (close(handle) != 0 && errno != EINTR)
        return FailFromSystem();
    return 1;
}

/* What poll() reports for each set, and what counts as ready in it. */
const short ReadEvents = POLLIN;
const short ReadReady = POLLIN | POLLHUP | POLLERR;
const short WriteEvents = POLLOUT;
const short WriteReady = POLLOUT | POLLHUP | POLLERR;
const short ErrorEvents = POLLPRI;
const short ErrorReady = POLLPRI | POLLERR;

/* One poll for each handle of the three full sets of a wait. */
const int WaitPollsMax = 3 * PlatformSocketSetMax;

static int AddPolls(struct pollfd *polls, int used, const PlatformSocketSet *set, short events) {
    for (int i = 0; set != nullptr && i < set->count; i++) {
        polls[used].fd = set->handles[i];
        polls[used].events = events;
        polls[used].revents = 0;
        used++;
    }
    return used;
}

/* Keeps the ready sockets of set, whose polls begin at first; returns the polls after them. */
static int KeepReady(PlatformSocketSet *set, const struct pollfd *polls, int first, short readyMask,
                     int *ready) {
    int kept = 0;
    int count;

    if (set == nullptr)
        return first;
    count = set->count;
    for (int i = 0; i < count; i++)
        if (polls[first + i].revents & readyMask)
            set->handles[kept++] = set->handles[i];
    set->count = kept;
    *ready += kept;
    return first + count;
}

static int WaitMilliseconds(int seconds, int microseconds) {
    long long milliseconds = seconds * 1000LL + (microseconds + 999) / 1000;

    return milliseconds > INT_MAX ? INT_MAX : (int)milliseconds;
}

static int AnyInvalid(const struct pollfd *polls, int used) {
    for (int i = 0; i < used; i++)
        if (polls[i].revents & POLLNVAL)
            return 1;
    return 0;
}

int PlatformSocketWait(PlatformSocketSet *readSet, PlatformSocketSet *writeSet,
                       PlatformSocketSet *errorSet, int seconds, int microseconds, int *ready) {
    struct pollfd polls[WaitPollsMax];
    int used = 0;
    int result;
    int next;

    if (!PlatformSocketWaitValid(readSet, writeSet, errorSet, seconds, microseconds))
        return PlatformNetFail(PlatformNetErrorInvalid);
    used = AddPolls(polls, used, readSet, ReadEvents);
    used = AddPolls(polls, used, writeSet, WriteEvents);
    used = AddPolls(polls, used, errorSet, ErrorEvents);
    do
        result = poll(polls, used, WaitMilliseconds(seconds, microseconds));
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailFromSystem();
    if (AnyInvalid(polls, used))
        return PlatformNetFail(SocketsError(ENOTSOCK));
    *ready = 0;
    next = KeepReady(readSet, polls, 0, ReadReady, ready);
    next = KeepReady(writeSet, polls, next, WriteReady, ready);
    KeepReady(errorSet, polls, next, ErrorReady, ready);
    return 1;
}
