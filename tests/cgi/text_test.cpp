// cgi, cgi-email - the gateway's operations on single texts: URL decoding, the
// two number conversions, the e-mail address check and the cut of a program
// path to its directory.
#include <limits.h>

#include <string>

#include <gtest/gtest.h>

#include "cgi.h"
#include "program-directory.h"

// Runs each function over a local table of inputs and expected results, with SCOPED_TRACE naming
// the case in a failure. The functions that rewrite their text get a writable std::string buffer,
// and the result is read back with c_str(), so the comparison ends at the first zero byte. The
// functions that only read take the case's text directly. The tests share case types but no data,
// so they can run in any order.
struct DecodeCase {
    std::string source;
    std::string decoded;
};

TEST(CgiUrlDecode, DecodesEscapesAndPlusOnceInPlace) {
    // Decoding is a single pass: "%2541" gives "%41", whose new percent sign is not looked at
    // again. An incomplete or non-hex escape stays as it is, and reading goes on at the next
    // character: in "%4%41" the "%4" is kept and "%41" becomes 'A', which gives "%4A".
    const DecodeCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"full+name", "full name"},
        {"A%20b%2Fc", "A b/c"},
        {"%41%42", "AB"},
        {"%e9", "\xE9"},
        {"%E9", "\xE9"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%4%41", "%4A"},
        {"50%25", "50%"},
        {"%2541", "%41"},
        {"%2B", "+"},
        {"%2B+", "+ "},
        {"a%00b", "a"},
        {"%26%3D", "&="},
        {"\xE9\x80+", "\xE9\x80 "},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.source);
        std::string buffer = c.source;
        // Makes the terminator part of the string's own size, so the decoder may write on every
        // byte up to and including it.
        buffer.push_back('\0');
        // Source and destination are the same address. This works because a decoded text is never
        // longer than its source: three characters shrink to one, all others stay one.
        EXPECT_EQ(CgiUrlDecode(buffer.data(), buffer.data()), 1);
        EXPECT_EQ(std::string(buffer.c_str()), c.decoded);
    }
}

TEST(CgiUrlDecode, WritesIntoASeparateDestination) {
    char dest[16];
    // The fill shows where writing ends: "a A" takes dest[0] to dest[2] and the terminator
    // dest[3], so dest[4] must still be 'X'.
    memset(dest, 'X', sizeof dest);
    EXPECT_EQ(CgiUrlDecode("a+%41", dest), 1);
    EXPECT_STREQ(dest, "a A");
    EXPECT_EQ(dest[4], 'X');
}

struct NumberCase {
    const char *text;
    int value;
};

TEST(CgiParseNumber, TakesOnlyTheLeadingDigitsAndSaturates) {
    // Both strings must outlive the table, which keeps only their c_str() pointers. The 92
    // characters of zeros still make 42, so it is the value that saturates and not the number of
    // digits.
    const std::string longRun(100, '9');
    const std::string zeros = std::string(90, '0') + "42";
    // A sign or a blank in front is no digit, so "-3" and " 7" end before any digit is read and
    // give 0. 2147483648 is one above INT_MAX and is the first value to saturate.
    const NumberCase cases[] = {
        {"12abc", 12},
        {"007", 7},
        {"abc", 0},
        {"-3", 0},
        {"+3", 0},
        {" 7", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {longRun.c_str(), INT_MAX},
        {zeros.c_str(), 42},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CgiParseNumber(c.text), c.value);
    }
    EXPECT_EQ(CgiParseNumber(nullptr), 0);
}

TEST(CgiParseDecimal, SkipsBlanksTakesASignAndSaturates) {
    // Unlike CgiParseNumber, this one skips leading blanks and tabs and takes one sign. The sign
    // must stand directly before the digits, so "- 5" gives 0. The limit depends on the sign:
    // 2147483648 saturates to INT_MAX, while -2147483648 is INT_MIN exactly.
    const NumberCase cases[] = {
        {"12", 12},
        {"  \t12x", 12},
        {"+3", 3},
        {"-5", -5},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CgiParseDecimal(c.text), c.value);
    }
}

// Used by the tests of both address checks, which don't agree on all texts; valid is the exact
// return value, 1 or 0.
struct EmailCase {
    const char *text;
    int valid;
};

TEST(CgiValidEmail, AppliesTheSixRules) {
    const EmailCase cases[] = {
        {"a@b.zz", 1},
        {"Ann.Lee+forms@mail-host.example_zone", 1},
        {"a@bzz.", 1},  // the dot may stand last
        {"a.@b.zz", 1}, // or right before the '@'
        {".a@b.zz", 1}, // or first
        {"A1-_+@B.ZZ", 1},
        {"a@b.c.d", 1}, // exactly four after the '@'
        {"", 0},
        {"a@b.z", 0},  // three after the '@'
        {"a@bzzz", 0}, // no dot after the '@'
        {"a.b@zz", 0},
        {"a.b@zzzz", 0}, // the only dot stands before the '@'
        {"@b.zz", 0},    // the '@' first
        {"a@@b.zz", 0},
        {"a@b@c.zz", 0},
        {"abzz", 0}, // no '@'
        {"a@", 0},
        {"a@.bzz", 0}, // a dot right after the '@'
        {"a@b..zz", 0},
        {"a..b@c.zz", 0},
        {"a user@b.zz", 0},
        {"a@b.zz\n", 0},
        {"a@b.zz\r", 0},
        {"caf\xE9@b.zz", 0},
        {"a@b.zz;", 0},
        {"a<b@c.zz", 0},
        {"a%40@b.zz", 0},
    };
    for (const EmailCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CgiValidEmail(c.text), c.valid);
    }
}

TEST(CgiIsAddressSpec, LocalPartAtDomain) {
    const EmailCase cases[] = {
        {"a@x.org", 1},
        {" a@x.org\t", 1}, // blanks around it are no part of it
        {"a.b+c@x.org", 1},
        {"\"a b\"@x.org", 1},
        {"\"a\\\"b\"@x.org", 1},  // an escaped quote inside
        {"\"abc\\\\\"@x.org", 1}, // an escaped backslash before the closing quote
        {"a@[127.0.0.1]", 1},
        {"", 0},
        {"a", 0},
        {"@x.org", 0},
        {"a@", 0},
        {"a..b@x.org", 0},
        {".a@x.org", 0},
        {"a b@x.org", 0},
        {"\"a\"b\"@x.org", 0},  // a quote inside ends the quoted-string
        {"\"abc\\\"@x.org", 0}, // the backslash escapes the closing quote: it stays open
        {"\"\\\"@x.org", 0},
        {"a@[1.2.3.4", 0},
        {"a@[1 2]", 0},
        {"a@x.org>", 0},
        {"<a@x.org>", 0},
    };
    for (const EmailCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CgiIsAddressSpec(c.text), c.valid);
    }
}

struct DirectoryCase {
    std::string path;
    int capacity;
    int result;
    std::string directory;
};

TEST(ProgramPathToDirectory, CutsAfterTheLastBackslashOrDriveColon) {
    // Forward slashes come back as backslashes, and the last separator of any kind decides, so
    // "a:b/c" keeps "a:b\". Where a colon is the last one, a backslash is added behind it. The
    // capacity includes the terminator: "C:" grows to three characters and needs 4 bytes, and with
    // 3 the result is 0 and the text empty.
    const DirectoryCase cases[] = {
        {"C:\\web\\cgi-bin\\form.exe", 320, 1, "C:\\web\\cgi-bin\\"},
        {"C:/web/form.exe", 320, 1, "C:\\web\\"},
        {"C:form.exe", 320, 1, "C:\\"},
        {"form.exe", 320, 1, ""},
        {"\\form.exe", 320, 1, "\\"},
        {"/srv/cgi-bin/dovra", 320, 1, "\\srv\\cgi-bin\\"},
        {"./dovra", 320, 1, ".\\"},
        {"dir/", 320, 1, "dir\\"},
        {"", 320, 1, ""},
        {"C:\\dir:x", 320, 1, "C:\\dir:\\"},
        {"a:b/c", 320, 1, "a:b\\"},
        {"C:x", 4, 1, "C:\\"},
        {"C:", 4, 1, "C:\\"},
        {"C:", 3, 0, ""}, // no room for the backslash
    };
    for (const DirectoryCase &c : cases) {
        SCOPED_TRACE(c.path + " in " + std::to_string(c.capacity));
        std::string buffer = c.path;
        // The buffer gets exactly capacity bytes, then a 'Z' just outside them that must survive
        // the call. A case's path must be shorter than its capacity, or its terminator would be
        // cut off here.
        buffer.resize(c.capacity, '\0');
        buffer.push_back('Z');
        EXPECT_EQ(ProgramPathToDirectory(buffer.data(), c.capacity), c.result);
        EXPECT_EQ(std::string(buffer.c_str()), c.directory);
        EXPECT_EQ(buffer[c.capacity], 'Z');
    }
}
