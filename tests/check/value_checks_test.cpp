// keys, placeholders, html-scan - the checker's pieces on their own: near
// misses of keys, the placeholders as the expansion finds them, the scanner's
// way with broken markup and the loader's text keys.
#include <gtest/gtest.h>

#include <string>

#include "html-scan.h"
#include "keys.h"
#include "placeholders.h"
#include "config.h"

// Checks key lookup, placeholder search, tag scanning and the loader's key table, each on small
// texts written in the test. The placeholder and tag tests run a scan to its end and gather what
// it finds in one string, so a missing, extra or misplaced find shows up in a single comparison.
TEST(Keys, NearMisses) {
    EXPECT_STREQ(CloseKey("TO "), "TO");
    EXPECT_STREQ(CloseKey("SUB JECT"), "SUBJECT");
    EXPECT_STREQ(CloseKey("SUBJCT"), "SUBJECT");
    EXPECT_STREQ(CloseKey("Sucess"), "SUCCESS");
    EXPECT_STREQ(CloseKey("FORM"), "FROM");
    EXPECT_STREQ(CloseKey("REQUIERD"), "REQUIRED");
    EXPECT_STREQ(CloseKey("CONFIGCONT"), "CONFIGCOUNT");
    // Ordinary words must not be taken for misspelt keys, even when they begin like one, as "To
    // do" does; the answer is then null.
    for (const char *far : {"Note", "To do", "Hello there", "", "Price", "Comment"})
        EXPECT_EQ(CloseKey(far), nullptr) << far;
    EXPECT_STREQ(CloseKey("REPLY TO"), "REPLYTO");
    EXPECT_TRUE(KnownKey("configcount"));
    EXPECT_TRUE(KnownKey("log"));
    // KnownKey ignores case but nothing else: the trailing blank makes "TO " unknown, though
    // CloseKey above finds TO for it.
    EXPECT_FALSE(KnownKey("TO "));
}

static std::string Names(const char *text) {
    std::string names;
    const char *cursor = text, *name;
    int length;
    const char *end = text + std::char_traits<char>::length(text);
    // Each call moves cursor past what it found. The name is a pointer into the text with a
    // length, not a terminated string. The brackets added here keep an empty name visible.
    while (PlaceholderNext(&cursor, end, &name, &length))
        names += "[" + std::string(name, length) + "]";
    return names;
}

TEST(Placeholders, AsTheExpansionFindsThem) {
    // In "&&x;" the second ampersand starts the name. A blank or a line break before the semicolon
    // rules a name out, "&;" counts as an empty one, and "&d" has no semicolon.
    EXPECT_EQ(Names("Hi &name; &&x; &a b; &c\n; &; &d"), "[name][x][]");
    EXPECT_EQ(Names("&caf\xc3\xa9;"), "[caf\xc3\xa9]");
}

TEST(HtmlScan, BrokenMarkup) {
    const char *page = "<p>a < b</p>\n<!-- <form action=x> -->\n<INPUT Name='a b' value=\"x>y\""
                       " checked>\n<input name=c/><input name";
    HtmlScanner scanner;
    HtmlTag tag;
    char value[64];
    std::string seen;

    HtmlScanStart(&scanner, page);
    while (HtmlNextTag(&scanner, &tag)) {
        seen += (tag.closing ? "/" : "") + std::string(tag.name) + "@" + std::to_string(tag.line);
        if (HtmlAttribute(&tag, "name", value, sizeof value))
            seen += "(" + std::string(value) + ")";
        // An attribute without a value still counts as present, so "checked" alone adds the mark.
        if (HtmlAttribute(&tag, "checked", value, sizeof value))
            seen += "!";
        seen += " ";
    }
    EXPECT_EQ(seen, "p@1 /p@1 input@3(a b)! input@4(c/) input@4() ");
}

TEST(Keys, TheLoadersTextKeys) {
    std::string names;
    // The blank after each name lets the search below include the end of the name, so a longer key
    // that merely begins with the same letters does not match.
    for (int index = 0; index < ConfigKeyCount(); index++)
        names += std::string(ConfigKeyName(index)) + " ";
    for (const char *key : {"SERVER ", "LOG ", "TO ", "FROM ", "SUBJECT ", "SUCCESS "})
        EXPECT_NE(names.find(key), std::string::npos) << key;
    // Valid indexes run from 0 to ConfigKeyCount() - 1; the values just outside on both sides give
    // null.
    EXPECT_EQ(ConfigKeyName(-1), nullptr);
    EXPECT_EQ(ConfigKeyName(ConfigKeyCount()), nullptr);
    ConfigEntry entry = {};
    snprintf(entry.subject, sizeof entry.subject, "Hello");
    EXPECT_STREQ(ConfigKeyValue(&entry, ConfigKeyFind("subject")), "Hello");
    EXPECT_EQ(ConfigKeyValue(&entry, ConfigKeyCount()), nullptr);
}
