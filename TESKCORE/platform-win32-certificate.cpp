/*
 * platform-win32-certificate - the check of a TLS server's certificate with
 * crypt32.dll (platform-win32-certificate.h). The CryptoAPI records and
 * constants this file uses are declared here, in its own names, as the
 * Windows API documents them; records that crypt32 hands out are declared
 * only as far as their members are read.
 */
#include "platform-win32-certificate.h"

#define WIN32_LEAN_AND_MEAN
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform-tls-name.h"
#include "platform-win32-library.h"

/* ---- CryptoAPI, as documented ------------------------------------------- */

struct CertificateBlob {
    // Field order and widths follow the system's record, since crypt32 reads and writes this
    // memory directly: a member moved or resized here would shift each one behind it. The data
    // belongs to the record that holds the blob and is not freed on its own.
    DWORD size;
    BYTE *data;
};

struct CertificateBits {
    DWORD size;
    BYTE *data;
    DWORD unusedBits;
};

// objectId is a NUL-terminated dotted string such as "1.2.840.10045.2.1", which is why algorithms
// are compared with strcmp() below.
struct CertificateAlgorithm {
    char *objectId;
    CertificateBlob parameters;
};

// CertificateStrongEnough() reads the algorithm to learn the kind of key, and hands the whole
// record to crypt.keyLength() for the size of an RSA key.
struct CertificateKeyInfo {
    CertificateAlgorithm algorithm;
    CertificateBits key;
};

// CertificateFindExtension() walks these as an array, so the size of this struct must equal the
// system's, or the second and later extensions would be read from the wrong place.
struct CertificateExtension {
    char *objectId;
    BOOL critical;
    CertificateBlob value;
};

/* CERT_INFO. */
struct CertificateInfo {
    // Members that the code never reads, such as the version, the serial number and the validity
    // times, stay here because they fix the offsets of those it does read.
    DWORD version;
    CertificateBlob serialNumber;
    CertificateAlgorithm signature;
    CertificateBlob issuer;
    FILETIME notBefore;
    FILETIME notAfter;
    CertificateBlob subject;
    CertificateKeyInfo publicKey;
    CertificateBits issuerUniqueId;
    CertificateBits subjectUniqueId;
    DWORD extensionCount;
    CertificateExtension *extensions;
};

/* CERT_CONTEXT. */
struct PlatformCertificate {
    DWORD encodingType;
    BYTE *encoded;
    DWORD encodedSize;
    // The info lives inside the certificate's context, so pointers taken from it (names,
    // extensions, key) hold only until PlatformCertificateRelease().
    CertificateInfo *info;
    void *store;
};

// Input to crypt.getChain(): which usages the chain must be valid for. The size member tells
// crypt32 which form of the record it was given, so it must be sizeof this struct.
struct CertificateChainParameters {
    DWORD size;
    DWORD usageType; /* the usages must all be there */
    DWORD usageCount;
    char **usages;
};

// errorStatus is a set of bits, 0 when nothing is wrong; CertificateChainTexts has the words for
// them.
struct CertificateTrust {
    DWORD errorStatus;
    DWORD infoStatus;
};

// Elements are reached through an array of pointers, so this record may end early: members of the
// system's record behind trust do not disturb the walk.
struct CertificateChainElement {
    DWORD size;
    const PlatformCertificate *certificate;
    CertificateTrust trust;
};

/* CERT_SIMPLE_CHAIN: from the server's certificate (element 0) towards the root. */
struct CertificateSimpleChain {
    DWORD size;
    CertificateTrust trust;
    DWORD elementCount;
    CertificateChainElement **elements;
};

// The trust here sums up all the simple chains, so CertificateTrustedChain() looks at this one
// status and not at each element's. crypt32 owns the record, which is given back as a whole with
// crypt.freeChain().
struct CertificateChain {
    DWORD size;
    CertificateTrust trust;
    DWORD chainCount;
    CertificateSimpleChain **chains;
};

// The part of the policy's input that is particular to SSL. serverName may be null here because
// CertificatePolicyIgnoresName is set in checks.
struct CertificateSslPolicyExtra {
    DWORD size;
    DWORD authorisationType;
    DWORD checks;
    WCHAR *serverName;
};

struct CertificatePolicyParameters {
    DWORD size;
    DWORD flags;
    void *extra;
};

// Output of crypt.verifyPolicy(). Its return value says only whether the policy could be applied;
// whether the chain meets it stands in error, 0 for yes.
struct CertificatePolicyStatus {
    DWORD size;
    DWORD error;
    LONG chainIndex;
    LONG elementIndex;
    void *extra;
};

/* CERT_ALT_NAME_ENTRY, with the two members of its union that can name a host. */
struct CertificateAltName {
    // choice tells which member of the union is set, and must be tested before either is read. The
    // union must stay as large as the system's, since the entries lie in an array.
    DWORD choice;
    union {
        WCHAR *dnsName;
        CertificateBlob address;
    };
};

struct CertificateAltNames {
    DWORD count;
    CertificateAltName *entries;
};

// An array and not a pointer to a literal, because the usages member of the chain parameters takes
// a plain char *.
static char CertificateServerAuthUsage[] = "1.3.6.1.5.5.7.3.1";
// crypt32 takes either an object identifier string or a small predefined number in the place of
// the pointer. These two are such numbers and must never be read as text.
static const char *const CertificateSslPolicy = reinterpret_cast<const char *>(4);
static const char *const CertificateAltNameStructure = reinterpret_cast<const char *>(12);
static const char CertificateAltNameExtension[] = "2.5.29.17";
const DWORD CertificateAuthorisationServer = 2;
/* SECURITY_FLAG_IGNORE_CERT_CN_INVALID: the names are judged by platform-tls-name.h instead. */
const DWORD CertificatePolicyIgnoresName = 0x00001000;
const DWORD CertificateX509Encoding = 1;
const DWORD CertificateX500NameForm = 3;
// With this flag crypt32 allocates the decoded record itself and stores its address through the
// output argument; the caller frees it with LocalFree().
const DWORD CertificateDecodeAllocates = 0x8000;
const DWORD CertificateAltNameDns = 3;
const DWORD CertificateAltNameAddress = 8;

// The first two are bits of a chain's errorStatus, the next two whole codes of the policy's error.
// The two kinds must not be mixed: bits are tested with &, codes with ==.
const DWORD CertificateNotTimeValid = 0x00000001;
const DWORD CertificateNotValidForUsage = 0x00000010;
const DWORD CertificatePolicyExpired = 0x800B0101;
const DWORD CertificatePolicyWrongUsage = 0x800B0110;

// WINAPI is part of each type: on 32-bit Windows it sets who clears the stack, and a pointer type
// without it would corrupt the stack at the call.
typedef BOOL(WINAPI *CertificateGetChain)(void *, const PlatformCertificate *, FILETIME *, void *,
                                          CertificateChainParameters *, DWORD, void *,
                                          const CertificateChain **);
typedef BOOL(WINAPI *CertificateVerifyPolicy)(const char *, const CertificateChain *,
                                              CertificatePolicyParameters *,
                                              CertificatePolicyStatus *);
typedef void(WINAPI *CertificateFreeChain)(const CertificateChain *);
typedef BOOL(WINAPI *CertificateFree)(const PlatformCertificate *);
typedef DWORD(WINAPI *CertificateNameToText)(DWORD, CertificateBlob *, DWORD, char *, DWORD);
typedef BOOL(WINAPI *CertificateDecode)(DWORD, const char *, const BYTE *, DWORD, DWORD, void *,
                                        void *, DWORD *);
typedef DWORD(WINAPI *CertificateKeyLength)(DWORD, const CertificateKeyInfo *);

struct CertificateCalls {
    CertificateGetChain getChain;
    CertificateVerifyPolicy verifyPolicy;
    CertificateFreeChain freeChain;
    CertificateFree freeCertificate;
    CertificateNameToText nameToText;
    CertificateDecode decode;
    CertificateKeyLength keyLength;
};

// All calls to crypt32 but LocalFree() and GetLastError(), which are not its own, go through this
// table. Its pointers are null at start, so PlatformCertificateLoad() must have succeeded before
// any other function of the platform layer's certificate check runs.
static CertificateCalls crypt;

// Each exported name is paired with the offset of its pointer in CertificateCalls. An offset
// carries no type, so the compiler does not notice a name paired with the wrong member; a new call
// needs its typedef, its member and its row here.
static const PlatformLibraryFunction Crypt32Functions[] = {
    {"CertGetCertificateChain", offsetof(CertificateCalls, getChain)},
    {"CertVerifyCertificateChainPolicy", offsetof(CertificateCalls, verifyPolicy)},
    {"CertFreeCertificateChain", offsetof(CertificateCalls, freeChain)},
    {"CertFreeCertificateContext", offsetof(CertificateCalls, freeCertificate)},
    {"CertNameToStrA", offsetof(CertificateCalls, nameToText)},
    {"CryptDecodeObjectEx", offsetof(CertificateCalls, decode)},
    {"CertGetPublicKeyLength", offsetof(CertificateCalls, keyLength)},
};
const int Crypt32FunctionCount = sizeof Crypt32Functions / sizeof Crypt32Functions[0];
static PlatformLibrary crypt32 = {"crypt32.dll", Crypt32Functions, Crypt32FunctionCount, &crypt};

int PlatformCertificateLoad(void) {
    return PlatformLibraryLoad(&crypt32);
}

/* ---- Readable reasons --------------------------------------------------- */

struct CertificateText {
    DWORD code;
    const char *text;
};

/* The chain's error bits (CERT_TRUST_*), in the words a site owner can act on. */
static const CertificateText CertificateChainTexts[] = {
    {0x00000001, "a certificate is not valid now"},
    {0x00000002, "a validity period lies outside its issuer's"},
    {0x00000004, "a certificate is revoked"},
    {0x00000008, "a signature does not verify"},
    {0x00000010, "not valid for server authentication"},
    {0x00000020, "the root is not trusted"},
    {0x00000040, "the revocation status is unknown"},
    {0x00000080, "the chain is cyclic"},
    {0x00000100, "an extension is invalid"},
    {0x00000200, "invalid policy constraints"},
    {0x00000400, "invalid basic constraints"},
    {0x00000800, "invalid name constraints"},
    {0x00001000, "a name constraint that is not supported"},
    {0x00002000, "a name constraint that is not defined"},
    {0x00004000, "a name that a name constraint does not permit"},
    {0x00008000, "a name that a name constraint excludes"},
    {0x00010000, "the chain reaches no root: a CA certificate is missing"},
    {0x01000000, "the revocation server is offline"},
    {0x02000000, "no issuance chain policy"},
    {0x04000000, "a certificate is explicitly distrusted"},
    {0x08000000, "a critical extension that is not supported"},
    {0x10000000, "a weak signature"},
};

/* What the SSL policy answers (CERT_E_*, TRUST_E_*, CRYPT_E_*). */
static const CertificateText CertificatePolicyTexts[] = {
    {0x800B0101, "a certificate has expired or is not valid yet"},
    {0x800B0103, "a certificate is used in a role it is not meant for"},
    {0x800B0109, "the root is not trusted"},
    {0x800B010A, "the chain reaches no trusted root"},
    {0x800B010C, "a certificate is revoked"},
    {0x800B0110, "not meant for server authentication"},
    {0x80096004, "a signature does not verify"},
    {0x80096019, "basic constraints not met"},
    {0x80092010, "a certificate is revoked"},
    {0x80092013, "the revocation server is offline"},
};
const int CertificateChainTextCount =
    sizeof CertificateChainTexts / sizeof CertificateChainTexts[0];
const int CertificatePolicyTextCount =
    sizeof CertificatePolicyTexts / sizeof CertificatePolicyTexts[0];

/* Appends text to the NUL-terminated text in buffer (size bytes), cut to fit. */
static void CertificateAppend(char *buffer, int size, const char *text) {
    // The size passed on is what is left, terminator included. With size 256 and 250 bytes used, 6
    // remain, so 5 more characters fit; a full buffer is left as it is.
    int used = (int)strlen(buffer);

    if (used < size - 1)
        snprintf(buffer + used, (size_t)(size - used), "%s", text);
}

/* "what 0x... (text; text)": each known bit of a bit set, or the one text of a code. */
static void CertificateAppendCode(char *buffer, int size, const char *what, DWORD code,
                                  const CertificateText *texts, int count, int bits) {
    // The longest prefix passed in, such as "chain status ", has 13 characters; with "0x", eight
    // hex digits and the terminator that makes 24 bytes. A longer prefix needs this checked again.
    char number[32];
    int known = 0;

    snprintf(number, sizeof number, "%s0x%08lX", what, (unsigned long)code);
    CertificateAppend(buffer, size, number);
    for (int i = 0; i < count; i++) {
        // As bits, 0x00000021 matches the rows 0x00000001 and 0x00000020 and gives "(a certificate
        // is not valid now; the root is not trusted)", in table order. As a code, only an equal
        // row matches, since codes such as 0x800B0109 and 0x800B0101 share bits.
        if (bits ? (code & texts[i].code) == 0 : code != texts[i].code)
            continue;
        // known is still 0 at the first match, which opens the bracket; later matches get a
        // semicolon. A value without a match stays a bare number, with no bracket to close.
        CertificateAppend(buffer, size, known++ ? "; " : " (");
        CertificateAppend(buffer, size, texts[i].text);
    }
    if (known)
        CertificateAppend(buffer, size, ")");
}

static int CertificateFail(PlatformTlsFailure *failure, PlatformTlsFailure cause, char *reason,
                           int reasonSize, const char *text) {
    *failure = cause;
    // text must not lie in reason itself, since snprintf() may not copy between overlapping
    // buffers. The result 0 lets a caller fail in one return statement.
    snprintf(reason, (size_t)reasonSize, "%s", text);
    return 0;
}

/* ---- The chain and the SSL policy --------------------------------------- */

/* The chain's errors first, the worst first; then what the SSL policy says. */
static PlatformTlsFailure CertificateVerdictCause(DWORD chainError, DWORD policyError) {
    // Any bit beyond time and usage outweighs those two: 0x00000021 has 0x20 left after the mask
    // and is Untrusted, while 0x00000011 has nothing left and goes on to Expired.
    if (chainError & ~(CertificateNotTimeValid | CertificateNotValidForUsage))
        return PlatformTlsFailureUntrusted;
    if (chainError & CertificateNotTimeValid)
        return PlatformTlsFailureExpired;
    if (chainError & CertificateNotValidForUsage)
        return PlatformTlsFailureUsage;
    if (policyError == CertificatePolicyExpired)
        return PlatformTlsFailureExpired;
    if (policyError == CertificatePolicyWrongUsage)
        return PlatformTlsFailureUsage;
    // Reached when the chain has no error bits and the policy gave another code, for example
    // 0x800B0109. An unknown code thus ends as Untrusted too.
    return PlatformTlsFailureUntrusted;
}

/* The chain to a trusted root, for server authentication and valid now; 0 with the reason. */
static const CertificateChain *CertificateTrustedChain(const PlatformCertificate *certificate,
                                                       PlatformTlsFailure *failure, char *reason,
                                                       int reasonSize) {
    // One usage with type 0, which asks for every listed usage. These records point at each other
    // and at locals, so they must outlive both calls below.
    char *usages[] = {CertificateServerAuthUsage};
    CertificateChainParameters parameters = {sizeof parameters, 0, 1, usages};
    CertificateSslPolicyExtra extra = {sizeof extra, CertificateAuthorisationServer,
                                       CertificatePolicyIgnoresName, nullptr};
    CertificatePolicyParameters policy = {sizeof policy, 0, &extra};
    CertificatePolicyStatus verdict = {sizeof verdict, 0, 0, 0, nullptr};
    const CertificateChain *chain = nullptr;
    // Built here and not in reason, because CertificateAppend() needs a terminated text to start
    // from and reason may still hold anything. CertificateFail() then copies it, cut to
    // reasonSize.
    char text[PlatformTlsTextSize] = "";

    // The null engine is the default one and the null time means now. The certificate's own store
    // is searched for CA certificates besides the system's stores, so that intermediates kept
    // there can complete the chain.
    if (!crypt.getChain(nullptr, certificate, nullptr, certificate->store, &parameters, 0, nullptr,
                        &chain)) {
        // GetLastError() is read straight after the failed call, before another system call can
        // replace the code. There is no chain to free on this path.
        snprintf(text, sizeof text, "no chain could be built (error 0x%08lX)",
                 (unsigned long)GetLastError());
        CertificateFail(failure, PlatformTlsFailureUntrusted, reason, reasonSize, text);
        return nullptr;
    }
    if (!crypt.verifyPolicy(CertificateSslPolicy, chain, &policy, &verdict))
        verdict.error = (DWORD)GetLastError();
    // Both answers must be 0. On success the chain passes to the caller, who has to free it; on a
    // refusal it is freed below, after its status has gone into the text.
    if (chain->trust.errorStatus == 0 && verdict.error == 0)
        return chain;
    if (chain->trust.errorStatus != 0)
        CertificateAppendCode(text, sizeof text, "chain status ", chain->trust.errorStatus,
                              CertificateChainTexts, CertificateChainTextCount, 1);
    // The separator depends on whether the chain status was written, so the two parts read as one
    // sentence when both failed and the policy stands alone otherwise.
    if (verdict.error != 0)
        CertificateAppendCode(text, sizeof text, text[0] ? ", SSL policy " : "SSL policy ",
                              verdict.error, CertificatePolicyTexts, CertificatePolicyTextCount, 0);
    CertificateFail(failure, CertificateVerdictCause(chain->trust.errorStatus, verdict.error),
                    reason, reasonSize, text);
    crypt.freeChain(chain);
    return nullptr;
}

/* ---- Signatures and keys, as strong as Mbed TLS's default profile takes ---- */

struct CertificateSignature {
    // Matched against the certificate's signature algorithm. A row with taken 0 refuses just as a
    // missing row does; it only adds a readable name to the reason.
    const char *objectId;
    const char *name;
    int taken;
};

/* SHA-2 with RSA or ECDSA is taken; the weak ones are named for the reason. */
static const CertificateSignature CertificateSignatures[] = {
    {"1.2.840.113549.1.1.11", "SHA-256 with RSA", 1},
    {"1.2.840.113549.1.1.12", "SHA-384 with RSA", 1},
    {"1.2.840.113549.1.1.13", "SHA-512 with RSA", 1},
    {"1.2.840.113549.1.1.14", "SHA-224 with RSA", 1},
    {"1.2.840.10045.4.3.1", "ECDSA with SHA-224", 1},
    {"1.2.840.10045.4.3.2", "ECDSA with SHA-256", 1},
    {"1.2.840.10045.4.3.3", "ECDSA with SHA-384", 1},
    {"1.2.840.10045.4.3.4", "ECDSA with SHA-512", 1},
    {"1.2.840.113549.1.1.5", "SHA-1 with RSA", 0},
    {"1.2.840.10045.4.1", "ECDSA with SHA-1", 0},
    {"1.2.840.113549.1.1.4", "MD5 with RSA", 0},
};

static const char CertificateRsaKey[] = "1.2.840.113549.1.1.1";
static const char CertificateEcKey[] = "1.2.840.10045.2.1";
/* The least RSA key that Mbed TLS's default profile takes: public CAs have issued none smaller
 * since 2014. */
const DWORD CertificateRsaLeastBits = 2048;

static const CertificateSignature *CertificateSignatureOf(const CertificateInfo *info) {
    // Null means that the table has no such algorithm, which CertificateStrongEnough() treats as a
    // refusal for every certificate but the root.
    for (const CertificateSignature &signature : CertificateSignatures)
        if (strcmp(signature.objectId, info->signature.objectId) == 0)
            return &signature;
    return nullptr;
}

/* A root's own signature is never relied on: it is trusted as it stands in the store. */
static int CertificateStrongEnough(const PlatformCertificate *certificate, const char *which,
                                   int root, char *reason, int reasonSize) {
    const CertificateInfo *info = certificate->info;
    const CertificateSignature *signature = CertificateSignatureOf(info);
    const char *key = info->publicKey.algorithm.objectId;
    DWORD bits;

    // The root skips only this test; its key is still checked below.
    if (!root && (signature == nullptr || !signature->taken)) {
        // With a known algorithm this reads "it is signed with SHA-1 with RSA
        // (1.2.840.113549.1.1.5), and only ..."; with an unknown one the identifier stands alone,
        // without brackets.
        snprintf(reason, (size_t)reasonSize,
                 "%s is signed with %s%s%s%s, and only SHA-2 with RSA or ECDSA is taken", which,
                 signature ? signature->name : "", signature ? " (" : "", info->signature.objectId,
                 signature ? ")" : "");
        return 0;
    }
    // EC keys must leave before the bit count: a 256-bit EC key is of a usual size, yet it would
    // fail the limit meant for RSA.
    if (strcmp(key, CertificateEcKey) == 0)
        return 1;
    if (strcmp(key, CertificateRsaKey) != 0) {
        snprintf(reason, (size_t)reasonSize,
                 "%s has a key of the kind %s, and only RSA and EC keys are taken", which, key);
        return 0;
    }
    // crypt32 answers 0 when it cannot tell the length, which is below the limit and so refuses
    // the key.
    bits = crypt.keyLength(CertificateX509Encoding, &info->publicKey);
    if (bits >= CertificateRsaLeastBits)
        return 1;
    snprintf(reason, (size_t)reasonSize, "%s has an RSA key of %lu bits, fewer than %lu", which,
             (unsigned long)bits, (unsigned long)CertificateRsaLeastBits);
    return 0;
}

static int CertificateChainStrong(const CertificateChain *chain, PlatformTlsFailure *failure,
                                  char *reason, int reasonSize) {
    for (DWORD c = 0; c < chain->chainCount; c++) {
        const CertificateSimpleChain *simple = chain->chains[c];
        for (DWORD e = 0; e < simple->elementCount; e++) {
            // Element 0 of the first simple chain is the server's certificate, and the last
            // element of the last one is the root. A chain of a single element is both, so its
            // signature is not judged but its key is.
            int server = c == 0 && e == 0;
            int root = c == chain->chainCount - 1 && e == simple->elementCount - 1;
            // The first certificate that fails ends the walk, so the reason speaks of that one
            // alone.
            if (!CertificateStrongEnough(simple->elements[e]->certificate,
                                         server ? "it" : "a CA certificate of its chain", root,
                                         reason, reasonSize)) {
                *failure = PlatformTlsFailureUntrusted;
                return 0;
            }
        }
    }
    return 1;
}

/* ---- The names ---------------------------------------------------------- */

/* Room for a dNSName: no host name is longer than 253 characters. */
const int CertificateNameSize = 256;

static int CertificateAltNameNames(const CertificateAltName *entry, const char *host) {
    unsigned char name[CertificateNameSize];
    int length = 0;

    // The bytes go on as they are. PlatformTlsNameMatches() takes only four of them, so a 16-byte
    // IPv6 entry matches no host.
    if (entry->choice == CertificateAltNameAddress)
        return PlatformTlsNameMatches(host, PlatformTlsNameAddress, entry->address.data,
                                      (int)entry->address.size);
    if (entry->choice != CertificateAltNameDns || entry->dnsName == nullptr)
        return 0;
    for (; entry->dnsName[length] != 0; length++) {
        // Tested before the write, so the last index used is 255. A name of more than 256
        // characters is refused and not cut, since its beginning alone might equal the host.
        if (length == CertificateNameSize)
            return 0;
        /* A character beyond ASCII becomes a NUL, which no host holds: it matches nothing. */
        name[length] = entry->dnsName[length] < 0x80 ? (unsigned char)entry->dnsName[length] : 0;
    }
    // name has no terminator; the length says where it ends. An empty entry arrives with length 0
    // and matches nothing.
    return PlatformTlsNameMatches(host, PlatformTlsNameDns, name, length);
}

static const CertificateExtension *CertificateFindExtension(const CertificateInfo *info,
                                                            const char *objectId) {
    // Returns the first extension with this identifier, or null; the pointer leads into the
    // certificate and is not to be freed.
    for (DWORD i = 0; i < info->extensionCount; i++)
        if (strcmp(info->extensions[i].objectId, objectId) == 0)
            return &info->extensions[i];
    return nullptr;
}

/* The server's certificate names host in its subjectAltName; 0 with the reason. */
static int CertificateNamesHost(const PlatformCertificate *certificate, const char *host,
                                PlatformTlsFailure *failure, char *reason, int reasonSize) {
    const CertificateExtension *extension =
        CertificateFindExtension(certificate->info, CertificateAltNameExtension);
    CertificateAltNames *names = nullptr;
    DWORD size = 0;
    int named = 0;

    // Without the extension nothing is decoded, names stays null, and the code falls through to
    // the refusal below, which then says that there is no subjectAltName.
    if (extension != nullptr &&
        !crypt.decode(CertificateX509Encoding, CertificateAltNameStructure, extension->value.data,
                      extension->value.size, CertificateDecodeAllocates, nullptr, &names, &size))
        return CertificateFail(failure, PlatformTlsFailureWrongName, reason, reasonSize,
                               "its subjectAltName cannot be read");
    // Stops at the first entry that names the host; entries of other kinds count as no match and
    // do not fail the check.
    for (DWORD i = 0; names != nullptr && i < names->count && !named; i++)
        named = CertificateAltNameNames(&names->entries[i], host);
    // The entries and their strings lie in the same allocated block, so one call frees them all,
    // and nothing may point into it afterwards.
    if (names != nullptr)
        LocalFree(names);
    if (named)
        return 1;
    *failure = PlatformTlsFailureWrongName;
    PlatformTlsNameRefusal(host, extension != nullptr, reason, reasonSize);
    return 0;
}

/* ---- The whole check ---------------------------------------------------- */

int PlatformCertificateCheck(const PlatformCertificate *certificate, const char *host,
                             PlatformTlsFailure *failure, char *reason, int reasonSize) {
    // Trust is settled first, so a certificate that is both untrusted and wrongly named is
    // reported for its chain.
    const CertificateChain *chain =
        CertificateTrustedChain(certificate, failure, reason, reasonSize);
    int passed;

    if (chain == nullptr)
        return 0;
    // The && keeps the reason of the first failure, since the second check does not run after it.
    // The names come first: a wrong host is reported before a weak key or signature.
    passed = CertificateNamesHost(certificate, host, failure, reason, reasonSize) &&
             CertificateChainStrong(chain, failure, reason, reasonSize);
    // Reached whether the checks passed or not, so the chain is freed exactly once; the
    // certificate itself stays with the caller.
    crypt.freeChain(chain);
    return passed;
}

static void CertificateName(CertificateBlob *name, char *text) {
    // text must have PlatformTlsTextSize bytes, as the fields of PlatformTlsInfo do. When the call
    // yields nothing the text is made empty, so that the caller can always print it.
    if (crypt.nameToText(CertificateX509Encoding, name, CertificateX500NameForm, text,
                         PlatformTlsTextSize) == 0)
        text[0] = '\0';
}

void PlatformCertificateNames(const PlatformCertificate *certificate, char *subject, char *issuer) {
    // Both buffers need PlatformTlsTextSize bytes, since no size is passed to say otherwise.
    CertificateName(&certificate->info->subject, subject);
    CertificateName(&certificate->info->issuer, issuer);
}

void PlatformCertificateRelease(const PlatformCertificate *certificate) {
    // Gives up the caller's hold on the certificate. It goes through the loaded table, and names
    // or checks that read the certificate must come before it.
    crypt.freeCertificate(certificate);
}
