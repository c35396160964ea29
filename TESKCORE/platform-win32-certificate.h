/*
 * platform-win32-certificate - the check of a TLS server's certificate with
 * crypt32.dll, for the SChannel client of platform-win32-tls.cpp, which
 * runs the handshake with manual validation and hands the certificate here
 * once it is done. Part of the Win32 layer; calls crypt32 (loaded through
 * platform-win32-library.h) and platform-tls-name.h.
 *
 *	if (!PlatformCertificateLoad()) fail: TLS is unavailable
 *	... the handshake gives the server's certificate context ...
 *	PlatformCertificateCheck(certificate, host, &failure, reason, sizeof reason);
 *	PlatformCertificateNames(certificate, subject, issuer);
 *	PlatformCertificateRelease(certificate);
 *
 * SChannel under Wine checks nothing during the handshake, its SSL policy
 * passes a chain that reaches no root, and neither its chain nor its policy
 * refuses a signature made with SHA-1 or an RSA key of 1024 bits. So every
 * rule is checked here: the chain to a root in the system's store must come
 * without any error (for server authentication, valid now), the SSL policy
 * must accept it, every certificate of it must be signed and keyed as the
 * Linux program's Mbed TLS demands, and the server's own must name the host
 * in its subjectAltName by the rule of platform-tls-name.h.
 */
#ifndef TESKCORE_PLATFORM_WIN32_CERTIFICATE_H
#define TESKCORE_PLATFORM_WIN32_CERTIFICATE_H

#include "platform-tls.h"

/* A certificate context (CERT_CONTEXT), as SECPKG_ATTR_REMOTE_CERT_CONTEXT gives it. */
struct PlatformCertificate;

/* Loads crypt32.dll the first time; 0 when it cannot be loaded. */
int PlatformCertificateLoad(void);
/*
 * 1 when the certificate passes every rule for host; otherwise failure and
 * reason (reasonSize bytes) say which rule it broke.
 */
int PlatformCertificateCheck(const PlatformCertificate *certificate, const char *host,
                             PlatformTlsFailure *failure, char *reason, int reasonSize);
/* The certificate's subject and issuer as text, each in PlatformTlsTextSize bytes. */
void PlatformCertificateNames(const PlatformCertificate *certificate, char *subject, char *issuer);
void PlatformCertificateRelease(const PlatformCertificate *certificate);

#endif
