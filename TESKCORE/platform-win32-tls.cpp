/*
 * platform-win32-tls - the TLS client of platform-tls.h with SChannel, the
 * TLS of Windows itself: SSPI in secur32.dll, and the certificate check of
 * platform-win32-certificate.h with crypt32.dll.
 *
 * Neither DLL is linked: TlsLoad() loads both (platform-win32-library.h)
 * the first time an entry needs TLS, so a request without TLS maps neither;
 * once loaded, they stay until the process ends. The SSPI records and
 * constants this file uses are declared here, in its own names, as the
 * Windows API documents them.
 *
 * The handshake runs with manual validation, and once it is done the
 * server's certificate is checked (platform-win32-certificate.h) before
 * anything of the dialogue is sent. Records are read and written through
 * the caller's PlatformTlsIo, so its waits apply.
 */
#include "platform-tls.h"

#define WIN32_LEAN_AND_MEAN
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform-win32-certificate.h"
#include "platform-win32-library.h"

/* ---- SSPI and SChannel, as documented ---------------------------------- */

typedef long TlsStatus;

// An SSPI handle, used for both the credentials and the context. This file never looks inside:
// SSPI fills in the two words and gets them back by address.
struct TlsHandle {
    ULONG_PTR lower;
    ULONG_PTR upper;
};

// SSPI rewrites these records during a call: a buffer passed in as TlsBufferEmpty can come back as
// TlsBufferExtra, with a new size and data. TlsHandshakeStep, PlatformTlsSend and TlsDecryptRecord
// therefore read type and size again after the call.
struct TlsBuffer {
    unsigned long size;
    unsigned long type;
    void *data;
};

struct TlsBufferList {
    unsigned long version;
    unsigned long count;
    TlsBuffer *buffers;
};

// How SChannel frames a record, known only once the handshake is done. PlatformTlsOpen queries it
// last, and PlatformTlsSend lays out every record by it.
struct TlsStreamSizes {
    unsigned long header;
    unsigned long trailer;
    unsigned long maximumMessage;
    unsigned long buffers;
    unsigned long blockSize;
};

struct TlsConnectionInfo {
    DWORD protocol;
    unsigned int cipher;
    DWORD cipherStrength;
    unsigned int hash;
    DWORD hashStrength;
    unsigned int exchange;
    DWORD exchangeStrength;
};

/* SCHANNEL_CRED, version 4. */
struct TlsChannelCredentials {
    DWORD version;
    DWORD certificateCount;
    void *certificates;
    void *rootStore;
    DWORD mapperCount;
    void *mappers;
    DWORD algorithmCount;
    void *algorithms;
    DWORD enabledProtocols;
    DWORD minimumCipherStrength;
    DWORD maximumCipherStrength;
    DWORD sessionLifespan;
    DWORD flags;
    DWORD credentialFormat;
};

const DWORD TlsChannelCredentialsVersion = 4;
const DWORD TlsProtocolTls12Client = 0x00000800;
const DWORD TlsProtocolTls13Client = 0x00002000;
const DWORD TlsCredNoDefaultCreds = 0x00000010;
const DWORD TlsCredManualValidation = 0x00000008;
const unsigned long TlsCredentialsOutbound = 2;
const unsigned long TlsNativeRepresentation = 0x10;

// Two of these bind other code here: with allocate memory, SSPI allocates the output token, which
// TlsSendToken must give back through freeBuffer; with manual credential validation, the
// certificate is left to TlsVerify.
const unsigned long TlsRequestFlags = 0x00000008   /* sequence detect */
                                      | 0x00000004 /* replay detect */
                                      | 0x00000010 /* confidentiality */
                                      | 0x00004000 /* extended error */
                                      | 0x00000100 /* allocate memory */
                                      | 0x00008000 /* stream */
                                      | 0x00080000 /* manual credential validation */;

const unsigned long TlsBufferEmpty = 0;
const unsigned long TlsBufferData = 1;
const unsigned long TlsBufferToken = 2;
const unsigned long TlsBufferExtra = 5;
const unsigned long TlsBufferTrailer = 6;
const unsigned long TlsBufferHeader = 7;

const TlsStatus TlsOk = 0;
const TlsStatus TlsContinueNeeded = 0x00090312;
const TlsStatus TlsIncompleteCredentials = 0x00090320;
const TlsStatus TlsContextExpired = 0x00090317;
// Errors have the top bit set, so as a 32-bit long they are negative, and the cast makes the
// comparison with a returned status match. The 0x0009.... values above are positive: they report
// progress or a state, not an error.
const TlsStatus TlsIncompleteMessage = (TlsStatus)0x80090318;
const TlsStatus TlsUntrustedRoot = (TlsStatus)0x80090325;
const TlsStatus TlsWrongPrincipal = (TlsStatus)0x80090322;
const TlsStatus TlsCertificateExpired = (TlsStatus)0x80090328;
/* No status of SSPI: the token could not be sent. */
const TlsStatus TlsTokenNotSent = -1;

const unsigned long TlsAttributeStreamSizes = 4;
const unsigned long TlsAttributeRemoteCertificate = 0x53;
const unsigned long TlsAttributeConnectionInfo = 0x5a;
const DWORD TlsShutdownToken = 1;

static const char TlsPackageName[] = "Microsoft Unified Security Protocol Provider";

typedef TlsStatus(WINAPI *TlsAcquireCredentials)(char *, char *, unsigned long, void *, void *,
                                                 void *, void *, TlsHandle *, LARGE_INTEGER *);
typedef TlsStatus(WINAPI *TlsInitializeContext)(TlsHandle *, TlsHandle *, char *, unsigned long,
                                                unsigned long, unsigned long, TlsBufferList *,
                                                unsigned long, TlsHandle *, TlsBufferList *,
                                                unsigned long *, LARGE_INTEGER *);
typedef TlsStatus(WINAPI *TlsHandleCall)(TlsHandle *);
typedef TlsStatus(WINAPI *TlsFreeBuffer)(void *);
typedef TlsStatus(WINAPI *TlsQueryAttributes)(TlsHandle *, unsigned long, void *);
typedef TlsStatus(WINAPI *TlsEncrypt)(TlsHandle *, unsigned long, TlsBufferList *, unsigned long);
typedef TlsStatus(WINAPI *TlsDecrypt)(TlsHandle *, TlsBufferList *, unsigned long, unsigned long *);
typedef TlsStatus(WINAPI *TlsApplyToken)(TlsHandle *, TlsBufferList *);

/* ---- Loading the two DLLs once ------------------------------------------- */

struct TlsCalls {
    TlsAcquireCredentials acquireCredentials;
    TlsInitializeContext initializeContext;
    TlsHandleCall deleteContext;
    TlsHandleCall freeCredentials;
    TlsFreeBuffer freeBuffer;
    TlsQueryAttributes queryAttributes;
    TlsEncrypt encrypt;
    TlsDecrypt decrypt;
    TlsApplyToken applyToken;
};

static TlsCalls tls;

static const PlatformLibraryFunction Secur32Functions[] = {
    {"AcquireCredentialsHandleA", offsetof(TlsCalls, acquireCredentials)},
    {"InitializeSecurityContextA", offsetof(TlsCalls, initializeContext)},
    {"DeleteSecurityContext", offsetof(TlsCalls, deleteContext)},
    {"FreeCredentialsHandle", offsetof(TlsCalls, freeCredentials)},
    {"FreeContextBuffer", offsetof(TlsCalls, freeBuffer)},
    {"QueryContextAttributesA", offsetof(TlsCalls, queryAttributes)},
    {"EncryptMessage", offsetof(TlsCalls, encrypt)},
    {"DecryptMessage", offsetof(TlsCalls, decrypt)},
    {"ApplyControlToken", offsetof(TlsCalls, applyToken)},
};
const int Secur32FunctionCount = sizeof Secur32Functions / sizeof Secur32Functions[0];
static PlatformLibrary secur32 = {"secur32.dll", Secur32Functions, Secur32FunctionCount, &tls};

static int TlsLoad(void) {
    return PlatformLibraryLoad(&secur32) && PlatformCertificateLoad();
}

/* ---- The session ----------------------------------------------------------- */

/*
 * Room for records as they arrive: the largest that TLS sends, 16384 bytes
 * of content and 2048 that the cipher may add (RFC 5246, 6.2.3), and 512 for
 * its header and the start of the next record, read along with it.
 */
const int TlsIncomingSize = 16384 + 2048 + 512;
/*
 * Room for one record to send: SChannel's largest message of 16384 bytes,
 * and its header and trailer (a MAC and padding), which take far less than
 * 1024; PlatformTlsOpen() refuses a session whose sizes would not fit.
 */
const int TlsOutgoingSize = 16384 + 1024;
/* Plain text decrypted but not yet read: a record's content, with the 2048 of RFC 5246 to spare. */
const int TlsPlainSize = 16384 + 2048;
/* Room for the host name as InitializeSecurityContextA() takes it: at most 253 characters. */
const int TlsHostSize = 256;

struct PlatformTls {
    int haveCredentials;
    int haveContext;
    int open;
    PlatformTlsIo io;
    TlsHandle credentials;
    TlsHandle context;
    TlsStreamSizes sizes;
    const PlatformCertificate *certificate;
    // Bytes from the peer not yet consumed, always starting at index 0. The handshake and the
    // decryption share this buffer, so application data that arrives right behind the last
    // handshake message is still there for the first PlatformTlsReceive.
    char incoming[TlsIncomingSize];
    int incomingLength;
    char plain[TlsPlainSize];
    // The unread plain text is plain[plainAt] up to plain[plainLength - 1]; when the two are
    // equal, the next record has to be decrypted.
    int plainLength;
    int plainAt;
    char outgoing[TlsOutgoingSize];
};

int PlatformTlsSize(void) {
    return (int)sizeof(PlatformTls);
}

static void TlsBufferSet(TlsBuffer *buffer, unsigned long type, void *data, unsigned long size) {
    buffer->type = type;
    buffer->data = data;
    buffer->size = size;
}

static void TlsListSet(TlsBufferList *list, TlsBuffer *buffers, unsigned long count) {
    list->version = 0;
    list->count = count;
    list->buffers = buffers;
}

/* What failed, and the system's words for its status code with the code; code 0 adds nothing. */
static void TlsReason(char *reason, int reasonSize, const char *what, DWORD code) {
    char text[PlatformTlsTextSize] = "";
    DWORD length;

    if (code == 0) {
        snprintf(reason, (size_t)reasonSize, "%s", what);
        return;
    }
    length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (text[0] == '\0')
        snprintf(reason, (size_t)reasonSize, "%s%s0x%08lX", what, what[0] ? " " : "",
                 (unsigned long)code);
    else
        snprintf(reason, (size_t)reasonSize, "%s%s%s (0x%08lX)", what, what[0] ? ": " : "", text,
                 (unsigned long)code);
}

// Always returns 0, so that a caller can record the cause and the text and leave with failure in
// one return statement.
static int TlsFail(PlatformTlsFailure *failure, PlatformTlsFailure cause, char *reason,
                   int reasonSize, const char *what, DWORD code) {
    *failure = cause;
    TlsReason(reason, reasonSize, what, code);
    return 0;
}

// The caller's send may take only part of the data, so this goes on from where it stopped until
// all is out. A success that moved no bytes counts as failure, or the loop might never end.
static int TlsSendAll(PlatformTls *session, const char *data, int length) {
    int done = 0;

    while (done < length) {
        int sent = 0;
        if (!session->io.send(session->io.context, data + done, length - done, &sent) || sent <= 0)
            return 0;
        done += sent;
    }
    return 1;
}

/* Sends the token the last call gave, and gives its memory back. */
static int TlsSendToken(PlatformTls *session, TlsBuffer *token) {
    int sent = 1;

    if (token->data != nullptr && token->size > 0)
        sent = TlsSendAll(session, (const char *)token->data, (int)token->size);
    // The memory came from SSPI, so it goes back through freeBuffer, also when sending failed. A
    // null pointer means that the step gave no token, which counts as sent.
    if (token->data != nullptr)
        tls.freeBuffer(token->data);
    token->data = nullptr;
    return sent;
}

/* More bytes from the peer behind those kept; 0 when it closed, failed or the room is full. */
static int TlsReadMore(PlatformTls *session) {
    int received = 0;
    // A full buffer ends the session: if SChannel still wants more with TlsIncomingSize bytes at
    // hand, there is nowhere to put them.
    int room = TlsIncomingSize - session->incomingLength;

    if (room <= 0 ||
        !session->io.receive(session->io.context, session->incoming + session->incomingLength, room,
                             &received))
        return 0;
    session->incomingLength += received;
    return 1;
}

/* What the last call left unread moves to the front; the rest is consumed. */
static void TlsKeepExtra(PlatformTls *session, const TlsBuffer *buffer) {
    // SChannel reports only how many bytes it left, and they are the last ones in incoming. With
    // incomingLength 500 and an extra size of 120, bytes 380 to 499 move to the front and
    // incomingLength becomes 120. The ranges can overlap, hence memmove.
    if (buffer->type == TlsBufferExtra && buffer->size > 0) {
        memmove(session->incoming, session->incoming + session->incomingLength - buffer->size,
                buffer->size);
        session->incomingLength = (int)buffer->size;
    } else {
        session->incomingLength = 0;
    }
}

// One round of the handshake: hands SChannel what has arrived, sends the token it answers with and
// drops the bytes it used. The first call has no context and no input yet, and creates the
// context; later calls continue with it. TlsSayClose also uses this to fetch the closing alert.
static TlsStatus TlsHandshakeStep(PlatformTls *session, char *host, int first) {
    TlsBuffer input[2];
    TlsBuffer output[1];
    TlsBufferList inputs;
    TlsBufferList outputs;
    unsigned long attributes = 0;
    TlsStatus status;

    TlsBufferSet(&input[0], TlsBufferToken, session->incoming,
                 (unsigned long)session->incomingLength);
    // The empty second buffer is where SChannel reports bytes behind the handshake message, by
    // turning its type into TlsBufferExtra. Without it, those bytes would be lost.
    TlsBufferSet(&input[1], TlsBufferEmpty, nullptr, 0);
    TlsBufferSet(&output[0], TlsBufferToken, nullptr, 0);
    TlsListSet(&inputs, input, 2);
    TlsListSet(&outputs, output, 1);
    status = tls.initializeContext(&session->credentials, first ? nullptr : &session->context, host,
                                   TlsRequestFlags, 0, TlsNativeRepresentation,
                                   first ? nullptr : &inputs, 0, &session->context, &outputs,
                                   &attributes, nullptr);
    // Set before the token is sent: if sending fails, the context already exists and
    // PlatformTlsClose must delete it.
    if (first && (status == TlsOk || status == TlsContinueNeeded))
        session->haveContext = 1;
    // Nothing was consumed, so incoming must stay as it is; the next step passes the same bytes
    // again with more behind them.
    if (status == TlsIncompleteMessage)
        return status;
    // The token is sent before the status is judged, because a failed step can also give one: the
    // alert that tells the server why the handshake ends.
    if (!TlsSendToken(session, &output[0]))
        return TlsTokenNotSent;
    if (!first &&
        (status == TlsOk || status == TlsContinueNeeded || status == TlsIncompleteCredentials))
        TlsKeepExtra(session, &input[1]);
    return status;
}

// Gets the client credentials that the first handshake step needs. The flag is set only on
// success, so PlatformTlsClose never frees a handle that was not given.
static int TlsCredentials(PlatformTls *session) {
    TlsChannelCredentials credentials;

    memset(&credentials, 0, sizeof credentials);
    credentials.version = TlsChannelCredentialsVersion;
    // Only TLS 1.2 is offered. TlsDecryptRecord ends the session on any status other than success
    // or an incomplete message, so a protocol that reports later handshake messages through
    // another status needs a change there as well.
    credentials.enabledProtocols = TlsProtocolTls12Client;
    // The first flag keeps SChannel from looking for a client certificate by itself; the second
    // makes TlsVerify responsible for the server's certificate.
    credentials.flags = TlsCredNoDefaultCreds | TlsCredManualValidation;
    if (tls.acquireCredentials(nullptr, const_cast<char *>(TlsPackageName), TlsCredentialsOutbound,
                               nullptr, &credentials, nullptr, nullptr, &session->credentials,
                               nullptr) != TlsOk)
        return 0;
    session->haveCredentials = 1;
    return 1;
}

// Sorts out the statuses that speak about the certificate; any other is a plain handshake failure.
static PlatformTlsFailure TlsStatusCause(TlsStatus status) {
    if (status == TlsUntrustedRoot)
        return PlatformTlsFailureUntrusted;
    if (status == TlsWrongPrincipal)
        return PlatformTlsFailureWrongName;
    if (status == TlsCertificateExpired)
        return PlatformTlsFailureExpired;
    return PlatformTlsFailureHandshake;
}

/*
 * A TLS record starts with its content type (20 to 23) and the major version
 * 3. SChannel under Wine waits for more of anything else, so that a server
 * that answers in the clear would hold the handshake until the time-out.
 */
static int TlsRecordStart(const PlatformTls *session) {
    const unsigned char *bytes = (const unsigned char *)session->incoming;
    const unsigned char firstType = 20;
    const unsigned char lastType = 23;
    const unsigned char major = 3;

    // Judges only the bytes that are there: an empty buffer passes, and a single byte is checked
    // for its type alone. An answer such as "HTTP/1.1 400" fails at once, as 'H' is 72 and lies
    // outside 20 to 23.
    if (session->incomingLength >= 1 && (bytes[0] < firstType || bytes[0] > lastType))
        return 0;
    return session->incomingLength < 2 || bytes[1] == major;
}

// Repeats TlsHandshakeStep until SChannel reports success or an error, reading from the peer only
// when the next step needs new bytes. Success means that the keys are agreed, not that the server
// is who it claims to be: TlsVerify must follow.
static int TlsHandshake(PlatformTls *session, char *host, PlatformTlsFailure *failure, char *reason,
                        int reasonSize) {
    TlsStatus status = TlsHandshakeStep(session, host, 1);

    while (status == TlsContinueNeeded || status == TlsIncompleteMessage ||
           status == TlsIncompleteCredentials) {
        /* After a step that used every byte, or one that wants more, the peer speaks next. */
        if ((status != TlsIncompleteCredentials &&
             (status == TlsIncompleteMessage || session->incomingLength == 0)) &&
            !TlsReadMore(session))
            return TlsFail(failure, PlatformTlsFailureHandshake, reason, reasonSize,
                           "the server closed the connection or did not answer in time", 0);
        if (!TlsRecordStart(session))
            return TlsFail(failure, PlatformTlsFailureHandshake, reason, reasonSize,
                           "the server does not answer in TLS", 0);
        status = TlsHandshakeStep(session, host, 0);
    }
    if (status == TlsTokenNotSent)
        return TlsFail(failure, PlatformTlsFailureHandshake, reason, reasonSize,
                       "the connection failed while sending", 0);
    if (status != TlsOk)
        return TlsFail(failure, TlsStatusCause(status), reason, reasonSize, "", (DWORD)status);
    return 1;
}

static int TlsVerify(PlatformTls *session, const char *host, PlatformTlsFailure *failure,
                     char *reason, int reasonSize) {
    if (tls.queryAttributes(&session->context, TlsAttributeRemoteCertificate,
                            &session->certificate) != TlsOk ||
        session->certificate == nullptr)
        return TlsFail(failure, PlatformTlsFailureUntrusted, reason, reasonSize,
                       "the server sent no certificate", 0);
    return PlatformCertificateCheck(session->certificate, host, failure, reason, reasonSize);
}

// Runs the steps in a fixed order: DLLs, credentials, handshake, certificate, record sizes. The
// session counts as open only after all of them. A failure releases nothing here, so the caller
// must call PlatformTlsClose in that case too.
int PlatformTlsOpen(PlatformTls *session, const PlatformTlsIo *io, const char *host,
                    PlatformTlsFailure *failure, char *reason, int reasonSize) {
    char target[TlsHostSize];

    *failure = PlatformTlsFailureNone;
    reason[0] = '\0';
    session->io = *io;
    if (!TlsLoad())
        return TlsFail(failure, PlatformTlsFailureUnavailable, reason, reasonSize,
                       "secur32.dll or crypt32.dll could not be loaded", GetLastError());
    if (!TlsCredentials(session))
        return TlsFail(failure, PlatformTlsFailureUnavailable, reason, reasonSize,
                       "SChannel gave no credentials", GetLastError());
    // SSPI takes the name through a pointer that is not const, so it gets a copy, while TlsVerify
    // checks the caller's host.
    snprintf(target, sizeof target, "%s", host);
    if (!TlsHandshake(session, target, failure, reason, reasonSize) ||
        !TlsVerify(session, host, failure, reason, reasonSize))
        return 0;
    // PlatformTlsSend builds each record in outgoing without checking for room, so the largest one
    // must fit. A header of 13, a message of 16384 and a trailer of 16 make 16413, within the
    // 17408 bytes of TlsOutgoingSize.
    if (tls.queryAttributes(&session->context, TlsAttributeStreamSizes, &session->sizes) != TlsOk ||
        (int)(session->sizes.header + session->sizes.maximumMessage + session->sizes.trailer) >
            TlsOutgoingSize)
        return TlsFail(failure, PlatformTlsFailureHandshake, reason, reasonSize,
                       "record sizes out of reach", 0);
    session->open = 1;
    return 1;
}

// Splits the data into records and sends each one whole before the next. With a maximumMessage of
// 16384, 40000 bytes go out as 16384, 16384 and 7232. On failure sent stays 0, even if earlier
// records were sent; on success it equals length, and a length of 0 sends nothing.
int PlatformTlsSend(PlatformTls *session, const void *data, int length, int *sent) {
    const char *bytes = (const char *)data;
    int done = 0;

    *sent = 0;
    while (done < length) {
        int part = length - done;
        TlsBuffer buffers[4];
        TlsBufferList list;
        char *record = session->outgoing;

        if (part > (int)session->sizes.maximumMessage)
            part = (int)session->sizes.maximumMessage;
        // EncryptMessage works in place, so the plain text is copied behind the space for the
        // header. The trailer starts right behind this part, not behind the largest possible one,
        // which keeps a short record in one piece.
        memcpy(record + session->sizes.header, bytes + done, (size_t)part);
        TlsBufferSet(&buffers[0], TlsBufferHeader, record, session->sizes.header);
        TlsBufferSet(&buffers[1], TlsBufferData, record + session->sizes.header,
                     (unsigned long)part);
        TlsBufferSet(&buffers[2], TlsBufferTrailer, record + session->sizes.header + part,
                     session->sizes.trailer);
        TlsBufferSet(&buffers[3], TlsBufferEmpty, nullptr, 0);
        TlsListSet(&list, buffers, 4);
        // The length to send is summed from the buffers after the call, because encryption may
        // need less of the trailer than was set aside.
        if (tls.encrypt(&session->context, 0, &list, 0) != TlsOk ||
            !TlsSendAll(session, record,
                        (int)(buffers[0].size + buffers[1].size + buffers[2].size)))
            return 0;
        done += part;
    }
    *sent = done;
    return 1;
}

/* Decrypts the next record into plain; 0 when the peer closed or the session failed. */
static int TlsDecryptRecord(PlatformTls *session) {
    for (;;) {
        TlsBuffer buffers[4];
        TlsBufferList list;
        // With nothing in incoming, decrypt is not called and this starting value leads straight
        // to the read below.
        TlsStatus status = TlsIncompleteMessage;

        if (session->incomingLength > 0) {
            TlsBufferSet(&buffers[0], TlsBufferData, session->incoming,
                         (unsigned long)session->incomingLength);
            // SChannel wants four buffers and uses the spare ones to describe the header, the
            // trailer and any bytes of the next record. Their order is not relied on: the loop
            // below finds them by type.
            for (int i = 1; i < 4; i++)
                TlsBufferSet(&buffers[i], TlsBufferEmpty, nullptr, 0);
            TlsListSet(&list, buffers, 4);
            status = tls.decrypt(&session->context, &list, 0, nullptr);
        }
        if (status == TlsIncompleteMessage) {
            if (!TlsReadMore(session))
                return 0;
            continue;
        }
        // Any other status ends the session for reading, including a request to renegotiate.
        if (status != TlsOk)
            return 0;
        const TlsBuffer *plain = nullptr;
        const TlsBuffer *extra = nullptr;
        for (const TlsBuffer &buffer : buffers) {
            if (buffer.type == TlsBufferData)
                plain = &buffer;
            if (buffer.type == TlsBufferExtra)
                extra = &buffer;
        }
        /* A close_notify comes back as success with nothing in it and nothing behind it. */
        if ((plain == nullptr || plain->size == 0) && extra == nullptr)
            return 0;
        session->plainLength = 0;
        session->plainAt = 0;
        if (plain != nullptr && plain->size > 0 && (int)plain->size <= TlsPlainSize) {
            // DecryptMessage decrypts in place, so plain->data points into incoming. The copy has
            // to be made before TlsKeepExtra moves the following bytes over it.
            memcpy(session->plain, plain->data, plain->size);
            session->plainLength = (int)plain->size;
        }
        TlsBuffer rest = {0, TlsBufferEmpty, nullptr};
        if (extra != nullptr)
            rest = *extra;
        TlsKeepExtra(session, &rest);
        // A record without plain text but with bytes behind it is no end: the loop goes on with
        // those bytes.
        if (session->plainLength > 0)
            return 1;
    }
}

// Gives what is left of the last record first and decrypts another only when nothing is left. It
// never joins two records: with 1000 bytes of plain text and a size of 600, the calls give 600 and
// then 400. A return of 0 stands for both a close by the peer and a failure.
int PlatformTlsReceive(PlatformTls *session, void *buffer, int size, int *received) {
    int part;

    *received = 0;
    if (session->plainAt >= session->plainLength && !TlsDecryptRecord(session))
        return 0;
    part = session->plainLength - session->plainAt;
    if (part > size)
        part = size;
    memcpy(buffer, session->plain + session->plainAt, (size_t)part);
    session->plainAt += part;
    *received = part;
    return 1;
}

static const char *TlsProtocolName(DWORD protocol) {
    if (protocol & TlsProtocolTls13Client)
        return "TLSv1.3";
    if (protocol & TlsProtocolTls12Client)
        return "TLSv1.2";
    return "TLS (an older version)";
}

/* The names of the algorithm identifiers that a TLS 1.2 session uses most. */
struct TlsAlgorithmName {
    unsigned int id;
    const char *name;
};

static const TlsAlgorithmName TlsAlgorithmNames[] = {
    {0x660e, "AES-128"}, {0x6610, "AES-256"}, {0x6611, "AES"},   {0x800c, "SHA-256"},
    {0x800d, "SHA-384"}, {0x800e, "SHA-512"}, {0xaa05, "ECDH"},  {0xae06, "ECDHE"},
    {0xa400, "RSA"},     {0xaa02, "DHE"},     {0x8004, "SHA-1"},
};

// Returns either a constant name or the caller's buffer holding the number in hexadecimal, so the
// result lasts no longer than that buffer.
static const char *TlsAlgorithm(unsigned int id, char *unknown, int size) {
    for (const TlsAlgorithmName &name : TlsAlgorithmNames)
        if (name.id == id)
            return name.name;
    snprintf(unknown, (size_t)size, "0x%04X", id);
    return unknown;
}

int PlatformTlsDescribe(const PlatformTls *session, PlatformTlsInfo *info) {
    TlsConnectionInfo connection;
    char cipher[16];
    char hash[16];
    char exchange[16];

    memset(info, 0, sizeof *info);
    if (!session->open || tls.queryAttributes(const_cast<TlsHandle *>(&session->context),
                                              TlsAttributeConnectionInfo, &connection) != TlsOk)
        return 0;
    snprintf(info->version, sizeof info->version, "%s", TlsProtocolName(connection.protocol));
    snprintf(info->cipher, sizeof info->cipher, "%s %lu bits, %s, key exchange %s",
             TlsAlgorithm(connection.cipher, cipher, sizeof cipher),
             (unsigned long)connection.cipherStrength,
             TlsAlgorithm(connection.hash, hash, sizeof hash),
             TlsAlgorithm(connection.exchange, exchange, sizeof exchange));
    PlatformCertificateNames(session->certificate, info->subject, info->issuer);
    return 1;
}

/* The chain is built by crypt32 against the system's stores (platform-win32-certificate.h). */
void PlatformTlsRoots(char *text, int size) {
    snprintf(text, (size_t)size, "the certificate store of Windows");
}

/* close_notify: the shutdown token applied, and the alert it gives sent. */
static void TlsSayClose(PlatformTls *session) {
    DWORD token = TlsShutdownToken;
    TlsBuffer buffer;
    TlsBufferList list;
    char host[1] = {'\0'};

    TlsBufferSet(&buffer, TlsBufferToken, &token, sizeof token);
    TlsListSet(&list, &buffer, 1);
    if (tls.applyToken(&session->context, &list) != TlsOk)
        return;
    // After the shutdown token, the next step yields the alert, and TlsHandshakeStep sends it. The
    // result is ignored, as the session ends either way, and no answer from the peer is awaited.
    TlsHandshakeStep(session, host, 0);
}

int PlatformTlsClose(PlatformTls *session) {
    if (session->open) {
        session->incomingLength = 0;
        TlsSayClose(session);
    }
    if (session->certificate != nullptr)
        PlatformCertificateRelease(session->certificate);
    if (session->haveContext)
        tls.deleteContext(&session->context);
    if (session->haveCredentials)
        tls.freeCredentials(&session->credentials);
    session->certificate = nullptr;
    session->haveContext = 0;
    session->haveCredentials = 0;
    session->open = 0;
    return 1;
}
