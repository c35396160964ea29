/*
 * platform-posix-roots - the roots that the system trusts, for the TLS
 * client of platform-posix-tls.cpp: where they are kept, and of them only
 * those that can be the issuer of a certificate that a server sent.
 *
 * Layer: the POSIX half of the platform layer (Windows asks its own
 * certificate store); it calls the C library and Mbed TLS's base64, ASN.1
 * and X.509 readers, nothing of TeskCore above it.
 *
 * The roots are those of SSL_CERT_FILE and of the directories of
 * SSL_CERT_DIR, as OpenSSL takes them; without SSL_CERT_FILE, the first
 * bundle that exists of those that the Linux distributions install. The
 * bundle is read whole when a session starts, so that a missing one fails
 * before the handshake; at the certificate check only the roots whose
 * subject may be the issuer of a certificate of the server's chain are
 * parsed, a few of the bundle's hundred and more, and the library's own
 * check then finds among them what it would find among all.
 *
 *	PlatformRoots roots;
 *	code = PlatformRootsOpen(&roots);    0, or the Mbed TLS error of the read
 *	PlatformRootsFor(&roots, chain, &trusted);
 *	PlatformRootsClose(&roots);
 */
#ifndef TESKCORE_PLATFORM_POSIX_ROOTS_H
#define TESKCORE_PLATFORM_POSIX_ROOTS_H

#include <mbedtls/x509_crt.h>

/* Room for the bundle's path: PATH_MAX of Linux, beyond which no path opens. */
const int PlatformRootsPathSize = 4096;

struct PlatformRoots {
    char file[PlatformRootsPathSize]; /* the bundle; "" when none was found */
    const char *directories;          /* SSL_CERT_DIR, or null */
    const char *bundle;               /* the bundle's bytes, mapped, or null */
    int bundleSize;
};

/* Finds the bundle and reads it; 0, or an Mbed TLS error when no root can be read at all. */
int PlatformRootsOpen(PlatformRoots *roots);
/* In text (size bytes), where the roots are taken from, for a person. */
void PlatformRootsDescribe(char *text, int size);
/*
 * Adds to trusted every root of the bundle and the directories whose
 * subject may be the issuer of a certificate of chain (the server's
 * certificates, linked as the library parsed them), in their order.
 */
void PlatformRootsFor(const PlatformRoots *roots, const mbedtls_x509_crt *chain,
                      mbedtls_x509_crt *trusted);
void PlatformRootsClose(PlatformRoots *roots);

/*
 * Whether the Names a and b (DER, each with its length) may be one: each
 * attribute type the same and each value alike but for the case of ASCII
 * letters, whatever its string type. Every pair that Mbed TLS takes for
 * one name passes; one that cannot be read passes too, and the library
 * judges it.
 */
int PlatformRootsNamesMayMatch(const unsigned char *a, int aLength, const unsigned char *b,
                               int bLength);
/* The subject Name of a certificate (DER), or 0 when it cannot be found. */
int PlatformRootsSubject(const unsigned char *der, int length, const unsigned char **subject,
                         int *subjectLength);

#endif
