/*
 * platform-posix-net - the socket services of platform-net.h on a POSIX
 * system with BSD sockets.
 *
 * There is no library to start, so start-up only counts its calls, to let
 * clean-up fail as its model does when nothing was started. Error numbers of
 * the system are turned into those of Windows Sockets where the two have a
 * counterpart; a number without one is passed on as it is. Sockets block,
 * each call bounded by the socket's SO_RCVTIMEO or SO_SNDTIMEO, so a call
 * that would block has run out of its time-out. What both systems do alike
 * is in platform-net-common.cpp.
 */
#include "platform-net-common.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Carries the socket calls of platform-net.h out on BSD sockets, most of them as one system call
// whose failure becomes a Windows Sockets number. On failure, errno passes through the table below
// into the calling thread's last error, and the function returns 0; a send or read that runs out
// of time takes a path of its own, and name lookup translates its separate status codes first.
// Descriptors are handed to the caller as plain ints and nothing here keeps track of them, so each
// one created must be closed by the caller.
struct ErrorPair {
    int system;
    int sockets;
};

// Searched from the top, so the first match wins. Several system errors may share one number
// (EMFILE and ENFILE both give 10024), so the mapping can't be reversed. EAGAIN and EWOULDBLOCK
// are both listed because POSIX lets them differ.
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
// The same number that the table gives for ENOMEM and ENOBUFS.
const int ResolveNoMemory = 10055;

// Start-ups not yet matched by a clean-up; the socket calls don't consult it.
static int startCount;

static int SocketsError(int systemError) {
    for (const ErrorPair &pair : ErrorPairs)
        if (pair.system == systemError)
            return pair.sockets;
    return systemError;
}

// Reads errno, so it must run directly after the failed call, before another library call can
// overwrite it.
static int FailFromSystem(void) {
    return PlatformNetFail(SocketsError(errno));
}

/* A send or read of a blocking socket that would block has run out of its time-out. */
static int TransferFailed(void) {
    // Tested ahead of the table, which would turn EAGAIN into 10035 (would block) instead of 10060
    // (timed out).
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return PlatformNetFail(PlatformNetErrorTimedOut);
    return FailFromSystem();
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

// Takes the status returned by getaddrinfo(), which is a code of its own and not an errno value.
// Only EAI_SYSTEM means that the cause is in errno.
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

// Writes address and name only on success. nameSize must be at least 1, to leave room for the
// terminator.
int PlatformNetResolve(const char *host, char *name, int nameSize, unsigned char *address) {
    struct addrinfo hints;
    struct addrinfo *found = nullptr;
    int status;

    memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0)
        return PlatformNetFail(ResolveError(status));
    memcpy(address, &((const struct sockaddr_in *)found->ai_addr)->sin_addr, 4);
    // The canonical name belongs to the list found, so it has to be copied before freeaddrinfo().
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
    // The cast keeps 16 bits, hence the range demanded of port. htons() puts the high byte first:
    // 443 is sent as the bytes 1 and 187.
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
    // The family is checked before sin_addr is read, as the other fields have this layout only for
    // AF_INET.
    if (local.sin_family != AF_INET)
        return PlatformNetFail(PlatformNetErrorInvalid);
    memcpy(address, &local.sin_addr, 4);
    return 1;
}

int PlatformSocketTimeout(PlatformSocket handle, int sending, int milliseconds) {
    const int perSecond = 1000;
    struct timeval limit;

    // A timeval of zero would mean no time-out at all, so 0 is refused rather than passed on.
    if (milliseconds < 1)
        return PlatformNetFail(PlatformNetErrorInvalid);
    limit.tv_sec = milliseconds / perSecond;
    // The remainder in microseconds: 2500 ms gives 2 s and 500 * 1000 = 500000 us. It is at most
    // 999000, below the full second that tv_usec must not reach.
    limit.tv_usec = milliseconds % perSecond * perSecond;
    if (setsockopt(handle, SOL_SOCKET, sending ? SO_SNDTIMEO : SO_RCVTIMEO, &limit, sizeof limit) !=
        0)
        return FailFromSystem();
    return 1;
}

// May send fewer than length bytes and still return 1; the caller goes on from *sent.
int PlatformSocketSend(PlatformSocket handle, const void *data, int length, int *sent) {
    ssize_t done;

    // A negative length would turn into a huge size_t in send().
    if (length < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    // EINTR is reported only when no byte was taken yet, so repeating the call sends nothing
    // twice. MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE, reported as 10058.
    do
        done = send(handle, data, length, MSG_NOSIGNAL);
    while (done < 0 && errno == EINTR);
    if (done < 0)
        return TransferFailed();
    *sent = (int)done;
    return 1;
}

// With a size of 0 a received count of 0 says nothing about the peer, so ask for at least one byte
// to detect a close.
int PlatformSocketReceive(PlatformSocket handle, void *buffer, int size, int *received) {
    ssize_t done;

    if (size < 0)
        return PlatformNetFail(PlatformNetErrorInvalid);
    do
        done = recv(handle, buffer, size, 0);
    while (done < 0 && errno == EINTR);
    if (done < 0)
        return TransferFailed();
    *received = (int)done;
    return 1;
}

// A return of 1 means that the query worked, not that the socket is free of errors. Reading
// SO_ERROR also clears it, so a second call gives 0 unless a new error has arisen.
int PlatformSocketPendingError(PlatformSocket handle, int *error) {
    int value = 0;
    socklen_t length = sizeof value;

    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return FailFromSystem();
    *error = value == 0 ? 0 : SocketsError(value);
    return 1;
}

int PlatformSocketShutdown(PlatformSocket handle, int how) {
    // Any value other than the receive and send constants shuts down both directions.
    int side = how == PlatformShutdownReceive ? SHUT_RD
               : how == PlatformShutdownSend  ? SHUT_WR
                                              : SHUT_RDWR;

    if (shutdown(handle, side) != 0)
        return FailFromSystem();
    return 1;
}

// An interrupted close counts as success and must not be repeated: the number may already belong
// to a descriptor that another thread has opened.
int PlatformSocketClose(PlatformSocket handle) {
    /* Linux releases the descriptor even when close() is interrupted. */
    if (close(handle) != 0 && errno != EINTR)
        return FailFromSystem();
    return 1;
}
