// tesk-str - the string operations, and the check of every text they are
// handed.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "tesk-core.h"
#include "tesk-str.h"

namespace {

// One pair of texts with the result wanted from the exact and from the case-free comparison. The
// results are compared as numbers, so a true answer has to be 1, not merely nonzero.
struct PairCase {
    const char *a;
    const char *b;
    int equal;
    int equalNoCase;
};

// Case folding may touch only the letters A to Z. "@" and "`", "[" and "{", and the bytes 0xe4 and
// 0xc4 are 0x20 apart, just as "A" and "a" are, so a comparison that simply masks that bit would
// fail these rows.
TEST(StrEqual, ExactAndCaseFree) {
    const PairCase cases[] = {
        {"/?", "/?", 1, 1},
        {"/?", "/?x", 0, 0},
        {"Config", "CONFIG", 0, 1},
        {"Config", "Config ", 0, 0},
        {"", "", 1, 1},
        {"@", "`", 0, 0},
        {"[", "{", 0, 0},
        {"\xe4", "\xc4", 0, 0},
        {"aZ", "Az", 0, 1},
        {"abc", "ab", 0, 0},
    };
    for (const PairCase &c : cases) {
        EXPECT_EQ(StrEqual(c.a, c.b), c.equal) << c.a << " | " << c.b;
        EXPECT_EQ(StrEqualNoCase(c.a, c.b), c.equalNoCase) << c.a << " | " << c.b;
    }
}

// As PairCase, with count as the largest number of characters to compare.
struct CountCase {
    const char *a;
    const char *b;
    int count;
    int equal;
    int equalNoCase;
};

// A count of 0 or -1 compares nothing, so "x" equals "y". The end of a text still counts within
// the limit: "25" differs from "250 " at the third character, while "ab" equals "ab" with count 5
// because both end together.
TEST(StrEqualN, FirstCharactersOnly) {
    const CountCase cases[] = {
        {"abc", "abd", 2, 1, 1}, {"abc", "abd", 3, 0, 0},     {"x", "y", 0, 1, 1},
        {"x", "y", -1, 1, 1},    {"250 ok", "250 ", 4, 1, 1}, {"25", "250 ", 4, 0, 0},
        {"ab", "AB", 5, 0, 1},   {"ab", "ab", 5, 1, 1},       {"HELO", "helo", 4, 0, 1},
    };
    for (const CountCase &c : cases) {
        EXPECT_EQ(StrEqualN(c.a, c.b, c.count), c.equal) << c.a << " | " << c.b << " " << c.count;
        EXPECT_EQ(StrEqualNoCaseN(c.a, c.b, c.count), c.equalNoCase)
            << c.a << " | " << c.b << " " << c.count;
    }
}

struct FindCase {
    const char *text;
    const char *searched;
    int found;
    // Offset of the match in text; -1 marks a miss and is not compared.
    int index;
};

TEST(StrFindNoCase, PositionOfTheFirstMatch) {
    const FindCase cases[] = {
        {"MyEMAILaddress", "Email", 1, 2},
        {"", "", 0, -1},
        {"abc", "", 1, 0},
        {"EmailDoubleCheck", "DoubleCheck", 1, 5},
        {"E-mail", "Email", 0, -1},
        {"ab", "abc", 0, -1},
        {"xx:body", ":BODY", 1, 2},
        {"mail EMAIL", "Email", 1, 5},
        {"eeeEmai", "Email", 0, -1},
        {"aaab", "AAB", 1, 1},
        {"x\xe4\xc4y", "\xc4", 1, 2},
        {"::body:BODY", ":BODY", 1, 1},
        {"body\n:BOD", ":BODY", 0, -1},
    };
    for (const FindCase &c : cases) {
        // Starts as a non-null pointer, so a miss passes only when the function itself writes
        // null.
        const char *at = "untouched";
        EXPECT_EQ(StrFindNoCase(c.text, c.searched, &at), c.found) << c.text;
        if (c.found)
            EXPECT_EQ(at - c.text, c.index) << c.text;
        else
            EXPECT_EQ(at, nullptr) << c.text;
    }
}

// The count covers the whole run of digits even when the value is held: 2147483648 gives 10 digits
// and 2147483647. A sign is not a digit, so "-1" gives 0 and 0. whole is 1 only for a text that is
// digits to its end, and at least one.
TEST(StrParseDigits, RunsOfDigitsHeldAtTheLargestInt) {
    struct Case {
        const char *text;
        int count;
        int value;
        int whole;
    } cases[] = {
        {"", 0, 0, 0},
        {"x1", 0, 0, 0},
        {"0", 1, 0, 1},
        {"587", 3, 587, 1},
        {"25 ", 2, 25, 0},
        {"-1", 0, 0, 0},
        {"+1", 0, 0, 0},
        {"2147483647", 10, 2147483647, 1},
        {"2147483648", 10, 2147483647, 1},
        {"99999999999999999999x", 20, 2147483647, 0},
    };
    for (const Case &c : cases) {
        // With -1 as the start, a text without digits shows whether 0 was really stored.
        int value = -1;
        EXPECT_EQ(StrParseDigits(c.text, &value), c.count) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(StrDecimalValue(c.text, &value), c.whole) << c.text;
    }
}

TEST(StrCopyAppendLength, Basics) {
    char buffer[64] = "C:\\web\\";
    EXPECT_EQ(StrAppend(buffer, "dovradata\\config.txt"), 1);
    EXPECT_STREQ(buffer, "C:\\web\\dovradata\\config.txt");
    // 7 characters of the directory and 20 appended make 27; the terminator is not counted.
    EXPECT_EQ(StrLength(buffer), 27);
    EXPECT_EQ(StrCopy(buffer, "x"), 1);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(StrLength(""), 0);
}

// A failed check ends the process, so each call runs in a child and is judged by its exit status
// and error output.
TEST(StrChecks, NullTextEndsTheProcessNamingThisModule) {
    const std::function<void()> calls[] = {
        [] { StrLength(nullptr); },
        [] { StrCopy(nullptr, "x"); },
        [] {
            char d[4];
            StrAppend(d, nullptr);
        },
        [] { StrEqual("a", nullptr); },
        [] { StrEqualNoCase(nullptr, "a"); },
        [] { StrEqualN("a", nullptr, 1); },
        [] { StrEqualNoCaseN(nullptr, "a", 1); },
        [] { StrFindNoCase("a", "a", nullptr); },
    };
    for (const auto &call : calls) {
        ChildResult r = RunChild(call);
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 can match only at the start, so this is a prefix test; whatever
        // follows the slash after the file name is left open.
        EXPECT_EQ(r.err.rfind("Internal error...\nASSERT:Pointer is NULL...\n"
                              "       (TESKCORE/tesk-str.cpp/",
                              0),
                  0u)
            << r.err;
    }
}

} // namespace
