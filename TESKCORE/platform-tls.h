/*
 * platform-tls - the TLS client of the platform: a handshake over a
 * connected socket, the check of the server's certificate, and encrypted
 * reads and writes.
 *
 * The session moves its bytes through the caller's PlatformTlsIo, so that
 * every wait stays the caller's own bounded wait. Nothing of the library is
 * touched, loaded or set up before the first PlatformTlsOpen(): a process
 * that never asks for TLS pays nothing for it. The caller owns the
 * session's record: PlatformTlsSize() bytes, zero-filled, handed to
 * PlatformTlsOpen() and released after PlatformTlsClose().
 *
 *	PlatformTlsOpen(session, &io, host, &failure, reason, sizeof reason);
 *	PlatformTlsSend() and PlatformTlsReceive() as the dialogue needs
 *	PlatformTlsClose(session);
 *
 * The certificate must chain to a root that the system trusts (Linux: the
 * system's CA bundle; Windows: its certificate store), be valid now, be
 * meant for server authentication, be signed with SHA-2 and hold no RSA key
 * of fewer than 2048 bits, and name host in its subjectAltName by the rule
 * of platform-tls-name.h. TLS 1.2 is the least version taken. Nothing turns
 * the check off.
 */
#ifndef TESKCORE_PLATFORM_TLS_H
#define TESKCORE_PLATFORM_TLS_H

struct PlatformTlsIo {
    void *context;
    /* One bounded send; 1 with the count taken (at least 1), 0 when it failed or timed out. */
    int (*send)(void *context, const void *data, int length, int *sent);
    /* One bounded read; 1 with at least one byte, 0 when the peer closed, it failed or timed out.
     */
    int (*receive)(void *context, void *buffer, int size, int *received);
};

/* Why PlatformTlsOpen() failed; the reason text adds the library's own words. */
enum PlatformTlsFailure {
    PlatformTlsFailureNone,
    PlatformTlsFailureUnavailable, /* the TLS library could not be loaded or set up */
    PlatformTlsFailureHandshake,   /* the handshake itself failed */
    PlatformTlsFailureUntrusted,   /* the certificate reaches no trusted root */
    PlatformTlsFailureExpired,     /* the certificate is not valid now */
    PlatformTlsFailureWrongName,   /* the certificate does not name the host */
    PlatformTlsFailureUsage        /* the certificate is not for server authentication */
};

/*
 * Room for a reason text and for each text of PlatformTlsInfo, terminator
 * included. Each is shown in one line of a trace; a certificate's subject
 * or issuer of the usual few parts fits, and a longer one is cut, which
 * only shortens what a person reads.
 */
const int PlatformTlsTextSize = 256;

struct PlatformTlsInfo {
    char version[PlatformTlsTextSize];
    char cipher[PlatformTlsTextSize];
    char subject[PlatformTlsTextSize];
    char issuer[PlatformTlsTextSize];
};

struct PlatformTls;

int PlatformTlsSize(void);
/*
 * Runs the handshake as a client of host (also sent as SNI) and checks the
 * certificate. On failure, failure and reason (reasonSize bytes) tell why,
 * and the record holds nothing that PlatformTlsClose() would not release.
 */
int PlatformTlsOpen(PlatformTls *session, const PlatformTlsIo *io, const char *host,
                    PlatformTlsFailure *failure, char *reason, int reasonSize);
/* Encrypts and sends all length bytes; sent receives length, or 0 after a failure. */
int PlatformTlsSend(PlatformTls *session, const void *data, int length, int *sent);
/* At least one byte of plain text; 0 when the peer closed or a read failed. */
int PlatformTlsReceive(PlatformTls *session, void *buffer, int size, int *received);
/* The protocol, the cipher and the certificate's subject and issuer of an open session. */
int PlatformTlsDescribe(const PlatformTls *session, PlatformTlsInfo *info);
/*
 * Where the roots that certificates must chain to are taken from, for a
 * person: the bundle's path on Linux, the certificate store on Windows.
 */
void PlatformTlsRoots(char *text, int size);
/* Says close_notify when the session is open (best effort) and releases what it holds. */
int PlatformTlsClose(PlatformTls *session);

#endif
