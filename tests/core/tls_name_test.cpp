// platform-tls-name - which subjectAltName entries name a host, and the
// reason given when none does.
#include <gtest/gtest.h>

#include <string>

#include "platform-tls-name.h"

namespace {

// One entry of a certificate tried against a host. The entry is a std::string built with an
// explicit length where it holds NULs, since a plain literal would end at the first one.
struct NameCase {
    const char *host;
    PlatformTlsNameKind kind;
    std::string entry; // a dNSName's characters or an iPAddress's bytes, NULs included
    int matches;
};

const PlatformTlsNameKind Dns = PlatformTlsNameDns;
const PlatformTlsNameKind Address = PlatformTlsNameAddress;
const PlatformTlsNameKind Other = PlatformTlsNameOther;

TEST(PlatformTlsName, Entries) {
    const NameCase cases[] = {
        {"mail.example.org", Dns, "mail.example.org", 1},
        {"MAIL.Example.org", Dns, "mail.example.ORG", 1},
        {"example", Dns, "example", 1},
        {"mail.example.org", Dns, "mail.example.org.", 0},
        {"mail.example.org", Dns, "mail.example.or", 0},
        {"mail.example.org", Dns, std::string("mail.example.org\0.evil.test", 27), 0},
        {"mail.example.org", Dns, std::string("mail.example.org\0", 17), 0},
        {"mail.example.org", Other, "mail.example.org", 0},
        {"mail.example.org", Address, "mail.example.org", 0},
        {"", Dns, "", 0},
        // A wildcard stands for exactly one label, and never directly under a top-level name.
        {"mail.example.org", Dns, "*.example.org", 1},
        {"mail.example.org", Dns, "*.EXAMPLE.org", 1},
        {"a.b.example.org", Dns, "*.example.org", 0},
        {"example.org", Dns, "*.example.org", 0},
        {".example.org", Dns, "*.example.org", 0},
        {"mail.test", Dns, "*.test", 0},
        {"mail.test.", Dns, "*.test.", 0},
        {"mail.example.org", Dns, "*.", 0},
        {"mail.example.org", Dns, "*", 0},
        {"mail.example.org", Dns, "m*.example.org", 0},
        {"mail.example.org", Dns, "*.*.org", 0},
        {"mail.example.org", Dns, "*.example.*", 0},
        {"*.example.org", Dns, "*.example.org", 0},
        {"mail..org", Dns, "*..org", 0},
        {"mail.example..org", Dns, "*.example..org", 0},
        // An address only by an iPAddress entry of its four bytes.
        {"127.0.0.1", Address, std::string("\x7f\0\0\x01", 4), 1},
        {"0.0.0.0", Address, std::string(4, '\0'), 1},
        {"255.255.255.255", Address, "\xff\xff\xff\xff", 1},
        {"127.0.0.1", Address, std::string("\x7f\0\0\x02", 4), 0},
        {"127.0.0.1", Address, std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01", 16), 0},
        {"127.0.0.1", Dns, "127.0.0.1", 0},
        {"127.0.0.1", Other, std::string("\x7f\0\0\x01", 4), 0},
        // Other forms the resolver reads as addresses, perhaps as others than their digits say.
        {"127.1", Address, std::string("\x7f\0\0\x01", 4), 0},
        {"127.1", Dns, "127.1", 0},
        {"010.0.0.1", Address, std::string("\x0a\0\0\x01", 4), 0},
        {"010.0.0.1", Address, std::string("\x08\0\0\x01", 4), 0},
        {"1.2.3.04", Dns, "1.2.3.04", 0},
        {"256.0.0.1", Dns, "256.0.0.1", 0},
        {"1.2.3.4.5", Dns, "1.2.3.4.5", 0},
        {"1.2.3.4 ", Dns, "1.2.3.4 ", 0},
        {"0x7f000001", Dns, "0x7f000001", 0},
        {"mail.example.123", Dns, "mail.example.123", 0},
        {"::1", Address, std::string(15, '\0') + "\x01", 0},
        {"::1", Dns, "::1", 0},
    };
    // The size is passed beside the data so that NULs inside an entry reach the function.
    for (const NameCase &c : cases)
        EXPECT_EQ(PlatformTlsNameMatches(c.host, c.kind, (const unsigned char *)c.entry.data(),
                                         (int)c.entry.size()),
                  c.matches)
            << c.host << " | " << c.entry;
}

// A host, whether the certificate has a subjectAltName at all, and the start of the reason wanted;
// the rest of the wording is free to change.
struct RefusalCase {
    const char *host;
    int hasAltNames;
    const char *begins;
};

TEST(PlatformTlsName, Refusal) {
    const RefusalCase cases[] = {
        {"mail.example.org", 0, "it has no subjectAltName, and a name in its subject (CN)"},
        {"127.0.0.1", 0, "it has no subjectAltName"},
        {"127.0.0.1", 1, "no iPAddress entry of its subjectAltName"},
        {"127.1", 1, "the host looks like an address, but only an IPv4 address in dotted"},
        {"mail.example.org", 1, "no DNS entry of its subjectAltName names that host"},
    };
    for (const RefusalCase &c : cases) {
        char reason[256];
        PlatformTlsNameRefusal(c.host, c.hasAltNames, reason, sizeof reason);
        // Matches only at position 0, so the reason must begin with the text.
        EXPECT_EQ(std::string(reason).rfind(c.begins, 0), 0u) << c.host << ": " << reason;
    }
    // Eight bytes hold the seven characters "it has " and the terminator: a reason that is too
    // long has to be cut to the buffer and still be terminated.
    char small[8];
    PlatformTlsNameRefusal("mail.example.org", 0, small, sizeof small);
    EXPECT_STREQ(small, "it has ");
}

} // namespace
