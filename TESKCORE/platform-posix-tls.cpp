/*
 * platform-posix-tls - the TLS client of platform-tls.h with Mbed TLS.
 *
 * Mbed TLS was chosen for the statically linked program because it has no
 * constructors and adds little to the file: a request that never asks for
 * TLS runs none of its code and touches none of its pages. Everything of it
 * lives in the caller's record and is set up by PlatformTlsOpen() alone; the
 * system's CA bundle is read then, for that connection, and of its roots
 * only those that may have issued the server's chain are parsed, once the
 * chain has come (platform-posix-roots.h). The library verifies the chain,
 * the validity dates, the extended key usage, the signatures' hashes and the
 * keys' sizes during the handshake, before the client says anything more;
 * its verdict flags give the failure's cause. The host name is judged by
 * platform-tls-name.h instead, from the subjectAltName entries as the
 * library reads them: the library's own check falls back to the subject's
 * CN, takes "*.test" for "mail.test", and compares an address with dNSName
 * entries but never with an iPAddress.
 */
#include "platform-tls.h"
#include "platform-posix-roots.h"
#include "platform-tls-name.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Personalises the random generator's seed. */
static const char TlsSeedLabel[] = "dovra-tls";

struct PlatformTls {
    int open;  /* the handshake succeeded: close_notify is due */
    int ready; /* the contexts below were initialised and must be freed */
    PlatformTlsIo io;
    const char *host;                      /* during PlatformTlsOpen(): the name to carry */
    char nameRefusal[PlatformTlsTextSize]; /* why the certificate does not name host */
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    PlatformRoots bundle;   /* the system's roots, read but not parsed */
    mbedtls_x509_crt roots; /* of them, those that may have issued the server's chain */
    mbedtls_ssl_config config;
    mbedtls_ssl_context ssl;
};

int PlatformTlsSize(void) {
    return (int)sizeof(PlatformTls);
}

static int TlsSendBytes(void *context, const unsigned char *data, size_t length) {
    PlatformTls *session = (PlatformTls *)context;
    int sent = 0;

    if (!session->io.send(session->io.context, data, (int)length, &sent) || sent <= 0)
        return MBEDTLS_ERR_NET_SEND_FAILED;
    return sent;
}

static int TlsReceiveBytes(void *context, unsigned char *buffer, size_t size) {
    PlatformTls *session = (PlatformTls *)context;
    int received = 0;

    if (!session->io.receive(session->io.context, buffer, (int)size, &received))
        return MBEDTLS_ERR_NET_RECV_FAILED;
    return received;
}

/* The library's own words for code, and the code as its documentation writes it. */
static int TlsFail(PlatformTlsFailure *failure, PlatformTlsFailure cause, char *reason,
                   int reasonSize, int code) {
    char text[PlatformTlsTextSize];

    *failure = cause;
    mbedtls_strerror(code, text, sizeof text);
    snprintf(reason, (size_t)reasonSize, "%s (-0x%04X)", text, (unsigned)-code);
    return 0;
}

/* The kind of a subjectAltName entry, from its context-specific tag. */
static PlatformTlsNameKind TlsNameKind(int tag) {
    if ((tag & MBEDTLS_ASN1_TAG_CLASS_MASK) != MBEDTLS_ASN1_CONTEXT_SPECIFIC)
        return PlatformTlsNameOther;
    if ((tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_DNS_NAME)
        return PlatformTlsNameDns;
    if ((tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_IP_ADDRESS)
        return PlatformTlsNameAddress;
    return PlatformTlsNameOther;
}

static int TlsNamesHost(const mbedtls_x509_crt *certificate, const char *host) {
    for (const mbedtls_x509_sequence *entry = &certificate->subject_alt_names; entry != nullptr;
         entry = entry->next)
        if (PlatformTlsNameMatches(host, TlsNameKind(entry->buf.tag), entry->buf.p,
                                   (int)entry->buf.len))
            return 1;
    return 0;
}

/*
 * Called for every certificate of the chain once the library has verified
 * it: the server's own (depth 0) names the host by platform-tls-name.h or
 * gets the library's flag for a wrong name, whatever the library's check of
 * the name said.
 */
static int TlsJudgeName(void *context, mbedtls_x509_crt *certificate, int depth, uint32_t *flags) {
    PlatformTls *session = (PlatformTls *)context;
    int hasAltNames = (certificate->ext_types & MBEDTLS_X509_EXT_SUBJECT_ALT_NAME) != 0;

    if (depth != 0)
        return 0;
    *flags &= ~(uint32_t)MBEDTLS_X509_BADCERT_CN_MISMATCH;
    if (hasAltNames && TlsNamesHost(certificate, session->host))
        return 0;
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    PlatformTlsNameRefusal(session->host, hasAltNames, session->nameRefusal,
                           sizeof session->nameRefusal);
    return 0;
}

/*
 * The library first verifies the server's chain against the roots parsed
 * so far, none, and calls this for each of its certificates, the server's
 * own (depth 0) last, which links the chain as it came. That call parses
 * the roots that may have issued a certificate of the chain and has the
 * library verify the chain again, against them, as it would have against
 * the whole bundle; its verdict, the name judged by TlsJudgeName(), is the
 * handshake's, and the first pass's flags are dropped.
 */
static int TlsVerifyChain(void *context, mbedtls_x509_crt *certificate, int depth,
                          uint32_t *flags) {
    PlatformTls *session = (PlatformTls *)context;
    uint32_t verdict = 0;
    int code;

    *flags = 0;
    if (depth != 0)
        return 0;
    PlatformRootsFor(&session->bundle, certificate, &session->roots);
    code = mbedtls_x509_crt_verify_with_profile(certificate, &session->roots, nullptr,
                                                session->config.cert_profile, nullptr, &verdict,
                                                TlsJudgeName, session);
    if (code != 0 && code != MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
        return code;
    *flags = verdict;
    return 0;
}

static int TlsSetUp(PlatformTls *session, const char *host) {
    int code;

    mbedtls_entropy_init(&session->entropy);
    mbedtls_ctr_drbg_init(&session->random);
    mbedtls_x509_crt_init(&session->roots);
    mbedtls_ssl_config_init(&session->config);
    mbedtls_ssl_init(&session->ssl);
    session->ready = 1;
    code = mbedtls_ctr_drbg_seed(&session->random, mbedtls_entropy_func, &session->entropy,
                                 (const unsigned char *)TlsSeedLabel, sizeof TlsSeedLabel - 1);
    if (code != 0)
        return code;
    code = PlatformRootsOpen(&session->bundle);
    if (code != 0)
        return code;
    code = mbedtls_ssl_config_defaults(&session->config, MBEDTLS_SSL_IS_CLIENT,
                                       MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (code != 0)
        return code;
    mbedtls_ssl_conf_min_version(&session->config, MBEDTLS_SSL_MAJOR_VERSION_3,
                                 MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_authmode(&session->config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&session->config, &session->roots, nullptr);
    mbedtls_ssl_conf_verify(&session->config, TlsVerifyChain, session);
    mbedtls_ssl_conf_rng(&session->config, mbedtls_ctr_drbg_random, &session->random);
    code = mbedtls_ssl_setup(&session->ssl, &session->config);
    if (code != 0)
        return code;
    code = mbedtls_ssl_set_hostname(&session->ssl, host);
    if (code != 0)
        return code;
    mbedtls_ssl_set_bio(&session->ssl, session, TlsSendBytes, TlsReceiveBytes, nullptr);
    return 0;
}

/* The first cause among the verdict's flags, the most telling first. */
static PlatformTlsFailure TlsVerdictCause(unsigned int flags) {
    if (flags & (MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_MISSING))
        return PlatformTlsFailureUntrusted;
    if (flags & (MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE))
        return PlatformTlsFailureExpired;
    if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH)
        return PlatformTlsFailureWrongName;
    if (flags & (MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE |
                 MBEDTLS_X509_BADCERT_NS_CERT_TYPE))
        return PlatformTlsFailureUsage;
    return PlatformTlsFailureUntrusted;
}

/*
 * A certificate meant for other uses fails the handshake before the chain is
 * verified, but its verdict is kept all the same; no verdict reads as all bits set.
 */
static int TlsVerdictGiven(const PlatformTls *session) {
    uint32_t flags = mbedtls_ssl_get_verify_result(&session->ssl);

    return flags != 0 && flags != UINT32_MAX;
}

static int TlsVerifyFailed(PlatformTls *session, PlatformTlsFailure *failure, char *reason,
                           int reasonSize) {
    unsigned int flags = mbedtls_ssl_get_verify_result(&session->ssl);
    unsigned int wrongName = flags & MBEDTLS_X509_BADCERT_CN_MISMATCH;
    const char *name = wrongName ? session->nameRefusal : "";
    char text[PlatformTlsTextSize] = "";
    int length;

    *failure = TlsVerdictCause(flags);
    /* The library's words for a wrong name speak of the CN: the name's own reason stands there. */
    length = mbedtls_x509_crt_verify_info(text, sizeof text, "", flags & ~wrongName);
    /* The library ends each of its lines with a line end; the reason is one line. */
    for (int i = 0; i < length; i++)
        if (text[i] == '\n')
            text[i] = i == length - 1 ? '\0' : ';';
    snprintf(reason, (size_t)reasonSize, "%s%s%s", name, name[0] && text[0] ? "; " : "", text);
    return 0;
}

int PlatformTlsOpen(PlatformTls *session, const PlatformTlsIo *io, const char *host,
                    PlatformTlsFailure *failure, char *reason, int reasonSize) {
    int code;

    *failure = PlatformTlsFailureNone;
    reason[0] = '\0';
    session->io = *io;
    session->host = host;
    code = TlsSetUp(session, host);
    if (code != 0)
        return TlsFail(failure, PlatformTlsFailureUnavailable, reason, reasonSize, code);
    do
        code = mbedtls_ssl_handshake(&session->ssl);
    while (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE);
    if (code == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED || TlsVerdictGiven(session))
        return TlsVerifyFailed(session, failure, reason, reasonSize);
    if (code != 0)
        return TlsFail(failure, PlatformTlsFailureHandshake, reason, reasonSize, code);
    session->open = 1;
    return 1;
}

int PlatformTlsSend(PlatformTls *session, const void *data, int length, int *sent) {
    const unsigned char *bytes = (const unsigned char *)data;
    int done = 0;

    *sent = 0;
    while (done < length) {
        int code = mbedtls_ssl_write(&session->ssl, bytes + done, (size_t)(length - done));
        if (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        if (code <= 0)
            return 0;
        done += code;
    }
    *sent = done;
    return 1;
}

int PlatformTlsReceive(PlatformTls *session, void *buffer, int size, int *received) {
    int code;

    *received = 0;
    do
        code = mbedtls_ssl_read(&session->ssl, (unsigned char *)buffer, (size_t)size);
    while (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE);
    if (code <= 0)
        return 0;
    *received = code;
    return 1;
}

static void TlsDistinguishedName(char *text, const mbedtls_x509_name *name) {
    if (mbedtls_x509_dn_gets(text, PlatformTlsTextSize, name) < 0)
        text[0] = '\0';
}

int PlatformTlsDescribe(const PlatformTls *session, PlatformTlsInfo *info) {
    const mbedtls_x509_crt *peer;

    memset(info, 0, sizeof *info);
    if (!session->open)
        return 0;
    snprintf(info->version, sizeof info->version, "%s", mbedtls_ssl_get_version(&session->ssl));
    snprintf(info->cipher, sizeof info->cipher, "%s", mbedtls_ssl_get_ciphersuite(&session->ssl));
    peer = mbedtls_ssl_get_peer_cert(&session->ssl);
    if (peer != nullptr) {
        TlsDistinguishedName(info->subject, &peer->subject);
        TlsDistinguishedName(info->issuer, &peer->issuer);
    }
    return 1;
}

void PlatformTlsRoots(char *text, int size) {
    PlatformRootsDescribe(text, size);
}

int PlatformTlsClose(PlatformTls *session) {
    if (session->open)
        mbedtls_ssl_close_notify(&session->ssl);
    if (session->ready) {
        mbedtls_ssl_free(&session->ssl);
        mbedtls_ssl_config_free(&session->config);
        mbedtls_x509_crt_free(&session->roots);
        PlatformRootsClose(&session->bundle);
        mbedtls_ctr_drbg_free(&session->random);
        mbedtls_entropy_free(&session->entropy);
    }
    session->open = 0;
    session->ready = 0;
    return 1;
}
