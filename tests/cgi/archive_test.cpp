// archive-format and sha256 - the archive's lines written and read back, the
// reader's refusals, and the digest that names a kept file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive-format.h"
#include "archive.h"
#include "sha256.h"
#include "support.h"

// FIPS 180-4's examples, a million 'a', and the messages at the edges of the padding.
TEST(Sha256Text, GivesTheStandardsDigests) {
    const struct {
        std::string data;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The padding fills the block (55), spills into a second (56), or takes one of its own.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto &c : cases) {
        char digest[Sha256TextSize];
        // The length goes in beside the pointer, so the empty message is a case of its own (length
        // 0) and none of the digests depends on the terminator behind the string's data.
        Sha256Text(c.data.data(), (int)c.data.size(), digest);
        // The message's length is printed on a failure because it tells the cases apart: 0, 3, 56
        // and so on. The two messages of 56 bytes are told apart by the digests printed with them.
        EXPECT_STREQ(digest, c.digest) << c.data.size();
    }
}

namespace {

// A record of plain C++ data, made into an ArchiveLine for the writer.
struct Record {
    std::vector<std::pair<std::string, std::string>> fields;
    struct File {
        // An index into fields, counted from 0: the file belongs to that field, whose value is the
        // file's name.
        int field;
        std::string type;
        int size;
        std::string digest;
        int at;
    };
    std::vector<File> files;
    std::string address = "192.0.2.7";
    // Written only when marked is set. The flag keeps a record without a mark apart from one whose
    // mark is an empty text, which the string alone could not do.
    std::string mark;
    bool marked = false;
};

// Formats the line three times: without a buffer to learn its length, into exactly that much room,
// and into one byte less, which has to give -1. The last call gets the buffer that is returned, so
// whatever it writes before it refuses must agree with the full text. A measuring call that fails
// with -1 would make the string's constructor throw.
std::string Written(const ArchiveLine &line) {
    int length = ArchiveLineFormat(&line, nullptr, 0);
    std::string text(length, '\0');
    EXPECT_EQ(ArchiveLineFormat(&line, &text[0], length), length);
    EXPECT_EQ(ArchiveLineFormat(&line, &text[0], length - 1), -1);
    return text;
}

// Builds the ArchiveLine as a set of pointers into the record's strings and into the two local
// vectors. Nothing is copied, so the line is good only within this call, and the formatted text is
// what goes back to the test.
std::string WriteRecord(const Record &record) {
    std::vector<ArchiveField> fields;
    // The loop takes references because data() is kept after the round. With a copy, the pointers
    // would lead into a string that ends with each round. The explicit lengths carry zero bytes
    // and empty names through.
    for (const auto &field : record.fields)
        fields.push_back({{field.first.data(), (int)field.first.size()},
                          {field.second.data(), (int)field.second.size()}});
    std::vector<ArchiveFile> files;
    for (const auto &file : record.files) {
        ArchiveFile made = {
            file.field, {file.type.data(), (int)file.type.size()}, file.size, {}, file.at};
        // The digest is an array within the record, unlike the other texts, so it is copied here;
        // snprintf() cuts it at the array's size and terminates it.
        snprintf(made.sha256, sizeof made.sha256, "%s", file.digest.c_str());
        files.push_back(made);
    }
    // Zeroing leaves the texts that are not set below with null bytes. That is how a record has no
    // outcome, and no mark unless it is marked; the reading test looks for that null again.
    ArchiveLine line = {};
    line.kind = ArchiveRecordLine;
    snprintf(line.id, sizeof line.id, "01022027-110213-22597-5f60");
    snprintf(line.time, sizeof line.time, "2027-01-02T11:02:13Z");
    line.address = {record.address.data(), (int)record.address.size()};
    line.configuration = 2;
    line.length = 57;
    if (record.marked)
        line.mark = {record.mark.data(), (int)record.mark.size()};
    line.fields = fields.data();
    line.fieldCount = (int)fields.size();
    line.files = files.data();
    line.fileCount = (int)files.size();
    return Written(line);
}

// Built from the length and not up to a terminator, so that a text with a zero byte inside
// compares whole.
std::string Text(ArchiveText text) {
    return std::string(text.bytes, text.length);
}

// Sixty-four hexadecimal digits, a digest in form only: no file's contents stand behind it. The
// refusals below take a digit away and add a "g", which keeps the length and spoils the form.
const std::string Digest(64, 'a');

} // namespace

// Whatever bytes a visitor sent come back as they were, and the line stays one line of UTF-8.
TEST(ArchiveLine, ARecordComesBackAsItWasWritten) {
    // Bytes 1 to 255 in one value. From 0x80 on they are no UTF-8, as a continuation byte cannot
    // follow 0x7F. The counter is an int because an unsigned char could not reach 256 and the loop
    // would not end. The zero byte is tried in a file's type further down.
    std::string everyByte;
    for (int byte = 1; byte < 256; byte++)
        everyByte += (char)byte;
    Record record;
    // Four of these are broken UTF-8 in different ways: E9 is a lead byte without its followers,
    // E2 82 the first two bytes of three, ED A0 80 would decode to the surrogate D800, and C0 AF
    // spells "/" (2F) in two bytes where one is enough. A field with an empty name and value has
    // to survive too.
    record.fields = {{"every", everyByte},
                     {"utf8", "Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
                     {"latin1", "caf\xE9"},
                     {"cut", "\xE2\x82"},
                     {"surrogate", "\xED\xA0\x80"},
                     {"overlong", "\xC0\xAF"},
                     {"", ""},
                     {"quotes", "\"\\/\b\f\n\r\t\x7F"},
                     {"file", "r\xE9sum\xE9.pdf"}};
    // The length 17 takes in the zero byte and the "x" after the 15 characters of the type;
    // without it the string would end at the zero. Field 8 is the last one above, counted from 0,
    // and field 2 is "latin1", whose name is no UTF-8 either.
    record.files = {{8, std::string("application/pdf\0x", 17), 1234, Digest, 0},
                    {2, "", 0, std::string(64, '0'), -1}};
    record.marked = true;
    record.mark = "trap";
    std::string line = WriteRecord(record);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The cast matters where char is signed: the bytes of the UTF-8 texts would be negative there,
    // and so less than a blank.
    for (char byte : line.substr(0, line.size() - 1))
        EXPECT_TRUE((unsigned char)byte >= ' ' && byte != 0x7F) << (int)byte;
    // The bytes 63 61 66 give "Y2Fm"; E9 alone gives "6Q" and two signs of padding. The whole
    // value goes into base64, not just the byte that is no UTF-8.
    EXPECT_NE(line.find("\"value\":{\"base64\":\"Y2Fm6Q==\"}"), std::string::npos) << line;

    ArchiveLine read;
    // The reader is given the line without its line feed, hence the length less one.
    ASSERT_EQ(ArchiveLineRead(&read, line.data(), (int)line.size() - 1), 1) << line;
    EXPECT_EQ(read.kind, ArchiveRecordLine);
    EXPECT_STREQ(read.id, "01022027-110213-22597-5f60");
    EXPECT_STREQ(read.time, "2027-01-02T11:02:13Z");
    EXPECT_EQ(Text(read.address), "192.0.2.7");
    EXPECT_EQ(read.configuration, 2);
    EXPECT_EQ(read.length, 57);
    EXPECT_EQ(Text(read.mark), "trap");
    ASSERT_EQ(read.fieldCount, (int)record.fields.size());
    for (int i = 0; i < read.fieldCount; i++) {
        EXPECT_EQ(Text(read.fields[i].name), record.fields[i].first);
        EXPECT_EQ(Text(read.fields[i].value), record.fields[i].second) << i;
        // The length does not count this terminator, but the reader puts one behind each value, so
        // a value without zero bytes can also be used as a C string.
        EXPECT_EQ(read.fields[i].value.bytes[read.fields[i].value.length], '\0');
    }
    ASSERT_EQ(read.fileCount, 2);
    EXPECT_EQ(read.files[0].field, 8);
    EXPECT_EQ(Text(read.files[0].type), std::string("application/pdf\0x", 17));
    EXPECT_EQ(read.files[0].size, 1234);
    EXPECT_EQ(read.files[0].sha256, Digest);
    EXPECT_EQ(read.files[0].at, 0);
    EXPECT_EQ(read.files[1].at, -1);
    EXPECT_EQ(read.outcome.bytes, nullptr);
    // What was read is written as it was.
    EXPECT_EQ(Written(read), line);
    // Comes after the last use of the texts, the second writing included: the release gives back
    // the memory of the line that was read and leaves a null pointer.
    ArchiveLineRelease(&read);
    EXPECT_EQ(read.memory, nullptr);
}

TEST(ArchiveLine, AnOutcomeAndAnExportComeBack) {
    // Written in the writer's own member order and without blanks, because the result is compared
    // byte for byte. The third is a record that carries its outcome in the same line, with empty
    // lists of fields and files.
    const char *outcomes[] = {
        "{\"id\":\"a-1\",\"time\":\"t\",\"outcome\":\"sent\"}\n",
        "{\"id\":\"a-1\",\"time\":\"t\",\"outcome\":\"not sent: RCPT TO failed (550) for "
        "b@example.org\",\"refused\":\"RCPT TO failed (550) for b@example.org\",\"resend\":true}\n",
        "{\"id\":\"a-1\",\"time\":\"t\",\"address\":\"0.0.0.0\",\"configuration\":1,\"length\":0,"
        "\"fields\":[],\"files\":[],\"outcome\":\"sent\",\"refused\":\"x\"}\n",
    };
    for (const char *text : outcomes) {
        ArchiveLine read;
        ASSERT_EQ(ArchiveLineRead(&read, text, (int)strlen(text) - 1), 1) << text;
        EXPECT_EQ(Written(read), text);
        ArchiveLineRelease(&read);
    }
}

// Around and between the members, JSON's blanks; members not known are passed over.
TEST(ArchiveLine, TakesWhatJsonAllowsAroundTheMembers) {
    const char *text =
        " { \"later\" : [1, -2.5e+3, {\"x\": [true, false, null]}, \"\\u00e9\"] ,\r\n"
        "\t\"id\" : \"a-1\" , \"time\":\"t\", \"outcome\" : \"\\u006eot sent: \\ud83d\\ude00 \\/\" "
        "} ";
    ArchiveLine read;
    ASSERT_EQ(ArchiveLineRead(&read, text, (int)strlen(text)), 1);
    EXPECT_EQ(read.kind, ArchiveOutcomeLine);
    EXPECT_EQ(Text(read.outcome), "not sent: \xF0\x9F\x98\x80 /");
    ArchiveLineRelease(&read);
}

// Each refusal stands for a line that this format never writes.
TEST(ArchiveLine, RefusesWhatIsNoArchiveLine) {
    // Stops before the fields and files, so that each case can add its own.
    const std::string record = "\"address\":\"a\",\"configuration\":1,\"length\":0,";
    const std::string field = "{\"name\":\"f\",\"value\":\"v.txt\"}";
    const std::string file = "\"size\":1,\"type\":\"t\",\"sha256\":\"" + Digest + "\"";
    const std::string head = "{\"id\":\"a-1\",\"time\":\"t\",";
    // Forty levels of nesting in a member that is otherwise passed over. The nesting of three
    // levels in the test above is accepted, so it is the depth that is refused.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // Mostly one change away from a good line. In base64, "/x==" leaves bits set that belong to no
    // byte, "QQ=" is one sign short, and an escape may not spell a digit. Configurations count
    // from 1, and 2147483648 is one more than an int holds. A file has to name an existing field,
    // repeat that field's value as its name, and come after the fields.
    const std::vector<std::string> lines = {
        "",
        "{}",
        "[]",
        head + "\"outcome\":\"sent\"",
        head + "\"outcome\":\"sent\"} x",
        head + "\"outcome\":\"sent\",}",
        head + "\"outcome\":\"sent\",\"outcome\":\"sent\"}",
        "{\"time\":\"t\",\"outcome\":\"sent\"}",
        "{\"id\":\"a 1\",\"time\":\"t\",\"outcome\":\"sent\"}",
        "{\"id\":\"" + std::string(40, 'a') + "\",\"time\":\"t\",\"outcome\":\"sent\"}",
        "{\"id\":\"a\\u0000\",\"time\":\"t\",\"outcome\":\"sent\"}",
        head + "\"outcome\":\"se\nt\"}",
        head + "\"outcome\":\"\xC3\"}",
        head + "\"outcome\":\"\\ud83d\"}",
        head + "\"outcome\":\"\\ude00\"}",
        head + "\"outcome\":\"\\x41\"}",
        head + "\"outcome\":{\"base64\":\"/x==\"}}",
        head + "\"outcome\":{\"base64\":\"QQ=\"}}",
        head + "\"outcome\":{\"base64\":\"Q\\u0051==\"}}",
        head + "\"outcome\":{\"base64\":\"QQ==\",\"more\":1}}",
        head + "\"outcome\":7}",
        head + "\"outcome\":\"sent\",\"resend\":1}",
        head + "\"outcome\":\"sent\",\"later\":" + deep + "}",
        head + "\"outcome\":\"sent\",\"later\":01}",
        head + "\"outcome\":\"sent\",\"address\":\"a\"}",
        head + record + "\"fields\":[],\"files\":[]",
        head + record + "\"files\":[]}",
        head + "\"address\":\"a\",\"configuration\":0,\"length\":0,\"fields\":[],\"files\":[]}",
        head + "\"address\":\"a\",\"configuration\":-1,\"length\":0,\"fields\":[],\"files\":[]}",
        head + "\"address\":\"a\",\"configuration\":1.5,\"length\":0,\"fields\":[],\"files\":[]}",
        head + "\"address\":\"a\",\"configuration\":2147483648,\"length\":0,\"fields\":[],"
               "\"files\":[]}",
        head + record + "\"fields\":[{\"name\":\"f\"}],\"files\":[]}",
        head + record + "\"fields\":[" + field + "],\"files\":[{\"field\":1,\"name\":\"v.txt\"," +
            file + "}]}",
        head + record + "\"fields\":[" + field + "],\"files\":[{\"field\":0,\"name\":\"w.txt\"," +
            file + "}]}",
        head + record + "\"fields\":[" + field + "],\"files\":[{\"field\":0,\"name\":\"v.txt\"," +
            "\"size\":1,\"type\":\"t\",\"sha256\":\"" + Digest.substr(1) + "g\"}]}",
        head + record + "\"fields\":[" + field + "],\"files\":[{\"field\":0,\"name\":\"v.txt\"," +
            "\"size\":1,\"type\":\"t\"}]}",
        head + record + "\"files\":[{\"field\":0,\"name\":\"v.txt\"," + file + "}],\"fields\":[" +
            field + "]}",
    };
    for (const std::string &line : lines) {
        ArchiveLine read;
        EXPECT_EQ(ArchiveLineRead(&read, line.data(), (int)line.size()), 0) << line;
        // A refusal leaves no memory behind, so a caller that gets 0 has nothing to release.
        EXPECT_EQ(read.memory, nullptr) << line;
    }
    // The same with the fields and the file as they should be is a record.
    std::string whole = head + record + "\"fields\":[" + field +
                        "],\"files\":[{\"field\":0,\"name\":\"v.txt\"," + file + "}]}";
    // Shows that the shared parts are sound, so that the refusals above come from what each case
    // changed.
    ArchiveLine read;
    ASSERT_EQ(ArchiveLineRead(&read, whole.data(), (int)whole.size()), 1) << whole;
    ArchiveLineRelease(&read);
}

TEST(ArchiveDay, NamesRealDatesOnly) {
    // Month, day, year. 2000 is a leap year because 400 divides it, 1900 is none although 4 does.
    // The last three have seven digits, nine digits and a letter.
    const struct {
        const char *text;
        int valid;
    } cases[] = {{"02112025", 1}, {"02292024", 1}, {"02292025", 0},  {"02292000", 1},
                 {"02291900", 0}, {"12312025", 1}, {"13012025", 0},  {"00012025", 0},
                 {"01002025", 0}, {"0101202", 0},  {"010120250", 0}, {"0101202x", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ArchiveDayValid(c.text), c.valid) << c.text;
}

TEST(ArchiveTimeSeconds, ReadsTheFormatsTimesOnly) {
    // Zero is a valid result, so a failure has to be -1. For 2000-03-01, the 10957 days up to the
    // new year and 60 more make 11017 days, or 951868800 seconds, and the time adds one. The 2024
    // case is the last second of a leap day.
    EXPECT_EQ(ArchiveTimeSeconds("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ArchiveTimeSeconds("2000-03-01T00:00:01Z"), 951868801);
    EXPECT_EQ(ArchiveTimeSeconds("2024-02-29T23:59:59Z"), 1709251199);
    for (const char *bad : {"2025-02-30T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-01 00:00:00Z",
                            "2025-01-01T00:00:00", "t", ""})
        EXPECT_EQ(ArchiveTimeSeconds(bad), -1) << bad;
}
