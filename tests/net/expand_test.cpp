// expand - ExpandMessageText(): placeholders "&name;" filled with field values;
// ExpandTakesField(): whether a text has one.
#include <gtest/gtest.h>

#include <string>

#include "expand.h"
#include "net-test.h"

namespace {

// googletest calls TearDown() once the locals of the test body are destroyed, so a TestFields
// declared in a test is gone before the blocks are counted.
class ExpandTest : public testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(LiveBlocks(), 0);
    }
};

std::string Expand(const TestFields &fields, const std::string &text, int size, int *length) {
    // The eight '#' beyond the room are a guard: the function is told size, not the longer real
    // length. With size 5 the string has 13 characters, and those at 5 to 12 must still be '#'
    // afterwards.
    std::string output(size + 8, '#');
    *length = -1;
    // The result is 1 also when the text had to be cut, so a caller cannot tell truncation from
    // it.
    EXPECT_EQ(ExpandMessageText(fields.list(), text.c_str(), output.data(), size, length), 1);
    EXPECT_EQ(output[*length], '\0');
    EXPECT_EQ(output.substr(size), std::string(8, '#')) << "written beyond the room";
    // Taking length characters instead of stopping at the first zero byte makes a terminator
    // written too early show up in the comparison.
    return output.substr(0, *length);
}

struct ExpandCase {
    const char *text;
    const char *expanded;
};

class ExpandTableTest : public ExpandTest, public testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTableTest, Expands) {
    // Of two fields with the same name the first one counts, so "&name;" gives "Ann". The value of
    // "inner" looks like a placeholder itself and must come out unexpanded, since inserted values
    // are not scanned again.
    TestFields fields({{"name", "Ann"},
                       {"Email", "ann@example.org"},
                       {"name", "second"},
                       {"", "empty-name"},
                       {"inner", "&name;"},
                       {"n\x80me", "high"},
                       {"blank", ""}});
    int length = 0;

    std::string out = Expand(fields, GetParam().text, 320, &length);

    EXPECT_EQ(out, GetParam().expanded);
    EXPECT_EQ(length, (int)out.size());
}

const std::string Long79 = std::string(79, 'L');
const std::string Long80 = std::string(80, 'M');

// Names match without regard to case. A blank, tab, line end or further "&" before the ";" ends
// the attempt: the text so far is copied, and a new "&" may start a placeholder, as "&na&name;"
// becomes "&naAnn".
INSTANTIATE_TEST_SUITE_P(
    Table, ExpandTableTest,
    testing::Values(ExpandCase{"", ""}, ExpandCase{"plain text", "plain text"},
                    ExpandCase{"Hello &name;!", "Hello Ann!"},
                    ExpandCase{"&NAME;&eMaIl;", "Annann@example.org"},
                    ExpandCase{"&name;&nobody;", "Ann&nobody;"},
                    ExpandCase{"&nobody;&name;", "&nobody;Ann"},
                    ExpandCase{"&name &name", "&name &name"},
                    ExpandCase{"&name\r\n;", "&name\r\n;"}, ExpandCase{"&name\t;", "&name\t;"},
                    ExpandCase{"tail &name", "tail &name"}, ExpandCase{"&&name;", "&Ann"},
                    ExpandCase{"&na&name;", "&naAnn"}, ExpandCase{"&;", "empty-name"},
                    ExpandCase{"a & b", "a & b"}, ExpandCase{"&amp;", "&amp;"},
                    ExpandCase{"&inner;", "&name;"}, ExpandCase{"&n\x80me;", "high"},
                    ExpandCase{"&blank;|", "|"}, ExpandCase{"&name;;", "Ann;"},
                    ExpandCase{"&", "&"}, ExpandCase{"&&", "&&"}));

// Both names exist as fields, so the second placeholder stays as text because of its length, not
// for want of a field.
TEST_F(ExpandTest, NameOf79CharactersIsLookedUpAndOf80IsNot) {
    TestFields fields({{Long79, "long"}, {Long80, "too long"}});
    int length = 0;

    EXPECT_EQ(Expand(fields, "&" + Long79 + ";", 320, &length), "long");
    EXPECT_EQ(Expand(fields, "&" + Long80 + ";", 320, &length), "&" + Long80 + ";");
}

TEST_F(ExpandTest, EmptyNameWithoutSuchFieldIsCopied) {
    TestFields fields(FieldPairs{{"a", "1"}});
    int length = 0;

    EXPECT_EQ(Expand(fields, "x&;y", 320, &length), "x&;y");
}

TEST_F(ExpandTest, NoFieldsCopiesTheText) {
    TestFields fields;
    int length = 0;

    EXPECT_EQ(Expand(fields, "&a; & &b", 320, &length), "&a; & &b");
}

// The output holds at most size - 2 characters, also when a value does not fit.
TEST_F(ExpandTest, RoomIsTheSizeLessTwo) {
    // Size 8 leaves room for six characters: "ab" and four digits of the value, after which "cd"
    // is dropped. Size 14 leaves twelve, so two characters still follow the ten digits.
    TestFields fields(FieldPairs{{"v", "0123456789"}});
    int length = 0;

    EXPECT_EQ(Expand(fields, std::string(400, 'a'), 320, &length), std::string(318, 'a'));
    EXPECT_EQ(length, 318);
    EXPECT_EQ(Expand(fields, "abc", 5, &length), "abc");
    EXPECT_EQ(Expand(fields, "abcd", 5, &length), "abc");
    EXPECT_EQ(Expand(fields, "ab&v;cd", 8, &length), "ab0123");
    EXPECT_EQ(Expand(fields, "&v;", 2, &length), "");
    EXPECT_EQ(Expand(fields, "&v;x", 14, &length), "0123456789x");
    EXPECT_EQ(Expand(fields, "&v;xy", 14, &length), "0123456789xy");
    EXPECT_EQ(Expand(fields, "&v;xyz", 14, &length), "0123456789xy");
}

// A text takes a field where it holds a placeholder, whether or not such a field was sent.
TEST_F(ExpandTest, PlaceholdersTakeFields) {
    // The answer comes from the text alone, under the same limits as the expansion: 79 characters
    // make a name, 80 do not, and an empty name counts.
    const std::pair<std::string, int> cases[] = {
        {"&relay;", 1},
        {"mail.&dom;", 1},
        {"&;", 1},
        {"a &&b;", 1},
        {"&" + std::string(79, 'n') + ";", 1},
        {"mail.example.org", 0},
        {"a & b;", 0},
        {"&a b;", 0},
        {"&dom", 0},
        {"&" + std::string(80, 'n') + ";", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpandTakesField(c.first.c_str()), c.second) << c.first;
}

TEST_F(ExpandTest, TooSmallRoomIsAProgrammingError) {
    TestFields fields;
    char output[1];
    int length = 0;

    // The call runs in a child process, so its exit does not end the test program. The last
    // argument is a pattern sought in what the child writes to standard error.
    EXPECT_EXIT(ExpandMessageText(fields.list(), "x", output, 1, &length),
                testing::ExitedWithCode(1), "formmailer/expand.cpp");
}

} // namespace
