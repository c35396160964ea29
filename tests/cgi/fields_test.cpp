// config - the form field list, fed through QUERY_STRING in this process: the
// split at '&' and the last '=', the decoding after the split, and the length
// limit.
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cgi.h"
#include "fields.h"
#include "support.h"
#include "tesk-str.h"

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every test gets a new, empty list. It sets up a request with StartRequest(), parses it and
// compares the result through Parsed() or ExpectEmpty().
class FieldListTest : public testing::Test {
  protected:
    void SetUp() override {
        // Counted before the list is created, so the balance in TearDown() takes in the list
        // itself as well as what parsing allocates.
        blocksBefore = LiveBlocks();
        FieldListCreate(&list);
    }
    void TearDown() override {
        FieldListDestroy(&list);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(LiveBlocks(), blocksBefore);
    }
    // A GET request with this query string, as the web server would start it.
    static void StartRequest(const char *query) {
        // The environment belongs to the whole process and outlasts a test, so each request sets
        // or removes both variables instead of relying on what the last one left.
        unsetenv("CONTENT_LENGTH");
        if (query)
            setenv("QUERY_STRING", query, 1);
        else
            unsetenv("QUERY_STRING");
        CgiInit();
    }
    Fields Parsed() const {
        Fields fields;
        // Copies the text into strings of its own, so the result stays good after the list is
        // parsed again or cleared. Order and repeated names are kept.
        for (int i = 0; i < list->count; i++)
            fields.emplace_back(list->items[i].name, list->items[i].value);
        return fields;
    }
    void ExpectEmpty() const {
        EXPECT_EQ(list->items, nullptr);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->buffer, nullptr);
        EXPECT_EQ(list->bufferSize, 0);
    }

    FieldList *list = nullptr;
    int blocksBefore = 0;
};

struct SplitCase {
    const char *query;
    Fields fields;
};

TEST_F(FieldListTest, SplitsThenDecodesEveryNameAndValue) {
    // In "a=b=c" the name ends at the first '=' and the value starts after the last, so "b" is in
    // neither. Two '&' make three fields, empty ones included. Splitting comes before decoding, so
    // "%26" and "%3D" end up inside a name or value. Decoding runs once: "%2541" gives "%41". An
    // incomplete or non-hex escape stays as written, and a decoded "%00" ends the C string,
    // leaving "a" of "a%00b".
    const SplitCase cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a&b", {{"a", ""}, {"b", ""}}},
        {"=x", {{"", "x"}}},
        {"a=", {{"a", ""}}},
        {"a==b", {{"a", "b"}}},
        {"a=b=c", {{"a", "c"}}},
        {"&&", {{"", ""}, {"", ""}, {"", ""}}},
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"full+name=A%20b%2Fc", {{"full name", "A b/c"}}},
        {"a%26b=c%3Dd&e", {{"a&b", "c=d"}, {"e", ""}}},
        {"x=%4&y=%zz&z=%", {{"x", "%4"}, {"y", "%zz"}, {"z", "%"}}},
        {"v=%41%42&w=50%25&u=%2541", {{"v", "AB"}, {"w", "50%"}, {"u", "%41"}}},
        {"lo=%e9&up=%E9", {{"lo", "\xE9"}, {"up", "\xE9"}}},
        {"n=a%00b&m=%2B", {{"n", "a"}, {"m", "+"}}},
        {"Config=2&Email=ann%40mail.example", {{"Config", "2"}, {"Email", "ann@mail.example"}}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.query);
        StartRequest(c.query);
        ASSERT_EQ(FieldListParse(list), 1);
        EXPECT_EQ(Parsed(), c.fields);
        // The size follows the encoded text, not the shorter decoded one: "a=1&b=2" has 7
        // characters and gives 107.
        EXPECT_EQ(list->bufferSize, (int)strlen(c.query) + 100);
        for (int i = 0; i < list->count; i++) {
            const Field &field = list->items[i];
            // Names and values point into the list's one buffer, so they last only as long as it
            // does.
            EXPECT_GE(field.name, list->buffer);
            EXPECT_LT(field.value, list->buffer + list->bufferSize);
        }
    }
}

TEST_F(FieldListTest, ParsingAgainReplacesTheFields) {
    StartRequest("a=1&b=2&c=3");
    ASSERT_EQ(FieldListParse(list), 1);
    // No clear in between: a parser that appended would leave four fields here.
    StartRequest("only=one");
    ASSERT_EQ(FieldListParse(list), 1);
    EXPECT_EQ(Parsed(), (Fields{{"only", "one"}}));
}

TEST_F(FieldListTest, WithoutRequestTextTheListStaysEmpty) {
    // The cast gives both entries one type, without which the loop's list could not be deduced.
    for (const char *query : {(const char *)nullptr, ""}) {
        SCOPED_TRACE(query ? "empty QUERY_STRING" : "no QUERY_STRING");
        StartRequest(query);
        EXPECT_EQ(FieldListParse(list), 0);
        ExpectEmpty();
    }
}

TEST_F(FieldListTest, AcceptsTextUpToTheLimitAndRefusesOneByteMore) {
#ifdef _WIN32
    GTEST_SKIP() << "the C library of Windows sets no variable of more than 32767 characters; "
                    "the program's black-box tests pass such a QUERY_STRING at its start";
#endif
    // "k=" takes two bytes, so the whole text is exactly FieldListTextMax long.
    std::string query = "k=" + std::string(FieldListTextMax - 2, 'v');
    StartRequest(query.c_str());
    ASSERT_EQ(FieldListParse(list), 1);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(strlen(list->items[0].value), (size_t)FieldListTextMax - 2);
    EXPECT_EQ(list->bufferSize, FieldListTextMax + 100);

    query += "v";
    StartRequest(query.c_str());
    // The refused parse must also drop the field that the accepted one left in the list.
    EXPECT_EQ(FieldListParse(list), 0);
    ExpectEmpty();
}

TEST_F(FieldListTest, ClearEmptiesTheList) {
    StartRequest("a=1&b=2");
    ASSERT_EQ(FieldListParse(list), 1);
    EXPECT_EQ(FieldListClear(list), 1);
    ExpectEmpty();
}

// The index of a parsed list answers every look-up as a walk through the
// fields in order does: the first field of the name, ASCII case ignored.
// The first field of that name in the request's order, ASCII case ignored, as a walk finds it.
static const Field *Walk(const FieldList *list, const std::string &name, bool filled) {
    for (int at = 0; at < list->count; at++) {
        const Field &field = list->items[at];
        std::string value = field.value;
        // Comparing lengths first keeps "a" from matching "ab". With filled set, a value of
        // nothing but spaces and tabs is passed over.
        if (StrLength(field.name) == (int)name.size() &&
            StrEqualNoCaseN(field.name, name.data(), (int)name.size()) &&
            (!filled || value.find_first_not_of(" \t") != std::string::npos))
            return &field;
    }
    return nullptr;
}

// A list built from pairs is the parser's list of a request with those fields.
TEST_F(FieldListTest, PairsMakeTheListThatTheirRequestMakes) {
    const std::string query = "b=1&A=2&a=3&x=%20&X=9&=";
    StartRequest(query.c_str());
    ASSERT_EQ(FieldListParse(list), 1);
    std::vector<const char *> names, values;
    for (int at = 0; at < list->count; at++) {
        names.push_back(list->items[at].name);
        values.push_back(list->items[at].value);
    }
    FieldList *built = nullptr;
    FieldListCreate(&built);
    // The text size passed is that of the encoded query, 23, so both buffers come to 123.
    ASSERT_EQ(
        FieldListFromPairs(built, list->count, names.data(), values.data(), (int)query.size()), 1);
    EXPECT_EQ(built->bufferSize, list->bufferSize);
    ASSERT_EQ(built->count, list->count);
    for (int at = 0; at < list->count; at++) {
        EXPECT_STREQ(built->items[at].name, names[at]);
        EXPECT_STREQ(built->items[at].value, values[at]);
    }
    for (std::string name : {"a", "B", "x", "", "c"})
        for (auto find : {FieldListFind, FieldListFindFilled}) {
            const Field *parsed = find(list, name.data(), (int)name.size());
            const Field *own = find(built, name.data(), (int)name.size());
            // The lists have separate items, so positions are compared, with -1 for not found.
            EXPECT_EQ(own ? own - built->items : -1, parsed ? parsed - list->items : -1) << name;
        }
    const char *none[] = {nullptr};
    // A count of 0 replaces the earlier fields with none; the array holds one null only because
    // C++ has no empty arrays.
    ASSERT_EQ(FieldListFromPairs(built, 0, none, none, 0), 1);
    EXPECT_EQ(built->count, 0);
    EXPECT_EQ(FieldListFind(built, "a", 1), nullptr);
    EXPECT_EQ(built->bufferSize, 100);
    // The fixture knows only its own list; left alive, this one would upset the block count in
    // TearDown().
    FieldListDestroy(&built);
}

TEST_F(FieldListTest, IndexedLookUpAgreesWithTheFieldsInOrder) {
    StartRequest("b=1&A=2&a=3&ab=%20&AB=4&=5&a%20=6&%C9=7&%E9=8&x=%09&x=&X=9&b=");
    ASSERT_EQ(FieldListParse(list), 1);
    ASSERT_NE(list->index, nullptr);
    // "\xC9" and "\xE9" differ only in the bit that separates ASCII cases, yet must stay two
    // names.
    for (std::string name : {"a", "A", "b", "B", "ab", "aB", "", "a ", " a", "\xC9", "\xE9", "x",
                             "abc", "c", "z", "ab\xff"}) {
        SCOPED_TRACE("name '" + name + "'");
        for (int filled : {0, 1}) {
            auto find = filled ? FieldListFindFilled : FieldListFind;
            const Field *indexed = find(list, name.data(), (int)name.size());
            EXPECT_EQ(indexed, Walk(list, name, filled)) << filled;
        }
    }
    // "A=2" at 1 comes before "a=3" at 2.
    EXPECT_EQ(FieldListFind(list, "a", 1), &list->items[1]);
    // Item 3, "ab", holds just a space, so the filled look-up goes on to 4.
    EXPECT_EQ(FieldListFindFilled(list, "AB", 2), &list->items[4]);
    // Items 9 and 10 hold a tab and nothing, which leaves "X=9" at 11.
    EXPECT_EQ(FieldListFindFilled(list, "x", 1), &list->items[11]);
    EXPECT_EQ(FieldListFind(list, "abc", 2), &list->items[3]); // the first 2 characters only
    EXPECT_EQ(FieldListFind(list, "c", 1), nullptr);
}
