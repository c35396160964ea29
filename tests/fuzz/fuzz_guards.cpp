// fuzz_guards - the readers of the guards against robots: VisitorKeyOf()
// against inet_pton(), the C library's reading of both address forms;
// RateStateApply() over any bytes against a model of the records that still
// count, before and after; OriginsAllow() on any Origin and Referer against a
// model of the list's items and a Referer's origin.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "harness.h"
#include "origins.h"
#include "rate-state.h"
#include "visitor-key.h"

enum Target { TargetKey, TargetState, TargetOrigins, TargetCount };

static void CheckKey(const std::string &text) {
    unsigned char key[VisitorKeySize];
    int read = VisitorKeyOf(text.c_str(), key);
    std::string core = text;
    // "[::1]:80" is read as "::1", the port being dropped with the bracket. Without a closing
    // bracket only the opening one goes.
    if (!core.empty() && core[0] == '[')
        core = core.substr(1, core.find(']') == std::string::npos ? std::string::npos
                                                                  : core.find(']') - 1);
    // A zone is no part of the key: "fe80::1%eth0" is "fe80::1".
    core = core.substr(0, core.find('%'));
    unsigned char ipv4[4], ipv6[16];
    unsigned char expected[VisitorKeySize] = {};
    int model = 1;
    if (inet_pton(AF_INET, core.c_str(), ipv4) == 1) {
        memcpy(expected + 4, ipv4, 4);
    } else if (inet_pton(AF_INET6, core.c_str(), ipv6) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(ipv6, mapped, 12) == 0)
            memcpy(expected + 4, ipv6 + 12, 4);
        else
            memcpy(expected, ipv6, VisitorKeySize);
    } else {
        model = 0;
    }
    HarnessCheck(read == model, "VisitorKeyOf('%s') = %d", text.c_str(), read);
    // Compared for unreadable text as well, where the key must be all zeros.
    HarnessCheck(memcmp(key, expected, VisitorKeySize) == 0, "the key of '%s'", text.c_str());
}

// One record of the state: 8 bytes of key, then the entry and the end as 4 bytes each, 16 in all
// behind a head of 8.
struct Record {
    std::string key;
    unsigned entry, end;
};

// Lowest byte first: 1 2 0 0 is 513. The top byte is made unsigned before the shift, which could
// overflow an int.
static unsigned Number(const unsigned char *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (unsigned)bytes[3] << 24;
}

/* The records of well-formed bytes, or of none when they are not. */
static std::vector<Record> Records(const unsigned char *bytes, int length, int *whole) {
    std::vector<Record> records;
    int headed = length >= 8 && memcmp(bytes, RateStateMagic, 8) == 0;
    *whole = length == 0 || (headed && (length - 8) % 16 == 0);
    // A cut last record is left out, but the complete ones before it are still returned: 30 bytes
    // with a good head give one record, and whole is 0 for the 6 bytes left over.
    for (int at = 8; headed && at + 16 <= length; at += 16)
        records.push_back({std::string((const char *)bytes + at, 8), Number(bytes + at + 8),
                           Number(bytes + at + 12)});
    return records;
}

// The first 12 bytes make the request, 8 for the key and 4 for its numbers; the rest is the state
// as it would be read from the file.
static void CheckState(const uint8_t *data, size_t size) {
    if (size < 12)
        return;
    unsigned char key[VisitorKeySize];
    memcpy(key, data, VisitorKeySize);
    key[0] &= 1; /* few keys, so that the bytes hold the visitor now and then */
    for (int at = 1; at < VisitorKeySize; at++)
        key[at] = 0;
    // The small ranges let fuzzed records match the request and let the limit be reached.
    RateRequest request = {key, data[8] % 3 + 1, data[9] % 4 + 1, (unsigned)data[10] % 8 + 1,
                           (unsigned)data[11] % 16};
    int length = (int)size - 12;
    std::vector<unsigned char> state(data + 12, data + size);
    // Room for a head and one record more, which an empty state needs. The length passed on stays
    // the old one.
    state.resize((size_t)length + RateStateHeaderSize + RateRecordSize);
    int whole;
    std::vector<Record> before = Records(state.data(), length, &whole);
    int visitor = 0;
    std::vector<Record> counting;
    // A record whose end equals the present time no longer counts. Only those of the same key and
    // the same entry count against the visitor.
    for (const Record &record : before)
        if (record.end > request.now) {
            counting.push_back(record);
            visitor += record.key == std::string((const char *)key, 8) &&
                       record.entry == (unsigned)request.entry;
        }
    RateOutcome outcome;
    RateStateApply(state.data(), length, &request, &outcome);
    // With a count of 2, the visitor's third request is refused while two records still count.
    HarnessCheck(outcome.allowed == (visitor < request.count), "allowed %d with %d of %d",
                 outcome.allowed, visitor, request.count);
    // Holds for any bytes, even when a record's end lies far beyond the window.
    HarnessCheck(outcome.allowed || (outcome.retry >= 1 && outcome.retry <= (int)request.window),
                 "retry %d", outcome.retry);
    HarnessCheck(outcome.length <= (int)state.size(), "length %d", outcome.length);
    if (!outcome.allowed) {
        HarnessCheck(outcome.length == length && !outcome.rewrite, "a refusal wrote");
        return;
    }
    int after;
    std::vector<Record> records = Records(state.data(), outcome.length, &after);
    HarnessCheck(after, "the state written is no whole file");
    // Appending is right only behind whole records or in an empty state; after anything else the
    // state must be rewritten.
    if (!outcome.rewrite) {
        HarnessCheck(outcome.appendFrom == length && whole, "appended to bytes of another kind");
        HarnessCheck(records.size() == before.size() + 1, "appended more than one record");
    } else {
        /* Pruned: what still counted, in its order, and the new one. */
        HarnessCheck(records.size() == counting.size() + 1, "pruned %zu of %zu", records.size(),
                     counting.size());
        for (size_t at = 0; at < counting.size(); at++)
            HarnessCheck(records[at].key == counting[at].key && records[at].end == counting[at].end,
                         "record %zu moved", at);
    }
    // The new record comes last in both cases. At time 5 with a window of 8 its end is 13, so it
    // counts up to time 12.
    const Record &added = records.back();
    HarnessCheck(added.key == std::string((const char *)key, 8) &&
                     added.entry == (unsigned)request.entry &&
                     added.end == request.now + request.window,
                 "the new record");
}

static std::string Lower(std::string text) {
    // tolower() is defined only for unsigned char values and EOF, hence the cast.
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

/* The list's items, between blanks, tabs and commas, against the origin, ASCII case ignored. */
static int ListedModel(const std::string &list, const std::string &origin) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(" \t,", at);
        if (end == std::string::npos)
            end = list.size();
        // Items are compared whole, never as a prefix. Two separators in a row give an empty item,
        // which is passed over, so an empty origin is not found.
        if (end > at && Lower(list.substr(at, end - at)) == Lower(origin))
            return 1;
        at = end + 1;
    }
    return 0;
}

static void CheckOrigins(const std::string &text) {
    /* list NUL origin NUL referer */
    std::string list = text.substr(0, text.find('\0'));
    // A part that is missing, because the text has too few NULs, is taken as empty.
    std::string rest = text.size() > list.size() ? text.substr(list.size() + 1) : "";
    std::string origin = rest.substr(0, rest.find('\0'));
    std::string referer = rest.size() > origin.size() ? rest.substr(origin.size() + 1) : "";
    referer = referer.substr(0, referer.find('\0'));
    // A line end would split the list into further configuration lines, and a longer list does not
    // fit an entry's text.
    if (list.size() >= (size_t)ConfigTextSize || list.find_first_of("\r\n") != std::string::npos)
        return;
    ConfigSet *set;
    ConfigSetCreate(&set);
    std::string config = "ORIGINS: " + list + "\n";
    ConfigSetLoadText(set, config.c_str(), (int)config.size(), nullptr);
    // The model judges the list as the loader kept it, not as it was written, so what the loader
    // trims or drops does not count as a difference.
    std::string loaded = ConfigOptionalText(&set->entries[0], ConfigOrigins);
    setenv("HTTP_ORIGIN", origin.c_str(), 1);
    setenv("HTTP_REFERER", referer.c_str(), 1);
    std::string asked = origin;
    if (asked.empty()) {
        size_t scheme = referer.find("://");
        asked = scheme == std::string::npos || scheme == 0
                    ? std::string()
                    : referer.substr(0, referer.find_first_of("/?#", scheme + 3));
        // An origin too long for a text of ConfigTextSize counts as none.
        if (asked.size() >= (size_t)ConfigTextSize)
            asked.clear();
    }
    int allowed = OriginsAllow(&set->entries[0]);
    // An empty list allows every request; with a list, a request that names no origin is refused.
    int model = loaded.empty() || (!asked.empty() && ListedModel(loaded, asked));
    HarnessCheck(allowed == model, "OriginsAllow = %d for '%s' of '%s'", allowed, asked.c_str(),
                 loaded.c_str());
    ConfigSetDestroy(&set);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size < 1)
        return 0;
    // The first byte picks the reader. The key's text is cut at a NUL as it is passed as a C
    // string, while CheckOrigins() needs the NULs to separate its three parts.
    int target = data[0] % TargetCount;
    std::string text((const char *)data + 1, size - 1);
    if (target == TargetKey)
        CheckKey(text.substr(0, text.find('\0')));
    else if (target == TargetState)
        CheckState(data + 1, size - 1);
    else
        CheckOrigins(text);
    return 0;
}
