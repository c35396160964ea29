/*
 * visitor-key - a visitor's address as the rate limit's key (see visitor-key.h).
 *
 * The reading takes the text forms of RFC 4291 2.2: up to eight groups of
 * one to four hexadecimal digits, one "::" for a run of zero groups, and
 * an IPv4 address in place of the last two groups; a zone ("%eth0") and
 * square brackets around the address are passed over. An IPv4 address is
 * four decimal numbers of up to three digits without a leading zero, each
 * at most 255: the forms that inet_pton() reads.
 */
#include "visitor-key.h"

#include <string.h>

#include "tesk-str.h"

static const int Ipv4Size = 4;
static const int Ipv6Size = 16;
static const int Ipv6Groups = 8;
static const int GroupDigitsMax = 4;
static const int OctetDigitsMax = 3;
static const int OctetMax = 255;
/* Where the IPv4 address stands in the key, and in an IPv4-mapped IPv6 address. */
static const int KeyIpv4At = VisitorKeySize - Ipv4Size;
static const int MappedIpv4At = Ipv6Size - Ipv4Size;
static const unsigned char MappedPrefix[MappedIpv4At] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

static int IsDigit(char character) {
    return character >= '0' && character <= '9';
}

/* The length characters of text as a dotted IPv4 address. */
static int ReadIpv4(const char *text, int length, unsigned char out[Ipv4Size]) {
    int parts = 0;
    int value = 0;
    int digits = 0;

    for (int at = 0; at < length; at++) {
        if (IsDigit(text[at])) {
            /* A leading zero is refused, as inet_pton() does: some readers take it for octal. */
            if (digits == 1 && value == 0)
                return 0;
            value = value * 10 + (text[at] - '0');
            if (++digits > OctetDigitsMax || value > OctetMax)
                return 0;
        } else if (text[at] == '.' && digits > 0 && parts < Ipv4Size - 1) {
            out[parts++] = (unsigned char)value;
            value = 0;
            digits = 0;
        } else {
            return 0;
        }
    }
    if (digits == 0 || parts != Ipv4Size - 1)
        return 0;
    out[parts] = (unsigned char)value;
    return 1;
}

/* The groups read so far, and where a "::" stands among them (-1 for none). */
struct Ipv6Reading {
    unsigned short groups[Ipv6Groups];
    int count;
    int gap;
};

/* One group, or an IPv4 address as the last two, from at; the position after it, or -1. */
static int ReadGroup(const char *text, int length, int at, Ipv6Reading *reading) {
    int start = at;
    int value = 0;

    while (at < length && at - start <= GroupDigitsMax && StrHexDigitValue(text[at]) >= 0)
        value = value * 16 + StrHexDigitValue(text[at++]);
    if (at < length && text[at] == '.') {
        unsigned char ipv4[Ipv4Size];
        if (reading->count > Ipv6Groups - 2 || !ReadIpv4(text + start, length - start, ipv4))
            return -1;
        reading->groups[reading->count++] = (unsigned short)(ipv4[0] << 8 | ipv4[1]);
        reading->groups[reading->count++] = (unsigned short)(ipv4[2] << 8 | ipv4[3]);
        return length;
    }
    if (at == start || at - start > GroupDigitsMax || reading->count >= Ipv6Groups)
        return -1;
    reading->groups[reading->count++] = (unsigned short)value;
    return at;
}

/* The groups and their separators; 1 when the text is read to its end. */
static int ReadGroups(const char *text, int length, Ipv6Reading *reading) {
    int at = 0;

    if (length >= 2 && text[0] == ':' && text[1] == ':') {
        reading->gap = 0;
        at = 2;
    }
    while (at < length) {
        at = ReadGroup(text, length, at, reading);
        if (at < 0)
            return 0;
        if (at == length)
            break;
        if (text[at++] != ':' || at == length)
            return 0;
        if (text[at] == ':') {
            if (reading->gap >= 0)
                return 0;
            reading->gap = reading->count;
            at++;
        }
    }
    return 1;
}

static int ReadIpv6(const char *text, int length, unsigned char out[Ipv6Size]) {
    Ipv6Reading reading = {{}, 0, -1};

    if (!ReadGroups(text, length, &reading))
        return 0;
    if (reading.gap < 0 ? reading.count != Ipv6Groups : reading.count >= Ipv6Groups)
        return 0;
    int zeros = Ipv6Groups - reading.count;
    int placed = 0;
    for (int group = 0; group < reading.count; group++) {
        if (group == reading.gap)
            placed += zeros;
        out[2 * placed] = (unsigned char)(reading.groups[group] >> 8);
        out[2 * placed + 1] = (unsigned char)reading.groups[group];
        placed++;
    }
    return 1;
}

/* The address without brackets and zone: its first character and its length. */
static int AddressCore(const char *address, const char **start) {
    int length = (int)strcspn(address, "%");

    if (address[0] == '[') {
        address++;
        length = (int)strcspn(address, "%]");
    }
    *start = address;
    return length;
}

/* An IPv4 address, or an IPv6 one in the form of ::ffff:192.0.2.7, as the key of IPv4. */
static int ReadAddress(const char *start, int length, unsigned char key[VisitorKeySize]) {
    unsigned char ipv6[Ipv6Size] = {};

    if (ReadIpv4(start, length, key + KeyIpv4At))
        return 1;
    if (!ReadIpv6(start, length, ipv6))
        return 0;
    if (memcmp(ipv6, MappedPrefix, sizeof MappedPrefix) == 0)
        memcpy(key + KeyIpv4At, ipv6 + MappedIpv4At, Ipv4Size);
    else
        memcpy(key, ipv6, VisitorKeySize);
    return 1;
}

int VisitorKeyOf(const char *address, unsigned char key[VisitorKeySize]) {
    const char *start = address;

    memset(key, 0, VisitorKeySize);
    if (address) {
        int length = AddressCore(address, &start);
        if (ReadAddress(start, length, key))
            return 1;
    }
    /* A reading that failed half-way may have written some bytes. */
    memset(key, 0, VisitorKeySize);
    return 0;
}
