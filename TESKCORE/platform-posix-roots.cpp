/*
 * platform-posix-roots - the system's trusted roots, read for the issuers a
 * server's chain names (platform-posix-roots.h).
 *
 * A bundle is a run of PEM blocks "-----BEGIN CERTIFICATE-----" ...
 * "-----END CERTIFICATE-----" with anything between them, as every
 * distribution writes it and as the library reads it. Each block is
 * decoded, its subject found without parsing the rest, and only a block
 * whose subject may match an issuer of the chain is parsed by the library.
 * The decoding is this file's own: the library's base64 decoder takes
 * constant time per character against timing attacks, which roots known to
 * all do not need, and costs as much as a TLS handshake for a bundle.
 * Files are mapped, not copied: the bundle of a distribution holds some
 * 200 KB.
 */
#include "platform-posix-roots.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mbedtls/asn1.h>
#include <mbedtls/pk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * The bundles of the distributions, in the order they are looked for:
 * Debian and Ubuntu; Fedora, RHEL and CentOS (the older name, then the one
 * their ca-trust tool writes); openSUSE; Alpine.
 */
static const char *const DistributionBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

static const char PemBegin[] = "-----BEGIN CERTIFICATE-----";
static const char PemEnd[] = "-----END CERTIFICATE-----";

/*
 * The largest file read as roots: 64 MiB, hundreds of times the bundles of
 * the distributions; anything larger is no bundle and is passed over.
 */
const long long RootsFileMax = 64LL * 1024 * 1024;
/*
 * Room for one decoded certificate: 16 KiB, four times the largest root of
 * the distributions' bundles; a larger one is passed over.
 */
const int RootsCertificateMax = 16384;
/* The attributes of a Name that the comparison reads; a longer Name passes to the library. */
const int RootsNamePartsMax = 32;
/*
 * The file names in a directory of SSL_CERT_DIR that OpenSSL reads: eight
 * hexadecimal digits of the subject's hash, a dot and a number.
 */
const int RootsHashDigits = 8;

/* Maps the regular file at path; 0 with errno when it cannot be, also when it is empty. */
static int RootsMap(const char *path, const char **bytes, int *size) {
    struct stat status;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    void *mapped;

    if (fd < 0)
        return 0;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        status.st_size > RootsFileMax) {
        close(fd);
        errno = EINVAL;
        return 0;
    }
    mapped = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return 0;
    *bytes = (const char *)mapped;
    *size = (int)status.st_size;
    return 1;
}

static void RootsUnmap(const char *bytes, int size) {
    if (bytes != nullptr)
        munmap(const_cast<char *>(bytes), (size_t)size);
}

static const char *RootsEnvironment(const char *name) {
    const char *value = getenv(name);

    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

/* SSL_CERT_FILE, or the first bundle of the distributions that exists; "" when none does. */
static void RootsFindFile(char *file) {
    const char *named = RootsEnvironment("SSL_CERT_FILE");

    file[0] = '\0';
    if (named != nullptr) {
        snprintf(file, PlatformRootsPathSize, "%s", named);
        return;
    }
    for (const char *bundle : DistributionBundles)
        if (access(bundle, F_OK) == 0) {
            snprintf(file, PlatformRootsPathSize, "%s", bundle);
            return;
        }
}

int PlatformRootsOpen(PlatformRoots *roots) {
    memset(roots, 0, sizeof *roots);
    RootsFindFile(roots->file);
    roots->directories = RootsEnvironment("SSL_CERT_DIR");
    if (roots->file[0] != '\0' && RootsMap(roots->file, &roots->bundle, &roots->bundleSize) &&
        memmem(roots->bundle, (size_t)roots->bundleSize, PemBegin, sizeof PemBegin - 1) ==
            nullptr) {
        RootsUnmap(roots->bundle, roots->bundleSize);
        roots->bundle = nullptr;
        if (roots->directories == nullptr)
            return MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
    }
    if (roots->bundle == nullptr && roots->directories == nullptr)
        return MBEDTLS_ERR_PK_FILE_IO_ERROR;
    return 0;
}

void PlatformRootsDescribe(char *text, int size) {
    char file[PlatformRootsPathSize];
    const char *directories = RootsEnvironment("SSL_CERT_DIR");

    RootsFindFile(file);
    snprintf(text, (size_t)size, "%s%s%s%s", file[0] ? file : "no bundle found",
             directories ? " and the directories of SSL_CERT_DIR (" : "",
             directories ? directories : "", directories ? ")" : "");
}

void PlatformRootsClose(PlatformRoots *roots) {
    RootsUnmap(roots->bundle, roots->bundleSize);
    roots->bundle = nullptr;
}

/* ---- Names ------------------------------------------------------------------ */

struct RootsNamePart {
    const unsigned char *type;
    int typeLength;
    const unsigned char *value;
    int valueLength;
};

/* Reads one TLV of tag at *p (below end): *content and *length; moves *p behind it. */
static int RootsTake(unsigned char **p, const unsigned char *end, int tag,
                     const unsigned char **content, int *length) {
    size_t size = 0;

    if (mbedtls_asn1_get_tag(p, end, &size, tag) != 0)
        return 0;
    *content = *p;
    *length = (int)size;
    *p += size;
    return 1;
}

/* The attributes of a Name in order, across its sets; -1 when it cannot be read. */
static int RootsNameParts(const unsigned char *name, int length, RootsNamePart *parts) {
    const int sequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    const int set = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET;
    unsigned char *p = const_cast<unsigned char *>(name);
    const unsigned char *end = name + length;
    const unsigned char *content;
    int contentLength;
    int count = 0;

    if (!RootsTake(&p, end, sequence, &content, &contentLength))
        return -1;
    p = const_cast<unsigned char *>(content);
    end = content + contentLength;
    while (p < end) {
        const unsigned char *members;
        int membersLength;
        if (!RootsTake(&p, end, set, &members, &membersLength))
            return -1;
        unsigned char *q = const_cast<unsigned char *>(members);
        const unsigned char *setEnd = members + membersLength;
        while (q < setEnd) {
            const unsigned char *pair;
            int pairLength;
            size_t size = 0;
            if (count == RootsNamePartsMax || !RootsTake(&q, setEnd, sequence, &pair, &pairLength))
                return -1;
            unsigned char *r = const_cast<unsigned char *>(pair);
            const unsigned char *pairEnd = pair + pairLength;
            RootsNamePart *part = &parts[count++];
            if (!RootsTake(&r, pairEnd, MBEDTLS_ASN1_OID, &part->type, &part->typeLength))
                return -1;
            /* The value is a string of any type: its tag is passed over, not compared. */
            if (r >= pairEnd)
                return -1;
            r++;
            if (mbedtls_asn1_get_len(&r, pairEnd, &size) != 0)
                return -1;
            part->value = r;
            part->valueLength = (int)size;
        }
    }
    return count;
}

static int RootsLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

static int RootsPartsAlike(const RootsNamePart *a, const RootsNamePart *b) {
    if (a->typeLength != b->typeLength || memcmp(a->type, b->type, (size_t)a->typeLength) != 0 ||
        a->valueLength != b->valueLength)
        return 0;
    for (int i = 0; i < a->valueLength; i++)
        if (RootsLower(a->value[i]) != RootsLower(b->value[i]))
            return 0;
    return 1;
}

int PlatformRootsNamesMayMatch(const unsigned char *a, int aLength, const unsigned char *b,
                               int bLength) {
    RootsNamePart aParts[RootsNamePartsMax];
    RootsNamePart bParts[RootsNamePartsMax];
    int aCount = RootsNameParts(a, aLength, aParts);
    int bCount = RootsNameParts(b, bLength, bParts);

    if (aCount < 0 || bCount < 0)
        return 1;
    if (aCount != bCount)
        return 0;
    for (int i = 0; i < aCount; i++)
        if (!RootsPartsAlike(&aParts[i], &bParts[i]))
            return 0;
    return 1;
}

/*
 * Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
 * serialNumber, signature, issuer, validity, subject, ... } ... }
 */
int PlatformRootsSubject(const unsigned char *der, int length, const unsigned char **subject,
                         int *subjectLength) {
    const int sequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    const int version = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0;
    unsigned char *p = const_cast<unsigned char *>(der);
    const unsigned char *end = der + length;
    const unsigned char *content;
    int contentLength;
    size_t size = 0;

    if (mbedtls_asn1_get_tag(&p, end, &size, sequence) != 0)
        return 0;
    end = p + size;
    if (mbedtls_asn1_get_tag(&p, end, &size, sequence) != 0)
        return 0;
    end = p + size;
    if (p < end && *p == version && !RootsTake(&p, end, version, &content, &contentLength))
        return 0;
    if (!RootsTake(&p, end, MBEDTLS_ASN1_INTEGER, &content, &contentLength) ||
        !RootsTake(&p, end, sequence, &content, &contentLength) ||
        !RootsTake(&p, end, sequence, &content, &contentLength) ||
        !RootsTake(&p, end, sequence, &content, &contentLength))
        return 0;
    *subject = p;
    if (!RootsTake(&p, end, sequence, &content, &contentLength))
        return 0;
    *subjectLength = (int)(p - *subject);
    return 1;
}

/* ---- Reading the roots -------------------------------------------------------- */

/* Whether a root of this subject may be the issuer of a certificate of chain. */
static int RootsWanted(const unsigned char *subject, int length, const mbedtls_x509_crt *chain) {
    for (const mbedtls_x509_crt *sent = chain; sent != nullptr && sent->raw.p != nullptr;
         sent = sent->next)
        if (PlatformRootsNamesMayMatch(subject, length, sent->issuer_raw.p,
                                       (int)sent->issuer_raw.len))
            return 1;
    return 0;
}

/* The value of a base64 digit, -1 for a line end or blank, -2 for anything else. */
static int RootsDigit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return c == '\n' || c == '\r' || c == ' ' || c == '\t' ? -1 : -2;
}

/*
 * Decodes the base64 text of a PEM block into der (size bytes); the count,
 * or -1 for a character that has no place there or a block that does not fit.
 * The padding "=" ends the text.
 */
static int RootsDecode(const char *text, int length, unsigned char *der, int size) {
    const int bitsPerDigit = 6;
    const int bitsPerByte = 8;
    const int byteMask = 0xFF;
    unsigned int bits = 0;
    int held = 0;
    int count = 0;

    for (int i = 0; i < length && text[i] != '='; i++) {
        int digit = RootsDigit(text[i]);
        if (digit == -1)
            continue;
        if (digit < 0)
            return -1;
        bits = bits << bitsPerDigit | (unsigned int)digit;
        held += bitsPerDigit;
        if (held >= bitsPerByte) {
            held -= bitsPerByte;
            if (count == size)
                return -1;
            der[count++] = (unsigned char)(bits >> held & byteMask);
        }
    }
    return count;
}

/* Decodes the PEM block of body (length bytes) and parses it into trusted when it is wanted. */
static void RootsTakeBlock(const char *body, int length, const mbedtls_x509_crt *chain,
                           mbedtls_x509_crt *trusted) {
    unsigned char der[RootsCertificateMax];
    int decoded = RootsDecode(body, length, der, sizeof der);
    const unsigned char *subject;
    int subjectLength;

    if (decoded <= 0)
        return;
    if (PlatformRootsSubject(der, decoded, &subject, &subjectLength) &&
        !RootsWanted(subject, subjectLength, chain))
        return;
    /* One the library cannot read is passed over, as a bundle's bad entries always were. */
    mbedtls_x509_crt_parse_der(trusted, der, (size_t)decoded);
}

static void RootsScan(const char *bytes, int size, const mbedtls_x509_crt *chain,
                      mbedtls_x509_crt *trusted) {
    const char *at = bytes;
    const char *end = bytes + size;

    for (;;) {
        const char *begin =
            (const char *)memmem(at, (size_t)(end - at), PemBegin, sizeof PemBegin - 1);
        if (begin == nullptr)
            return;
        const char *body = begin + sizeof PemBegin - 1;
        const char *finish =
            (const char *)memmem(body, (size_t)(end - body), PemEnd, sizeof PemEnd - 1);
        if (finish == nullptr)
            return;
        RootsTakeBlock(body, (int)(finish - body), chain, trusted);
        at = finish + sizeof PemEnd - 1;
    }
}

static int RootsHashName(const char *name) {
    int i = 0;

    for (; i < RootsHashDigits; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return 0;
    if (name[i++] != '.' || name[i] < '0' || name[i] > '9')
        return 0;
    while (name[i] >= '0' && name[i] <= '9')
        i++;
    return name[i] == '\0';
}

/* Every file of directory that OpenSSL would read by its name; one that cannot be read is passed
 * over. */
static void RootsScanDirectory(const char *directory, int length, const mbedtls_x509_crt *chain,
                               mbedtls_x509_crt *trusted) {
    char path[PlatformRootsPathSize];
    DIR *listing;
    struct dirent *entry;

    snprintf(path, sizeof path, "%.*s", length, directory);
    listing = opendir(path);
    if (listing == nullptr)
        return;
    while ((entry = readdir(listing)) != nullptr) {
        const char *bytes;
        int size;
        if (!RootsHashName(entry->d_name) ||
            snprintf(path, sizeof path, "%.*s/%s", length, directory, entry->d_name) >=
                (int)sizeof path ||
            !RootsMap(path, &bytes, &size))
            continue;
        RootsScan(bytes, size, chain, trusted);
        RootsUnmap(bytes, size);
    }
    closedir(listing);
}

void PlatformRootsFor(const PlatformRoots *roots, const mbedtls_x509_crt *chain,
                      mbedtls_x509_crt *trusted) {
    if (roots->bundle != nullptr)
        RootsScan(roots->bundle, roots->bundleSize, chain, trusted);
    /* SSL_CERT_DIR holds directories parted by colons, as PATH does. */
    for (const char *at = roots->directories; at != nullptr && *at != '\0';) {
        const char *colon = strchr(at, ':');
        int length = colon != nullptr ? (int)(colon - at) : (int)strlen(at);
        if (length > 0)
            RootsScanDirectory(at, length, chain, trusted);
        at = colon != nullptr ? colon + 1 : at + length;
    }
}
