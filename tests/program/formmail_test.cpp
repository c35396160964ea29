// formmail - the form checks in one process, with the trace on the console
// (standard error), where the program itself keeps it silent: the traces show
// which fields each test looked at, also after an earlier one had failed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../trace-capture.h"
#include "cgi.h"
#include "submission-checks.h"

namespace {

// Compared with the whole of the captured output, so the header, the blank line after it and each
// line break count.
const char EmailPage[] = "Content-Type: text/html\n\n<HTML><BODY><PRE>\n"
                         "The Email specified is invalid, please doublecheck it and try again.\n"
                         "\nPress your browsers 'Back' button to continue...\n"
                         "</PRE></BODY></HTML>\n";

// A request's fields, decoded from a GET request by the program's own parser,
// so that the checks find them through the name index, as in the program.
class Fields {
  public:
    // The environment must be set before CgiInit() and the parsing, and the memory must be running
    // already, so objects of this class belong inside a test body.
    explicit Fields(const std::vector<std::pair<std::string, std::string>> &pairs) {
        std::string query;
        for (const auto &[name, value] : pairs)
            query += (query.empty() ? "" : "&") + Encoded(name) + "=" + Encoded(value);
        // A length left in the environment of the test run must not take part in a GET request.
        unsetenv("CONTENT_LENGTH");
        setenv("QUERY_STRING", query.c_str(), 1);
        CgiInit();
        FieldListCreate(&list_);
        FieldListParse(list_);
    }
    // Runs at the end of the test body or statement, thus before TearDown() removes the memory.
    ~Fields() {
        FieldListDestroy(&list_);
    }
    // A copy would hold the same list, and both destructors would destroy it.
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;
    const FieldList *list() const {
        return list_;
    }

  private:
    // Escapes every byte, letters too ("a" becomes %61), so that no '&', '=' or blank in a name or
    // value can split the query.
    static std::string Encoded(const std::string &text) {
        std::string encoded;
        // Unsigned, since a negative char would be widened and print more than two hex digits;
        // '%', two digits and the terminator just fill the four bytes.
        for (unsigned char character : text) {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", character);
            encoded += escape;
        }
        return encoded;
    }
    FieldList *list_ = nullptr;
};

// Check() leaves the page and the trace of its latest call in the members, so a test that checks
// twice must compare them in between.
class FormChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        RuntimeStart("debug.log", DebugToConsole);
        MemoryInit(MemoryUnlimited);
        memset(&entry_, 0, sizeof entry_);
    }
    void TearDown() override {
        MemoryRemove();
        RuntimeStop();
    }

    // Runs CheckSubmission(), keeping its trace and its page.
    int Check(const Fields &fields) {
        TraceCapture trace;
        testing::internal::CaptureStdout();
        int result = CheckSubmission(fields.list(), &entry_);
        // Text still buffered has to go out before the capture ends, or it would be missing from
        // the page.
        fflush(stdout);
        page_ = testing::internal::GetCapturedStdout();
        trace_ = trace.Text();
        return result;
    }

    void Require(const char *list) {
        required_ = list;
        // The entry points into required_, which therefore has to live and stay unchanged as long
        // as the entry is used.
        entry_.required = &required_[0];
    }

    ConfigEntry entry_;
    std::string required_;
    std::string page_;
    std::string trace_;
};

// The value counts from one and the index from zero: "3" selects index 2, and "2nd" is read up to
// its digits. Values outside 1 to 3 fall back to the first entry. The first field decides: for "0"
// the later Config=2 would give index 1, but 0 is expected.
TEST_F(FormChecks, SelectionTracesTheEntryCountedFromOne) {
    ConfigEntry entries[3] = {};
    ConfigSet set = {entries, 3, nullptr, 0, 3, nullptr};
    const std::vector<std::pair<const char *, int>> cases = {{"3", 2}, {"2nd", 1}, {"0", 0},
                                                             {"4", 0}, {"", 0},    {"-2", 0}};

    for (const auto &[value, index] : cases) {
        Fields fields({{"x", "1"}, {"CONFIG", value}, {"Config", "2"}});
        TraceCapture trace;
        EXPECT_EQ(SelectConfigEntry(fields.list(), &set), index) << value;
        EXPECT_EQ(trace.Text(), "Active Config = " + std::to_string(index + 1) + "\n") << value;
    }
}

// The blank after the comma belongs to the name, so ' email' is missing although email was sent.
// The check stops there and phone is never traced.
TEST_F(FormChecks, RequiredNamesAreTracedUpToTheFirstMissing) {
    Require("name, email,phone,");
    Fields fields({{"name", "Ann"}, {"email", "a@b.zz"}, {"phone", "5"}});

    EXPECT_EQ(Check(fields), 0);
    EXPECT_EQ(trace_, "Required = 'name'\nRequired = ' email'\n");
}

// A field is tested when its name contains "email" in any case, which ReplyEMAILto does and E-mail
// does not. The page appears once.
TEST_F(FormChecks, EveryEmailFieldIsTestedAfterAFailure) {
    Fields fields({{"Email", "x"}, {"name", "Ann"}, {"ReplyEMAILto", "a@b.zz"}, {"E-mail", "y"}});

    EXPECT_EQ(Check(fields), 0);
    EXPECT_EQ(page_, EmailPage);
    EXPECT_EQ(trace_, "Email = 'Email'\nEmail = 'ReplyEMAILto'\n");
}

// The partner's name ends at the first "doublecheck" in any case, so bdoublecheckDoubleCheck looks
// for 'b', and a bare DoubleCheck for an empty name.
TEST_F(FormChecks, EveryDoubleCheckFieldIsLookedAtAfterAMismatch) {
    Fields fields(
        {{"a", "1"}, {"aDoubleCheck", "2"}, {"bdoublecheckDoubleCheck", "3"}, {"DoubleCheck", ""}});

    EXPECT_EQ(Check(fields), 0);
    EXPECT_EQ(trace_, "DoubleCheck = 'a'\nDoubleCheck = 'b'\nDoubleCheck = ''\n");
}

// The longest partner name leaves one byte of ConfigTextSize for the terminator. With one
// character more the check fails untraced, even though the partner was sent with an equal value.
// The shorter field is sent too, so a name that was merely cut would find it and wrongly pass.
TEST_F(FormChecks, PartnerNameLongerThanTheWorkTextDoesNotMatch) {
    std::string fits(ConfigTextSize - 1, 'n');
    std::string tooLong(ConfigTextSize, 'n');

    EXPECT_EQ(Check(Fields({{fits, "v"}, {fits + "DoubleCheck", "v"}})), 1);
    EXPECT_EQ(trace_, "DoubleCheck = '" + fits + "'\n");
    EXPECT_EQ(Check(Fields({{fits, "v"}, {tooLong, "v"}, {tooLong + "DoubleCheck", "v"}})), 0);
    EXPECT_EQ(trace_, "");
}

// The trace shows the order: required names, then email fields, then double checks.
// EmailDoubleCheck is tested as an email field as well, and its value may differ from its
// partner's in case.
TEST_F(FormChecks, PassingSubmissionWritesNothing) {
    Require("name,Email,");
    Fields fields({{"name", "Ann"}, {"Email", "a@b.zz"}, {"EmailDoubleCheck", "A@B.ZZ"}});

    EXPECT_EQ(Check(fields), 1);
    EXPECT_EQ(page_, "");
    EXPECT_EQ(trace_, "Required = 'name'\nRequired = 'Email'\nEmail = 'Email'\n"
                      "Email = 'EmailDoubleCheck'\nDoubleCheck = 'Email'\n");
}

} // namespace
