// platform-posix-roots - which roots of a bundle are parsed for a server's
// chain: the subject found in a certificate's DER without parsing the rest,
// and the names that may be one, each pair that Mbed TLS takes for one name
// among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-posix-roots.h"

namespace {

// Builds names and certificates byte by byte in DER, so the tests need no certificate files. Tlv
// wraps content in a tag and a length, Attribute and Name nest it into a distinguished name, and
// Certificate puts a name where a subject belongs. One test compares pairs of such names, the
// other looks for the subject in a certificate and expects the very bytes that were put in.
typedef std::vector<unsigned char> Bytes;

const Bytes CommonName = {0x55, 0x04, 0x03};   // 2.5.4.3
const Bytes Organisation = {0x55, 0x04, 0x0A}; // 2.5.4.10
const unsigned char Utf8 = 0x0C;
const unsigned char Printable = 0x13;
const unsigned char Ia5 = 0x16;

// Content below 128 bytes gets a single length byte. Longer content gets 0x82 and two length
// bytes, high byte first, so 200 bytes are written as 82 00 C8. Content must stay below 65536
// bytes, as higher bits of the size are dropped.
Bytes Tlv(unsigned char tag, const Bytes &content) {
    Bytes out = {tag};
    if (content.size() < 0x80) {
        out.push_back((unsigned char)content.size());
    } else {
        out.push_back(0x82);
        out.push_back((unsigned char)(content.size() >> 8));
        out.push_back((unsigned char)content.size());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Join(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Attribute(const Bytes &oid, unsigned char tag, const std::string &value) {
    // A sequence of the object identifier and the string; the tag is a parameter so that the same
    // text can be given in different string types.
    return Tlv(0x30, Join({Tlv(0x06, oid), Tlv(tag, Bytes(value.begin(), value.end()))}));
}

// A Name: one set per group, each holding its attributes.
Bytes Name(const std::vector<std::vector<Bytes>> &groups) {
    std::vector<Bytes> sets;
    for (const std::vector<Bytes> &group : groups)
        sets.push_back(Tlv(0x31, Join(group)));
    return Tlv(0x30, Join(sets));
}

int MayMatch(const Bytes &a, const Bytes &b) {
    return PlatformRootsNamesMayMatch(a.data(), (int)a.size(), b.data(), (int)b.size());
}

// A mayMatch of 1 means only that the names could be equal and the library has to decide; 0 rules
// the root out.
struct NameCase {
    const char *title;
    Bytes a;
    Bytes b;
    int mayMatch;
};

TEST(PlatformRoots, NamesThatMayBeOne) {
    Bytes ca = Name({{Attribute(Organisation, Printable, "Dovra")},
                     {Attribute(CommonName, Printable, "Dovra Test CA")}});
    // Doubt must give 1, since a needless 1 only costs the parsing of a root, while a wrong 0
    // would leave out one the chain needs. So unreadable and empty names give 1. How attributes
    // are grouped into sets makes no difference, but their order, number, types and values do.
    const NameCase cases[] = {
        {"the same name", ca, ca, 1},
        {"another case and string type, as the library takes them",
         Name({{Attribute(Organisation, Utf8, "DOVRA")},
               {Attribute(CommonName, Utf8, "dovra test ca")}}),
         ca, 1},
        {"an IA5String of the same text: the library decides",
         Name({{Attribute(Organisation, Ia5, "Dovra")},
               {Attribute(CommonName, Printable, "Dovra Test CA")}}),
         ca, 1},
        {"both attributes in one set",
         Name({{Attribute(Organisation, Printable, "Dovra"),
                Attribute(CommonName, Printable, "Dovra Test CA")}}),
         ca, 1},
        {"another value",
         Name({{Attribute(Organisation, Printable, "Dovra")},
               {Attribute(CommonName, Printable, "Dovra Test CB")}}),
         ca, 0},
        {"a longer value",
         Name({{Attribute(Organisation, Printable, "Dovra")},
               {Attribute(CommonName, Printable, "Dovra Test CA 2")}}),
         ca, 0},
        {"another attribute type",
         Name({{Attribute(CommonName, Printable, "Dovra")},
               {Attribute(CommonName, Printable, "Dovra Test CA")}}),
         ca, 0},
        {"one attribute less", Name({{Attribute(CommonName, Printable, "Dovra Test CA")}}), ca, 0},
        {"attributes in another order",
         Name({{Attribute(CommonName, Printable, "Dovra Test CA")},
               {Attribute(Organisation, Printable, "Dovra")}}),
         ca, 0},
        {"a name that cannot be read", Bytes{0x30, 0x05, 0x31, 0x09}, ca, 1},
        {"no name at all", Bytes{}, ca, 1},
    };
    for (const NameCase &c : cases) {
        // Which name comes first must not matter, and the unreadable or shorter one is tried on
        // either side.
        EXPECT_EQ(MayMatch(c.a, c.b), c.mayMatch) << c.title;
        EXPECT_EQ(MayMatch(c.b, c.a), c.mayMatch) << c.title << ", the other way round";
    }
}

// The to-be-signed part up to the subject, and what follows it in a certificate.
Bytes Certificate(bool version, const Bytes &subject) {
    // The issuer is a name of the same form standing before the subject, with a different text, so
    // taking the wrong one of the two fails the comparison.
    Bytes issuer = Name({{Attribute(CommonName, Printable, "Issuer")}});
    std::vector<Bytes> parts;
    // The version is optional in X.509, so the subject is the sixth element with it and the fifth
    // without it; a search by fixed position would miss one of them.
    if (version)
        parts.push_back(Tlv(0xA0, Tlv(0x02, {0x02})));
    parts.push_back(Tlv(0x02, {0x10, 0x00}));
    parts.push_back(Tlv(0x30, Tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02})));
    parts.push_back(issuer);
    // The two times are mere runs of digits and not real dates: whatever stands before the subject
    // is to be stepped over by its length, not interpreted.
    parts.push_back(Tlv(0x30, Join({Tlv(0x17, Bytes(13, '0')), Tlv(0x17, Bytes(13, '9'))})));
    parts.push_back(subject);
    // Stands where the public key follows. Its 200 bytes push the enclosing sequences past 127
    // bytes, so their lengths take the long form too.
    parts.push_back(Tlv(0x30, Bytes(200, 0x01)));
    Bytes signature = Tlv(0x03, {0x00, 0x01});
    return Tlv(0x30, Join({Tlv(0x30, Join(parts)), Tlv(0x30, Bytes()), signature}));
}

TEST(PlatformRoots, SubjectOfACertificate) {
    Bytes subject = Name({{Attribute(CommonName, Utf8, "Root One")}});
    for (bool version : {true, false}) {
        Bytes der = Certificate(version, subject);
        const unsigned char *found = nullptr;
        int length = 0;
        ASSERT_EQ(PlatformRootsSubject(der.data(), (int)der.size(), &found, &length), 1) << version;
        // The range found covers the whole name, with its own tag and length bytes, because
        // subject was built with them.
        EXPECT_EQ(Bytes(found, found + length), subject);
        // Lacking just the last byte, the data still holds the complete subject, yet the answer
        // must be 0: the outer length has to fit what is there. The other cuts end early in the
        // certificate and before its first byte.
        for (size_t cut : {der.size() - 1, (size_t)20, (size_t)0})
            EXPECT_EQ(PlatformRootsSubject(der.data(), (int)cut, &found, &length), 0) << cut;
    }
}

} // namespace
