/*
 * platform-net - the socket services that TeskCore needs: start-up and
 * clean-up of the socket library, IPv4 name lookup, TCP sockets whose
 * sends and reads each wait at most the socket's own time-out, and error
 * codes.
 *
 * Failures are reported as the error numbers of Windows Sockets (10035 for
 * an operation that would block, 10061 for a refused connection, ...),
 * whatever the system underneath calls them, so that socket.cpp can show
 * one table of texts. A failed call stores its number as the calling
 * thread's last error (PlatformNetLastError()); the per-socket pending error
 * is read with PlatformSocketPendingError(). Calls return 1 or 0, except
 * PlatformNetStartup(), which returns 0 or the error number as its model does.
 *
 * Layer: the platform's; it calls the system's sockets and the C library
 * alone (on Windows, wsock32 through platform-win32-library.h).
 */
#ifndef TESKCORE_PLATFORM_NET_H
#define TESKCORE_PLATFORM_NET_H

typedef int PlatformSocket;
const PlatformSocket PlatformSocketInvalid = -1;

/* Error numbers that the layer reports without a system counterpart. */
const int PlatformNetErrorInvalid = 10022;
const int PlatformNetErrorNotStarted = 10093;
/* A send or read that ran out of the socket's time-out (WSAETIMEDOUT). */
const int PlatformNetErrorTimedOut = 10060;

/* Starts the socket library asking for version requested; granted receives the version given. */
int PlatformNetStartup(int requested, int *granted);
int PlatformNetCleanup(void);
int PlatformNetLastError(void);

/* The official name (cut to nameSize - 1 characters) and the first IPv4 address of a host. */
int PlatformNetResolve(const char *host, char *name, int nameSize, unsigned char *address);

/* A TCP socket over IPv4; handle is PlatformSocketInvalid when the system refuses one. */
int PlatformSocketCreate(PlatformSocket *handle);
/* address holds 4 bytes in network order; port is a host-order number of 0 to 65535. */
int PlatformSocketConnect(PlatformSocket handle, const unsigned char *address, int port);
/* Sends small writes at once instead of holding them back for an acknowledgement (TCP_NODELAY). */
int PlatformSocketNoDelay(PlatformSocket handle);
/* The local IPv4 address of a connected socket, 4 bytes in network order. */
int PlatformSocketLocalAddress(PlatformSocket handle, unsigned char *address);
/*
 * The longest that each later send (sending 1) or read (sending 0) of the
 * socket waits, in milliseconds, at least 1, until it is set again; a call
 * that runs out of it fails with PlatformNetErrorTimedOut. On Windows such
 * a call leaves the socket in no state fit for more: its user closes it.
 */
int PlatformSocketTimeout(PlatformSocket handle, int sending, int milliseconds);
/* One send of up to length bytes; a peer that has gone gives a failure, never a signal. */
int PlatformSocketSend(PlatformSocket handle, const void *data, int length, int *sent);
/* One read of up to size bytes; a received count of 0 means the peer closed the connection. */
int PlatformSocketReceive(PlatformSocket handle, void *buffer, int size, int *received);
int PlatformSocketPendingError(PlatformSocket handle, int *error);

const int PlatformShutdownReceive = 0;
const int PlatformShutdownSend = 1;
const int PlatformShutdownBoth = 2;
int PlatformSocketShutdown(PlatformSocket handle, int how);
int PlatformSocketClose(PlatformSocket handle);

#endif
