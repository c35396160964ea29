/*
 * platform-tls-name - the rule by which a certificate's subjectAltName names
 * a host (platform-tls-name.h). Part of the platform layer, but portable: it
 * calls only the C library.
 */
#include "platform-tls-name.h"

#include <stdio.h>
#include <string.h>

/* An IPv4 address in dotted decimal: four parts of one to three digits, each at most 255. */
const int TlsNameAddressBytes = 4;
const int TlsNamePartDigits = 3;
const int TlsNamePartLargest = 255;

static unsigned char TlsNameLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

/* The first length bytes of text and name differ only in the case of ASCII letters. */
static int TlsNameEqual(const char *text, const unsigned char *name, int length) {
    for (int i = 0; i < length; i++)
        if (TlsNameLower((unsigned char)text[i]) != TlsNameLower(name[i]))
            return 0;
    return 1;
}

static int TlsNameIsDigit(char c) {
    return c >= '0' && c <= '9';
}

/*
 * The four bytes of host written as an IPv4 address in dotted decimal; 0 for
 * any other form. A part with a leading zero is refused: the resolver reads
 * it as octal, so that "010.0.0.1" is 8.0.0.1.
 */
static int TlsNameAddress(const char *host, unsigned char *address) {
    const char *at = host;

    for (int part = 0; part < TlsNameAddressBytes; part++) {
        const char *start;
        int value = 0;

        if (part > 0 && *at++ != '.')
            return 0;
        start = at;
        while (TlsNameIsDigit(*at) && at - start <= TlsNamePartDigits)
            value = value * 10 + (*at++ - '0');
        if (at == start || at - start > TlsNamePartDigits || value > TlsNamePartLargest ||
            (at - start > 1 && *start == '0'))
            return 0;
        address[part] = (unsigned char)value;
    }
    return *at == '\0';
}

/* No top-level name begins with a digit, and no host name holds a ':'. */
static int TlsNameLooksLikeAddress(const char *host) {
    const char *dot = strrchr(host, '.');

    return strchr(host, ':') != nullptr || TlsNameIsDigit(dot == nullptr ? host[0] : dot[1]);
}

/* Two labels at least, and none of them empty. */
static int TlsNameHasLabels(const unsigned char *name, int length) {
    int dots = 0;

    if (length < 3 || name[0] == '.' || name[length - 1] == '.')
        return 0;
    for (int i = 1; i < length; i++) {
        if (name[i] == '.' && name[i - 1] == '.')
            return 0;
        dots += name[i] == '.';
    }
    return dots > 0;
}

/* "*." and rest: host is one label, a '.', and rest, which has two labels at least. */
static int TlsNameWildcardMatches(const char *host, const unsigned char *name, int length) {
    const unsigned char *rest = name + 2;
    int restLength = length - 2;
    const char *dot = strchr(host, '.');

    if (!TlsNameHasLabels(rest, restLength) || dot == nullptr || dot == host ||
        (int)strlen(dot + 1) != restLength)
        return 0;
    return TlsNameEqual(dot + 1, rest, restLength);
}

static int TlsNameDnsMatches(const char *host, const unsigned char *name, int length) {
    int wildcard = length >= 2 && name[0] == '*' && name[1] == '.';
    int after = wildcard ? 1 : 0;

    /* A '*' anywhere else, as in "m*.example.org" or "*.*.org", stands for nothing. */
    if (memchr(name + after, '*', (size_t)(length - after)) != nullptr)
        return 0;
    if (wildcard)
        return TlsNameWildcardMatches(host, name, length);
    return (int)strlen(host) == length && TlsNameEqual(host, name, length);
}

int PlatformTlsNameMatches(const char *host, PlatformTlsNameKind kind, const unsigned char *data,
                           int length) {
    unsigned char address[TlsNameAddressBytes];

    /* No host name holds a '*': a wildcard cannot stand for one. */
    if (host[0] == '\0' || strchr(host, '*') != nullptr || data == nullptr || length <= 0)
        return 0;
    if (TlsNameAddress(host, address))
        return kind == PlatformTlsNameAddress && length == TlsNameAddressBytes &&
               memcmp(address, data, (size_t)TlsNameAddressBytes) == 0;
    if (kind != PlatformTlsNameDns || TlsNameLooksLikeAddress(host))
        return 0;
    return TlsNameDnsMatches(host, data, length);
}

void PlatformTlsNameRefusal(const char *host, int hasAltNames, char *reason, int reasonSize) {
    unsigned char address[TlsNameAddressBytes];
    const char *text;

    if (!hasAltNames)
        text = "it has no subjectAltName, and a name in its subject (CN) alone is not taken";
    else if (TlsNameAddress(host, address))
        text = "no iPAddress entry of its subjectAltName holds that address";
    else if (TlsNameLooksLikeAddress(host))
        text = "the host looks like an address, but only an IPv4 address in dotted decimal can be "
               "named (by an iPAddress entry)";
    else
        text = "no DNS entry of its subjectAltName names that host (a wildcard stands for one "
               "label, never for one directly under a top-level name)";
    snprintf(reason, (size_t)reasonSize, "%s", text);
}
