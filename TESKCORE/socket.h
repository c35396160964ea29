/*
 * socket - the network layer: start and end of the socket library, texts for
 * socket errors, name lookup, and a Socket record whose every read and send
 * waits at most its own time-out.
 *
 * Layer: above tesk-core and tesk-memory, beside cgi; it calls the
 * platform's sockets (platform-net.h), its TLS client (platform-tls.h) and
 * its clock, and nothing above them.
 *
 * NetStartup() comes before any lookup or socket and NetCleanup() after the
 * last, also when the start failed. A connection goes:
 *
 *	SocketCreate(&socket);
 *	SocketOpen(socket, SocketProtocolTcp);
 *	SocketConnect(socket, host.address, host.port);
 *	SocketSend() and SocketReceiveBefore() as the dialogue needs
 *	SocketShutdown(socket); SocketClose(socket); SocketDestroy(&socket);
 *
 * SocketStartTls() turns a connected socket into a TLS connection to a named
 * host: from then on its sends and reads go through the TLS session, with
 * the same bounded waits, until SocketShutdown() or SocketClose() ends it.
 *
 * Operations return 1 or 0; SocketError() tells why the last one failed,
 * and NetErrorCodeText() names the code in words.
 */
#ifndef TESKCORE_SOCKET_H
#define TESKCORE_SOCKET_H

#include "platform-net.h"
#include "platform-tls.h"

/* The socket library version that is asked for and required, major in the low byte: 1.1. */
const int NetVersion = 257;

/*
 * Every wait of a new Socket is bounded by 15 minutes: longer than the 10
 * minutes that RFC 5321 (4.5.3.2) lets a server take to accept a message
 * after its end, the longest wait of the dialogue, and yet an end for a
 * peer that says nothing at all. The value lives in socket-timeout.cpp
 * alone, so that a test build of the program can link a shorter one in its
 * place; the program itself has no other way to change it.
 */
extern const int SocketTimeoutDefault;

/* The protocol of SocketOpen(): a TCP connection over IPv4; SocketOpen() knows no other. */
const int SocketProtocolTcp = 1;

struct Socket {
    PlatformSocket handle; /* PlatformSocketInvalid when there is none */
    int receiveTimeout;    /* milliseconds */
    int sendTimeout;       /* milliseconds */
    int protocol;          /* 0 when not opened */
    unsigned char peerAddress[4];
    int peerPort;
    PlatformTls *tls; /* the TLS session once SocketStartTls() succeeded, else null */
    int tlsDeadline;  /* the moment the wait of the TLS transfer under way runs out */
    int receiveBound; /* the handle's own time-out of reads in ms; 0 while the system's */
    int sendBound;    /* the same for sends */
};

/* A host name has at most 253 characters (RFC 1035): 256 bytes hold any with its terminator. */
const int NetHostNameSize = 256;

struct NetHost {
    char name[NetHostNameSize];
    unsigned char address[4]; /* network order */
    int port;                 /* 0 after the lookup; set by the caller */
};

int NetStartup(void);
int NetCleanup(void);
/*
 * The pending error of socket, or the thread's last socket error when socket
 * is null or unopened.
 */
unsigned int SocketError(const Socket *socket);
/* A constant text for a code of SocketError(). */
const char *NetErrorCodeText(unsigned int code);
/* The error of the last SocketConnect(), 0 when it succeeded, also after its socket is gone. */
unsigned int SocketConnectError(void);

int SocketCreate(Socket **socket);
int SocketDestroy(Socket **socket);
int SocketOpen(Socket *socket, int protocol);
/* address: 4 bytes in network order. */
int SocketConnect(Socket *socket, const unsigned char *address, int port);
/* The address of this end of a connection, 4 bytes in network order. */
int SocketLocalAddress(const Socket *socket, unsigned char *address);
int SocketSend(Socket *socket, const void *data, int length, int *sent);
/*
 * For reads that together get one receive time-out: SocketDeadline() is the
 * moment it runs out, and SocketReceiveBefore() reads once, waiting no later
 * than that moment and never longer than the receive time-out; past it, it
 * fails as a time-out. It writes nothing behind the bytes received: the
 * buffer is not terminated.
 */
int SocketDeadline(const Socket *socket);
/* The same for a wait of at most wait ms, where that ends before the receive time-out. */
int SocketDeadlineWithin(const Socket *socket, int wait);
int SocketReceiveBefore(Socket *socket, void *buffer, int size, int *received, int deadline);
/*
 * The handshake with host on a connected socket, the server's certificate
 * checked (platform-tls.h); the whole handshake gets one receive time-out.
 * On failure the socket stays plain, and failure and reason (reasonSize
 * bytes) tell why.
 */
int SocketStartTls(Socket *socket, const char *host, PlatformTlsFailure *failure, char *reason,
                   int reasonSize);
/* The protocol, cipher and certificate of the socket's TLS session; 0 without one. */
int SocketTlsDescribe(const Socket *socket, PlatformTlsInfo *info);
/* Says close_notify, then shuts both directions down. */
int SocketShutdown(Socket *socket);
int SocketClose(Socket *socket);
int NetResolve(NetHost *host, const char *name);

#endif
