// rate-limit - the visitor's key and the state's judgement, each a table: the
// addresses that share a count and those that do not, and submissions at given
// seconds against a window that slides, ends and is pruned from the bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "config-keys.h"
#include "rate-state.h"
#include "visitor-key.h"

namespace {

std::string KeyOf(const char *address, int *read = nullptr) {
    unsigned char key[VisitorKeySize];
    int result = VisitorKeyOf(address, key);
    if (read)
        *read = result;
    return std::string((const char *)key, VisitorKeySize);
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes)
        text += (char)byte;
    return text;
}

TEST(VisitorKey, IPv4WholeAndIPv6ByItsFirst64Bits) {
    const struct {
        const char *address;
        std::string key;
    } cases[] = {
        {"192.0.2.7", Bytes({0, 0, 0, 0, 192, 0, 2, 7})},
        {"0.0.0.1", Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
        {"255.255.255.255", Bytes({0, 0, 0, 0, 255, 255, 255, 255})},
        {"2001:db8:1:2:3:4:5:6", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2})},
        {"2001:DB8:1:2::ffff", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2})},
        {"2001:db8::1", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0})},
        {"2001:db8:0:0:1::", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0})},
        {"fe80::1%eth0", Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0})},
        {"[2001:db8:a:b::1]", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0x0a, 0, 0x0b})},
        {"1:2:3:4:5:6:7:8", Bytes({0, 1, 0, 2, 0, 3, 0, 4})},
        {"::1", Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        // A dual-stack socket's form of an IPv4 visitor counts as that visitor.
        {"::ffff:192.0.2.7", Bytes({0, 0, 0, 0, 192, 0, 2, 7})},
        {"::FFFF:c000:0207", Bytes({0, 0, 0, 0, 192, 0, 2, 7})},
        {"64:ff9b::192.0.2.7", Bytes({0, 0x64, 0xff, 0x9b, 0, 0, 0, 0})},
    };
    for (const auto &c : cases) {
        int read = 0;
        EXPECT_EQ(KeyOf(c.address, &read), c.key) << c.address;
        EXPECT_EQ(read, 1) << c.address;
    }
}

TEST(VisitorKey, ATextThatIsNoAddressSharesTheKeyOfZeros) {
    const std::string zeros(VisitorKeySize, '\0');
    for (const char *address : {"",
                                "192.0.2",
                                "192.0.2.256",
                                "192.0.2.7.1",
                                "192.0.2.0007",
                                "1.2.3.-4",
                                "192.0.2.7 ",
                                " 192.0.2.7",
                                "::ffff:1.2.3",
                                "1:2:3:4:5:6:7:8:9",
                                "1::2::3",
                                "12345::1",
                                "1:",
                                ":1",
                                "1:::2",
                                "g::1",
                                "1:2:3:4:5:6:7",
                                "::1.2.3.4.5",
                                "1:2:3:4:5:6:7:1.2.3.4",
                                "unknown"}) {
        int read = 1;
        EXPECT_EQ(KeyOf(address, &read), zeros) << address;
        EXPECT_EQ(read, 0) << address;
    }
    int read = 1;
    EXPECT_EQ(KeyOf(nullptr, &read), zeros);
    EXPECT_EQ(read, 0);
}

TEST(ConfigRateLimitValue, NumberSlashMinutesInDigits) {
    const struct {
        const char *text;
        int valid, count, minutes;
    } cases[] = {
        {"5/10", 1, 5, 10},
        {"1/1", 1, 1, 1},
        {"1000/10080", 1, 1000, 10080},
        {"1001/10", 0, 0, 0},
        {"5/10081", 0, 0, 0},
        {"0/10", 0, 0, 0},
        {"5/0", 0, 0, 0},
        {"5", 0, 0, 0},
        {"/10", 0, 0, 0},
        {"5/", 0, 0, 0},
        {"5 / 10", 0, 0, 0},
        {"5/10m", 0, 0, 0},
        {"-5/10", 0, 0, 0},
        {"5/10/2", 0, 0, 0},
        {"", 0, 0, 0},
        {"99999999999/1", 0, 0, 0},
    };
    for (const auto &c : cases) {
        int count = -1;
        int minutes = -1;
        EXPECT_EQ(ConfigRateLimitValue(c.text, &count, &minutes), c.valid) << c.text;
        EXPECT_EQ(ConfigKeyAccepts(ConfigRateLimit, c.text), c.valid || !c.text[0]) << c.text;
        if (c.valid) {
            EXPECT_EQ(count, c.count) << c.text;
            EXPECT_EQ(minutes, c.minutes) << c.text;
        }
    }
}

// The state file as the program would keep it, one request after the other.
class State {
  public:
    struct Result {
        int allowed;
        int retry;
    };

    Result Submit(const char *address, int entry, int count, unsigned window, unsigned now) {
        unsigned char key[VisitorKeySize];
        VisitorKeyOf(address, key);
        RateRequest request = {key, entry, count, window, now};
        std::vector<unsigned char> room(bytes_.begin(), bytes_.end());
        room.resize(bytes_.size() + RateStateHeaderSize + RateRecordSize);
        RateOutcome outcome = {};
        RateStateApply(room.data(), (int)bytes_.size(), &request, &outcome);
        EXPECT_GE(outcome.appendFrom, 0);
        EXPECT_LE(outcome.appendFrom, outcome.length);
        if (outcome.rewrite) {
            bytes_.assign(room.begin(), room.begin() + outcome.length);
        } else {
            EXPECT_EQ(outcome.appendFrom, (int)bytes_.size());
            bytes_.insert(bytes_.end(), room.begin() + outcome.appendFrom,
                          room.begin() + outcome.length);
        }
        // A refusal writes nothing.
        EXPECT_TRUE(outcome.allowed || outcome.length == outcome.appendFrom);
        return {outcome.allowed, outcome.retry};
    }
    int Records() const {
        return bytes_.empty() ? 0 : ((int)bytes_.size() - RateStateHeaderSize) / RateRecordSize;
    }
    std::vector<unsigned char> bytes_;
};

// Seconds from the start; a window of 600 s (RATELIMIT: 2/10).
TEST(RateState, ATableOfAddressesAndTimes) {
    const unsigned start = 1700000000;
    const struct {
        const char *address;
        int entry;
        unsigned at;
        int allowed;
        int retry;
    } steps[] = {
        {"192.0.2.7", 1, 0, 1, 0},
        {"192.0.2.7", 1, 10, 1, 0},
        {"192.0.2.7", 1, 20, 0, 580}, // the first one ends at 600
        {"192.0.2.8", 1, 30, 1, 0},   // another address has a count of its own
        {"192.0.2.7", 2, 40, 1, 0},   // and so has another entry
        {"2001:db8:1:2::1", 1, 50, 1, 0},
        {"2001:db8:1:2:ffff::9", 1, 60, 1, 0}, // the same /64
        {"2001:db8:1:2::77", 1, 70, 0, 580},
        {"2001:db8:1:3::1", 1, 80, 1, 0},    // the next /64 is another visitor
        {"::ffff:192.0.2.7", 1, 90, 0, 510}, // the IPv4 visitor in IPv6 form
        {"192.0.2.7", 1, 599, 0, 1},
        {"192.0.2.7", 1, 600, 1, 0}, // the first one no longer counts
        {"192.0.2.7", 1, 601, 0, 9}, // the second ends at 610
        {"192.0.2.7", 1, 610, 1, 0},
        {"192.0.2.7", 1, 1300, 1, 0}, // a window later, both have ended
        {"192.0.2.7", 1, 1301, 1, 0},
        {"192.0.2.7", 1, 1302, 0, 598},
    };
    State state;
    for (const auto &step : steps) {
        State::Result result = state.Submit(step.address, step.entry, 2, 600, start + step.at);
        EXPECT_EQ(result.allowed, step.allowed) << step.address << " at " << step.at;
        EXPECT_EQ(result.retry, step.retry) << step.address << " at " << step.at;
    }
}

// A quiet file is pruned once half of it no longer counts; a flood leaves only what counts.
TEST(RateState, RecordsThatEndedArePruned) {
    const unsigned start = 1700000000;
    State state;
    char address[32];
    for (int visitor = 0; visitor < 100; visitor++) {
        snprintf(address, sizeof address, "198.51.100.%d", visitor);
        ASSERT_EQ(state.Submit(address, 1, 1, 60, start).allowed, 1);
    }
    EXPECT_EQ(state.Records(), 100);
    // A minute later they have all ended: the next submission leaves its own record alone.
    EXPECT_EQ(state.Submit("198.51.100.200", 1, 1, 60, start + 60).allowed, 1);
    EXPECT_EQ(state.Records(), 1);
    for (int visitor = 0; visitor < 100; visitor++) {
        snprintf(address, sizeof address, "203.0.113.%d", visitor);
        state.Submit(address, 1, 1, 60, start + 70 + visitor);
    }
    // Ended records stay only while they are fewer than those that count.
    EXPECT_LE(state.Records(), 101);
    EXPECT_GE(state.Records(), 100);
    EXPECT_EQ(state.Submit("203.0.113.5", 1, 1, 60, start + 100).allowed, 0);
}

// The file's size under a flood from 100,000 addresses within one window.
TEST(RateState, AHundredThousandVisitorsTakeSixteenBytesEach) {
    const unsigned start = 1700000000;
    State state;
    char address[32];
    for (int visitor = 0; visitor < 100000; visitor++) {
        snprintf(address, sizeof address, "10.%d.%d.%d", visitor >> 16, (visitor >> 8) & 255,
                 visitor & 255);
        ASSERT_EQ(state.Submit(address, 1, 5, 600, start + visitor / 1000).allowed, 1);
    }
    EXPECT_EQ(state.bytes_.size(), (size_t)(RateStateHeaderSize + 100000 * RateRecordSize));
    EXPECT_EQ(state.bytes_.size(), 1600008u);
}

// Past the largest file the oldest submissions make room; a full file still judges.
TEST(RateState, AFullFileDropsItsOldestRecords) {
    const unsigned start = 1700000000;
    State state;
    state.bytes_.assign(RateStateMagic, RateStateMagic + RateStateHeaderSize);
    for (int record = 0; record < RateStateRecordMax; record++) {
        unsigned char bytes[RateRecordSize] = {};
        for (int at = 0; at < 4; at++) // an IPv4 key of its own for each
            bytes[7 - at] = (unsigned char)(record >> (8 * at));
        bytes[VisitorKeySize] = 1; // entry 1
        unsigned end = start + 600;
        for (int at = 0; at < 4; at++)
            bytes[VisitorKeySize + 4 + at] = (unsigned char)(end >> (8 * at));
        state.bytes_.insert(state.bytes_.end(), bytes, bytes + RateRecordSize);
    }
    EXPECT_EQ(state.Submit("0.0.0.1", 1, 1, 600, start + 1).allowed, 0);
    EXPECT_EQ(state.Records(), RateStateRecordMax);
    EXPECT_EQ(state.Submit("192.0.2.7", 1, 1, 600, start + 1).allowed, 1);
    EXPECT_EQ(state.Records(), RateStateRecordMax);
    EXPECT_EQ((int)state.bytes_.size(), RateStateSizeMax);
    // The first record went to make room, so its visitor may send again.
    EXPECT_EQ(state.Submit("0.0.0.0", 1, 1, 600, start + 2).allowed, 1);
    EXPECT_EQ(state.Submit("0.0.0.1", 1, 1, 600, start + 2).allowed, 1);
}

// Bytes that are no state of this program are passed over and written anew.
TEST(RateState, BytesOfAnotherKindStartAnew) {
    const unsigned start = 1700000000;
    const std::string damaged[] = {
        std::string("DovraRL"), std::string("DovraRL2") + std::string(16, 'x'),
        std::string("DovraRL1") + std::string(15, 'x'), std::string("not a state file at all")};
    for (const std::string &bytes : damaged) {
        State state;
        state.bytes_.assign(bytes.begin(), bytes.end());
        EXPECT_EQ(state.Submit("192.0.2.7", 1, 1, 600, start).allowed, 1) << bytes;
        EXPECT_EQ(state.bytes_.size(), (size_t)(RateStateHeaderSize + RateRecordSize)) << bytes;
        EXPECT_EQ(std::string(state.bytes_.begin(), state.bytes_.begin() + RateStateHeaderSize),
                  RateStateMagic);
        EXPECT_EQ(state.Submit("192.0.2.7", 1, 1, 600, start).allowed, 0) << bytes;
    }
}

TEST(ConfigCaptchaValues, ProviderNamesAndScores) {
    EXPECT_EQ(ConfigCaptchaValue("turnstile"), ConfigCaptchaTurnstile);
    EXPECT_EQ(ConfigCaptchaValue("hCaptcha"), ConfigCaptchaHcaptcha);
    EXPECT_EQ(ConfigCaptchaValue("RECAPTCHA"), ConfigCaptchaRecaptcha);
    for (const char *other : {"", "recaptcha3", "turnstile ", "none"})
        EXPECT_EQ(ConfigCaptchaValue(other), ConfigCaptchaNone) << other;
    const struct {
        const char *text;
        int accepted, thousandths;
    } scores[] = {{"0.5", 1, 500},  {"0", 1, 0},       {"1", 1, 1000}, {"1.0", 1, 1000},
                  {"0.75", 1, 750}, {"0.125", 1, 125}, {".5", 0, 0},   {"0.", 0, 0},
                  {"1.5", 0, 0},    {"0.1234", 0, 0},  {"2", 0, 0},    {"0,5", 0, 0},
                  {"-0.5", 0, 0},   {"0.5 ", 0, 0},    {"", 1, 0}};
    for (const auto &score : scores) {
        EXPECT_EQ(ConfigKeyAccepts(ConfigCaptchaScore, score.text), score.accepted) << score.text;
        EXPECT_EQ(ConfigCaptchaScoreValue(score.text), score.thousandths) << score.text;
    }
}

} // namespace
