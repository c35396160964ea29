/*
 * visitor-key - the key under which the rate limit counts a visitor: an
 * IPv4 address whole, an IPv6 address by its first 64 bits, the network
 * that one subscriber line is given (RFC 6177), so that a visitor cannot
 * escape the limit by taking the next address of its own network.
 *
 * The module stands on tesk-str alone. The rate limit turns the remote
 * address into a key once per request:
 *
 *	unsigned char key[VisitorKeySize];
 *	VisitorKeyOf(CgiRemoteAddress(), key);
 *
 * An IPv4 address is the key 0.0.0.0 followed by its four bytes: an IPv6
 * network of 0::/32 is reserved and is no visitor's. An IPv4 address that
 * a web server on a dual-stack socket writes as IPv6 (::ffff:192.0.2.7)
 * has the key of the IPv4 address. An address that is no address (none,
 * or a text that reads as neither form) has the key of zeros: such
 * requests share one count.
 */
#ifndef FORMMAILER_VISITOR_KEY_H
#define FORMMAILER_VISITOR_KEY_H

const int VisitorKeySize = 8;

/* 1 when address reads as an IPv4 or IPv6 address; key is set in either case. */
int VisitorKeyOf(const char *address, unsigned char key[VisitorKeySize]);

#endif
