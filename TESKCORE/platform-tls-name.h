/*
 * platform-tls-name - whether a server's certificate names the host the
 * client asked for, judged as browsers judge it. Portable: both TLS clients
 * of the platform layer (platform-posix-tls.cpp, platform-win32-tls.cpp)
 * read the certificate's subjectAltName with their own library and hand
 * each entry here, so that the rule is written once; it calls only the C
 * library.
 *
 *	if (!certificate has a subjectAltName)
 *		PlatformTlsNameRefusal(host, 0, reason, sizeof reason);
 *	for each entry: if (PlatformTlsNameMatches(host, kind, data, length)) named
 *	if (!named) PlatformTlsNameRefusal(host, 1, reason, sizeof reason);
 *
 * Only the subjectAltName counts: a certificate without one names nothing,
 * whatever its subject's CN says. A host name matches a DNS entry that
 * equals it (ASCII letters in any case), or a wildcard entry "*.rest" where
 * the host is one label more than rest and rest has at least two labels: a
 * wildcard never stands for a label directly under a top-level name, nor for
 * more or fewer than one label. A host written as an IPv4 address in dotted
 * decimal matches only an iPAddress entry of the same four bytes. Any other
 * host that looks like an address (its last label begins with a digit, which
 * no top-level name does, or it holds a ':') matches nothing: the resolver
 * may read forms such as "010.1" or "127.1" as an address other than their
 * digits say.
 */
#ifndef TESKCORE_PLATFORM_TLS_NAME_H
#define TESKCORE_PLATFORM_TLS_NAME_H

/* The kinds of subjectAltName entry; only dNSName and iPAddress entries can name a host. */
enum PlatformTlsNameKind { PlatformTlsNameDns, PlatformTlsNameAddress, PlatformTlsNameOther };

/*
 * 1 when the entry of kind, length bytes at data as the certificate holds
 * them (a dNSName's characters, an iPAddress's bytes in network order),
 * names host; 0 otherwise.
 */
int PlatformTlsNameMatches(const char *host, PlatformTlsNameKind kind, const unsigned char *data,
                           int length);

/*
 * Why a certificate does not name host, as the end of a reason text
 * (reasonSize bytes): it has no subjectAltName (hasAltNames 0), or none of
 * its entries matches.
 */
void PlatformTlsNameRefusal(const char *host, int hasAltNames, char *reason, int reasonSize);

#endif
