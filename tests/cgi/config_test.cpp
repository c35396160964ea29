// config - the configuration file: each case writes a small config.txt, loads
// it and compares a dump of the whole set, in which an entry shows only what is
// set (a body or a REQUIRED list that is present shows even when empty).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support.h"
#include "config.h"

// Entries are numbered from 1, as CONFIG numbers them. The keys come in the order of the table
// here, then the REQUIRED list, then the body, whatever their order in the file: "FROM" before
// "TO" still dumps "to" first. PORT, TLS, USER, PASSWORD and ATTACH are not in the table, so a
// case that sets one of them would not see it in the dump.
static std::string Dump(const ConfigSet *set) {
    std::string out = "count " + std::to_string(set->count);
    for (int i = 0; i < set->count; i++) {
        const ConfigEntry &entry = set->entries[i];
        // The first six texts are arrays inside the entry. The last three live outside it and are
        // asked for through ConfigOptionalText(), which gives an empty text when no line set them,
        // so both kinds can be tested by their first character.
        const std::pair<const char *, const char *> texts[] = {
            {"server", entry.server},
            {"log", entry.log},
            {"to", entry.to},
            {"from", entry.from},
            {"subject", entry.subject},
            {"success", entry.success},
            {"replyto", ConfigOptionalText(&entry, ConfigReplyTo)},
            {"honeypot", ConfigOptionalText(&entry, ConfigHoneypot)},
            {"charset", ConfigOptionalText(&entry, ConfigCharset)},
        };
        std::string prefix = " " + std::to_string(i + 1) + ".";
        for (const auto &[name, text] : texts)
            if (text[0])
                out += prefix + name + "=[" + text + "]";
        if (entry.required)
            out += prefix + "required=[" + entry.required + "]";
        if (entry.body)
            out += prefix + "body=[" + entry.body + "]";
    }
    return out;
}

struct LoadCase {
    const char *title;
    std::string file;
    std::string dump;
};

// Gives each test an empty set and a file to load it from, and checks at the end that every
// tracked block is back. The set is kept across the loads within a test, so each load also has to
// get rid of what the one before it left.
class ConfigLoad : public testing::Test {
  protected:
    void SetUp() override {
        // Counted before the set is made, so that the set's own record is among the blocks that
        // have to be gone in TearDown().
        blocksBefore = LiveBlocks();
        ConfigSetCreate(&set);
    }
    void TearDown() override {
        ConfigSetDestroy(&set);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(LiveBlocks(), blocksBefore);
    }
    int Load(const std::string &content) {
        // Each load overwrites the same file; a test that loads twice reads the second content
        // alone.
        WriteWholeFile(path, content);
        return ConfigSetLoad(set, path.c_str());
    }
    // The child that ends in the report leaves its blocks behind on purpose.
    void ExpectMemoryExceedsLimit(const std::string &content) {
        WriteWholeFile(path, content);
        // The statement runs in a child process, which has to end with status 1 and that message
        // on standard error. The set of the test itself stays as it was, so TearDown() can still
        // destroy it.
        EXPECT_EXIT(
            {
#if defined(__SANITIZE_ADDRESS__)
                __lsan_disable();
#endif
                ConfigSetLoad(set, path.c_str());
            },
            testing::ExitedWithCode(1), "Memory exceeds limit");
    }
    // The file's bytes handed over whole load as the file does, listened to or not.
    void ExpectLoads(const std::vector<LoadCase> &cases) {
        // Loads each case three times into the same set: from the file, from the bytes without a
        // listener, and from the bytes with one. The dump has to be the same each time, so a
        // listener cannot change what is loaded and no load builds on the one before.
        for (const LoadCase &c : cases) {
            SCOPED_TRACE(c.title);
            EXPECT_EQ(Load(c.file), 1);
            EXPECT_EQ(Dump(set), c.dump);
            EXPECT_EQ(ConfigSetLoadText(set, c.file.data(), (int)c.file.size(), nullptr), 1);
            EXPECT_EQ(Dump(set), c.dump);
            Listen(c.file);
            EXPECT_EQ(Dump(set), c.dump);
            // An empty file leaves no text, so there is no last byte to look at.
            if (c.file.empty())
                continue;
            EXPECT_EQ(set->size, (int)c.file.size());
            // The terminator takes the place of the file's last byte and is not added behind it.
            // The size therefore stays that of the file, and a last line without a line end loses
            // its last character.
            EXPECT_EQ(set->text[set->size - 1], '\0');
        }
    }
    // What the loader tells a listener of the file's lines, one text per line.
    std::vector<std::string> Listen(const std::string &file) {
        // The listener gets this vector's address as its context, and Tell() adds one text per
        // report. The vector must outlive the load, which it does, as the load ends before the
        // return.
        std::vector<std::string> told;
        ConfigListener listener = {Tell, &told};
        EXPECT_EQ(ConfigSetLoadText(set, file.data(), (int)file.size(), &listener), 1);
        return told;
    }
    // Static, because the listener holds a plain function pointer; what it needs of the test comes
    // in through the context.
    static void Tell(void *context, const ConfigLineReport *report);

    // Declared before path, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir dir;
    std::string path = dir / "config.txt";
    ConfigSet *set = nullptr;
    int blocksBefore = 0;
};

void ConfigLoad::Tell(void *context, const ConfigLineReport *report) {
    // Both tables are indexed by the report's enum values, so their order has to follow the enums.
    // A value added in the middle of either enum needs its name at the same place here.
    static const char *const kinds[] = {"unknown", "text",   "required",
                                        "body",    "config", "configcount"};
    static const char *const results[] = {"taken",    "ignored",   "nowhere", "range",
                                          "count<=0", "no marker", "too long"};
    // Starts with the line's offset in the file and its length, then the key and value. The colon
    // appears only if the line had one, which tells "TO" from "TO:", as both have an empty value.
    std::string text = "@" + std::to_string(report->offset) + "+" + std::to_string(report->length) +
                       " [" + report->key + "]" + (report->hasColon ? ":" : "") + "[" +
                       report->value + "] " + kinds[report->kind];
    if (report->kind == ConfigLineText)
        text += std::string("=") + ConfigKeyName(report->textKey);
    // The entry is the current one before the line, and the last number the current one after it;
    // 0 stands for none. "CONFIG: 3" thus shows entry 1 and current 3, and a CONFIGCOUNT that
    // drops the current entry ends in current 0.
    text += std::string(" ") + results[report->result] + " entry " + std::to_string(report->entry) +
            " count " + std::to_string(report->countBefore) + "->" +
            std::to_string(report->countAfter) + " current " + std::to_string(report->current);
    if (report->kind == ConfigLineConfig || report->kind == ConfigLineConfigCount)
        text += " n=" + std::to_string(report->number);
    // A BODY line without a marker has no block, so its offsets are left out of the text.
    if (report->kind == ConfigLineBody && report->result != ConfigLineNoMarker)
        text += " body " + std::to_string(report->bodyStart) + "-" +
                std::to_string(report->bodyEnd) + " on at " + std::to_string(report->resume);
    // The cast has to name the type whose address Listen() passed; the compiler cannot check it
    // through the void pointer.
    static_cast<std::vector<std::string> *>(context)->push_back(text);
}

// Each line as the loader split and applied it, with the reason for each one passed over.
TEST_F(ConfigLoad, AListenerIsToldOfEveryLine) {
    const std::string file = "\xEF\xBB\xBF  to: a@b\r\n" // 0: the key at 5, after the BOM
                             "TO\n"                      // 14: no colon: TO emptied
                             "# note: x\n"               // 17
                             "REQUIRED: n\n"             // 27
                             "CONFIG: 2\n"               // 39: above the count
                             "CONFIGCOUNT: 0\n"          // 49
                             "CONFIGCOUNT: 3\n"          // 64
                             "CONFIG: 3\n"               // 79
                             "Body\nhi\n:body tail\n"    // 89: body 94-97, on at 107
                             "CONFIGCOUNT: 2\n"          // 108: drops the current one
                             "HONEYPOT: w\n"             // 123: goes nowhere
                             "BODY\n"                    // 135: its body goes nowhere
                             "x:BODY\n"                  // 140: body 140-141, on at 146
                             "BODY\n"                    // 147: no marker
                             "CONFIG: x\n"               // 152: numbered from 1
                             "SUBJCT: y\n"               // 162: still passed over
                             "FROM " +
                             std::string(320, 'f') + // 172: ends the reading
                             "\nTO: never\n";
    // The offsets count from the start of the file. The first key is at 5, behind three bytes of
    // byte order mark and two blanks; its 7 characters and the CR LF put the next line at 14. The
    // body "hi" with its line end is 94 to 97, the end not included; the marker and its tail lead
    // on to 107, the line end before the next line. The line of 325 characters is reported without
    // key or value, and nothing after it is reported.
    const std::vector<std::string> expected = {
        "@5+7 [to]:[a@b] text=TO taken entry 1 count 1->1 current 1",
        "@14+2 [TO][] text=TO taken entry 1 count 1->1 current 1",
        "@17+9 [# note]:[x] unknown ignored entry 1 count 1->1 current 1",
        "@27+11 [REQUIRED]:[n] required taken entry 1 count 1->1 current 1",
        "@39+9 [CONFIG]:[2] config range entry 1 count 1->1 current 1 n=2",
        "@49+14 [CONFIGCOUNT]:[0] configcount count<=0 entry 1 count 1->1 current 1 n=0",
        "@64+14 [CONFIGCOUNT]:[3] configcount taken entry 1 count 1->3 current 1 n=3",
        "@79+9 [CONFIG]:[3] config taken entry 1 count 3->3 current 3 n=3",
        "@89+4 [Body][] body taken entry 3 count 3->3 current 3 body 94-97 on at 107",
        "@108+14 [CONFIGCOUNT]:[2] configcount taken entry 3 count 3->2 current 0 n=2",
        "@123+11 [HONEYPOT]:[w] text=HONEYPOT nowhere entry 0 count 2->2 current 0",
        "@135+4 [BODY][] body nowhere entry 0 count 2->2 current 0 body 140-141 on at 146",
        "@147+4 [BODY][] body no marker entry 0 count 2->2 current 0",
        "@152+9 [CONFIG]:[x] config range entry 0 count 2->2 current 0 n=0",
        "@162+9 [SUBJCT]:[y] unknown ignored entry 0 count 2->2 current 0",
        "@172+325 [][] unknown too long entry 0 count 2->2 current 0",
    };
    EXPECT_EQ(Listen(file), expected);
    // TO was emptied by the line without a colon, and the body went with entry 3 when the count
    // fell to 2. The REQUIRED list of entry 1 is all that is left.
    EXPECT_EQ(Dump(set), "count 2 1.required=[n,]");
}

TEST_F(ConfigLoad, KeysAndValues) {
    // The key is what stands before the first colon, so "TO " with a blank is another key and is
    // passed over. Control characters count as blanks at a line's edges, but bytes from 128 up do
    // not. That case would fail if such bytes were compared as negative characters and trimmed.
    ExpectLoads({
        {"one line", "TO: sales\r\n", "count 1 1.to=[sales]"},
        {"value trimmed", "subject:   Hello there   \n", "count 1 1.subject=[Hello there]"},
        {"blank before the colon", "TO : sales\n", "count 1"},
        {"no blank after it", "TO:sales\n", "count 1 1.to=[sales]"},
        {"any case", "server: s\nLog: l\ntO: t\nFrom: f\nSUBJECT: j\nsuccess: u\n",
         "count 1 1.server=[s] 1.log=[l] 1.to=[t] 1.from=[f] 1.subject=[j] 1.success=[u]"},
        {"later colons kept", "SUCCESS: http://web.example:8080/a:b\n",
         "count 1 1.success=[http://web.example:8080/a:b]"},
        {"the later line wins", "TO: first\nTO: second\n", "count 1 1.to=[second]"},
        {"no colon: empty value", "TO: first\nTO\n", "count 1"},
        {"ignored lines", ":sales\nTOX: a\nXTO: b\nTO-: c\n-\nto\tx: d\nFROM: e\n",
         "count 1 1.from=[e]"},
        {"indentation and blank lines", "\n\n \t  TO:\t \t sales \t\x01\n\r\n  \x1f FROM: web\n",
         "count 1 1.to=[sales] 1.from=[web]"},
        {"bytes from 128 up", "SUBJECT: caf\xE9 \x80\xFF\n",
         "count 1 1.subject=[caf\xE9 \x80\xFF]"},
        {"last line end not read", "SUCCESS: /thanks.html\n", "count 1 1.success=[/thanks.html]"},
        {"so a last line without one loses a character", "SUCCESS: /thanks.html",
         "count 1 1.success=[/thanks.htm]"},
        {"one byte", "X", "count 1"},
        {"empty file", "", "count 1"},
    });
}

// REPLYTO, HONEYPOT and CHARSET are kept as written, for the current entry;
// whether a CHARSET can be used is decided when the mail is written.
TEST_F(ConfigLoad, MailKeys) {
    // The longest value follows from the line, not the text: "REPLYTO: " takes 9 characters, and
    // 310 more make 319, which with the terminator fill ConfigTextSize.
    ExpectLoads({
        {"each key", "REPLYTO: &name; <&Email;>\nHONEYPOT: website\nCHARSET: utf-8\n",
         "count 1 1.replyto=[&name; <&Email;>] 1.honeypot=[website] 1.charset=[utf-8]"},
        {"any case", "ReplyTo: r\nhoneyPot: h\ncharset: c\n",
         "count 1 1.replyto=[r] 1.honeypot=[h] 1.charset=[c]"},
        {"current entry", "CONFIGCOUNT: 2\nCONFIG: 2\nCHARSET: utf-8\nCONFIG: 1\nHONEYPOT: x\n",
         "count 2 1.honeypot=[x] 2.charset=[utf-8]"},
        {"not a token, kept", "CHARSET: utf 8;\n", "count 1 1.charset=[utf 8;]"},
        {"other spellings ignored", "REPLY-TO: a\nReply To: b\nHONEY_POT: c\nCHAR SET: d\n",
         "count 1"},
        {"the longest value", "REPLYTO: " + std::string(310, 'r') + "\n",
         "count 1 1.replyto=[" + std::string(310, 'r') + "]"},
    });
}

TEST_F(ConfigLoad, RequiredLists) {
    // Each line adds its value and a comma to the list, so the list always ends in one and several
    // lines join up without further work. A line without a value adds the comma alone. The value
    // is not split or trimmed inside, so the blank before "email" stays.
    ExpectLoads({
        {"one line", "REQUIRED: name,email\n", "count 1 1.required=[name,email,]"},
        {"two lines", "REQUIRED: name\nTO: x\nREQUIRED: email\n",
         "count 1 1.to=[x] 1.required=[name,email,]"},
        {"blanks kept inside", "REQUIRED: name, email\n", "count 1 1.required=[name, email,]"},
        {"empty value", "REQUIRED\n", "count 1 1.required=[,]"},
        {"per entry, in file order",
         "CONFIGCOUNT: 2\nREQUIRED: name\nCONFIG: 2\nREQUIRED: phone\nCONFIG: 1\nREQUIRED: email\n",
         "count 2 1.required=[name,email,] 2.required=[phone,]"},
    });
}

TEST_F(ConfigLoad, ConfigAndConfigCount) {
    // A CONFIG outside 1 to the count leaves the current entry as it is; text that is no number
    // reads as 0, and a number ends at the first character that is no digit, so "+2nd" is 2. When
    // the count falls below the current entry there is none, and lines go nowhere until a valid
    // CONFIG: in that case "CONFIG: 3" with a count of 2 does not end it, "CONFIG: 2" does.
    ExpectLoads({
        {"CONFIG above count", "CONFIG: 2\nTO: a\n", "count 1 1.to=[a]"},
        {"CONFIGCOUNT then CONFIG", "CONFIGCOUNT: 3\nCONFIG: 3\nTO: c\n", "count 3 3.to=[c]"},
        {"invalid CONFIG lines ignored",
         "CONFIGCOUNT: 3\nCONFIG: 3\nCONFIG: 0\nCONFIG: 4\nCONFIG: x\nCONFIG: -1\n"
         "CONFIG: 99999999999999999999\nCONFIG\nTO: c\n",
         "count 3 3.to=[c]"},
        {"number with sign and tail", "CONFIGCOUNT: 3\nCONFIG:  +2nd\nTO: b\n", "count 3 2.to=[b]"},
        {"growing keeps entry 1",
         "TO: a\nREQUIRED: r\nBODY\nb\n:BODY\nCONFIGCOUNT: 3\nCONFIG: 2\nTO: two\n",
         "count 3 1.to=[a] 1.required=[r,] 1.body=[b\n] 2.to=[two]"},
        {"growing keeps the current entry", "CONFIGCOUNT: 2\nCONFIG: 2\nCONFIGCOUNT: 5\nTO: t\n",
         "count 5 2.to=[t]"},
        {"shrinking drops entries",
         "TO: a\nCONFIGCOUNT: 3\nCONFIG: 3\nREQUIRED: gone\nCONFIG: 1\nCONFIGCOUNT: 1\nFROM: f\n",
         "count 1 1.to=[a] 1.from=[f]"},
        {"lines after dropping the current entry go nowhere",
         "CONFIGCOUNT: 3\nCONFIG: 3\nREQUIRED: gone\nCONFIGCOUNT: 2\nTO: lost\nREQUIRED: lost\n"
         "BODY\nlost\n:BODY\nSUBJECT: lost\nCONFIG: 3\nFROM: lost\nCONFIG: 2\nFROM: kept\n",
         "count 2 2.from=[kept]"},
        {"counts that change nothing",
         "CONFIGCOUNT: 2\nCONFIGCOUNT: 0\nCONFIGCOUNT: -4\nCONFIGCOUNT: 2\nCONFIGCOUNT: x\nTO: a\n",
         "count 2 1.to=[a]"},
    });
}

static std::string Repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

// The array keeps its room when the set shrinks and grows by doubling; what
// the file gives must not depend on it.
TEST_F(ConfigLoad, ShrinkingAndGrowingKeepsAndEmptiesEntries) {
    // Asks for one more entry a hundred times and writes to it at once, so the array has to move
    // several times with filled entries in it. Every seventh entry also owns a REQUIRED list,
    // whose pointer has to move along.
    std::string rising;
    std::string risingDump = "count 100";
    for (int i = 1; i <= 100; i++) {
        std::string n = std::to_string(i);
        rising += "CONFIGCOUNT: " + n + "\nCONFIG: " + n + "\nTO: t" + n + "\n";
        if (i % 7 == 0)
            rising += "REQUIRED: r" + n + "\n";
    }
    // Built in the order of Dump(): by entry, the "to" text before the REQUIRED list.
    for (int i = 1; i <= 100; i++) {
        std::string n = std::to_string(i);
        risingDump += " " + n + ".to=[t" + n + "]";
        if (i % 7 == 0)
            risingDump += " " + n + ".required=[r" + n + ",]";
    }
    // The last case aims at the written bits, kept in 64-bit words. Entries 4097 and 4100 have the
    // indexes 4096 and 4099, both in word 64, and 8999 is in word 140. Shrinking to 4098 has to
    // drop the second and third and keep the first, so it must split a word and also reach one far
    // behind it. After growing back, 4100 and 8999 have to be empty.
    ExpectLoads({
        {"dropped entries come back empty",
         "TO: a\nREQUIRED: r\nBODY\nb\n:BODY\nCONFIGCOUNT: 4\nCONFIG: 3\nTO: c\nREQUIRED: x\n"
         "BODY\nb3\n:BODY\nCONFIG: 4\nSUBJECT: s\nCONFIGCOUNT: 2\nCONFIGCOUNT: 4\n",
         "count 4 1.to=[a] 1.required=[r,] 1.body=[b\n]"},
        {"kept entries through many cycles",
         "CONFIGCOUNT: 2\nCONFIG: 2\nFROM: f\n" +
             Repeated("CONFIGCOUNT: 3\nCONFIG: 3\nREQUIRED: gone\nTO: gone\nCONFIG: 2\n"
                      "REQUIRED: two\nCONFIGCOUNT: 2\n",
                      40),
         "count 2 2.from=[f] 2.required=[" + Repeated("two,", 40) + "]"},
        {"growing past the room after a shrink",
         "TO: a\nCONFIGCOUNT: 6\nCONFIG: 6\nTO: f\nCONFIGCOUNT: 2\nCONFIG: 2\nFROM: b\n"
         "CONFIGCOUNT: 40\nCONFIG: 40\nTO: z\n",
         "count 40 1.to=[a] 2.from=[b] 40.to=[z]"},
        {"rising one at a time", rising, risingDump},
        {"written entries far apart",
         "CONFIGCOUNT: 9000\nCONFIG: 8999\nTO: x\nCONFIG: 4100\nREQUIRED: y\nCONFIG: 4097\n"
         "TO: z\nCONFIGCOUNT: 4098\nCONFIGCOUNT: 9000\nCONFIG: 1\nFROM: f\n",
         "count 9000 1.from=[f] 4097.to=[z]"},
    });
}

// A dropped entry's REQUIRED list is released when the entry is dropped, not
// kept in the room until the set is cleared.
TEST_F(ConfigLoad, DroppedEntriesReleaseTheirListsAtOnce) {
    ASSERT_EQ(Load("CONFIGCOUNT: 2\nCONFIG: 2\nREQUIRED: two\n"), 1);
    // The blocks of a set with two entries and one list, taken as the measure for the longer load
    // below. Blocks are counted and not bytes, so the larger array kept there does not matter.
    int plain = LiveBlocks();
    // Twenty rounds give entries 29 and 30 a list each and then drop them, forty lists in all. The
    // last lines leave the same contents as the load above. A list kept in a dropped entry, or
    // lost when the entry came back, would show as an extra block.
    ASSERT_EQ(Load("CONFIGCOUNT: 30\n" +
                   Repeated("CONFIG: 30\nREQUIRED: gone\nCONFIG: 29\nREQUIRED: gone\n"
                            "CONFIGCOUNT: 2\nCONFIGCOUNT: 30\n",
                            20) +
                   "CONFIGCOUNT: 2\nCONFIG: 2\nREQUIRED: two\n"),
              1);
    EXPECT_EQ(Dump(set), "count 2 2.required=[two,]");
    EXPECT_EQ(LiveBlocks(), plain);
}

TEST_F(ConfigLoad, BodyBlocks) {
    // A block begins on the line after BODY and ends where the marker starts, so "see:body" gives
    // "see". What follows the marker is skipped up to a line end or a tab. In "marker losing the
    // last byte" the terminator overwrites the "Y", no marker is left, and the lines are read as
    // settings. In "no marker after a block" the marker before the second BODY line does not count
    // for it.
    ExpectLoads({
        {"lines kept as written", "BODY\nHello\nTO: nobody\n:BODY\n",
         "count 1 1.body=[Hello\nTO: nobody\n]"},
        {"line ends kept", "BODY\r\nHello\r\n:BODY\r\nTO: x\r\n",
         "count 1 1.to=[x] 1.body=[Hello\r\n]"},
        {"blank lines and indentation kept", "body:\n\n  x\n:BODY trailing words\nTO: t\n",
         "count 1 1.to=[t] 1.body=[\n  x\n]"},
        {"no marker: read as settings", "BODY\nTO: a\n", "count 1 1.to=[a]"},
        {"marker found in any case and anywhere", "Body: value unused\nsee:body rest\nTO: a\n",
         "count 1 1.to=[a] 1.body=[see]"},
        {"a tab ends the skipped tail", "BODY\nx\n:BODY\tTO: a\n", "count 1 1.to=[a] 1.body=[x\n]"},
        {"the tail up to the line end is skipped", "BODY\nx:BODYTO: a\nFROM: f\n",
         "count 1 1.from=[f] 1.body=[x]"},
        {"empty body", "BODY\n:body\n", "count 1 1.body=[]"},
        {"a later block replaces", "BODY\na\n:BODY\nBODY\nb\n:BODY\n", "count 1 1.body=[b\n]"},
        {"marker losing the last byte", "BODY\nx\n:BODY", "count 1"},
        {"no marker after a block", "BODY\nx\n:BODY\nBODY\nTO: a\nBODY\nFROM: b\n",
         "count 1 1.to=[a] 1.from=[b] 1.body=[x\n]"},
        {"per entry", "CONFIGCOUNT: 2\nCONFIG: 2\nBODY\nb2\n:BODY\nCONFIG: 1\nBODY\nb1\n:BODY\n",
         "count 2 1.body=[b1\n] 2.body=[b2\n]"},
    });
}

// Every BODY line without a marker after it once searched the rest of the
// text, which made a large file of such lines take minutes to load.
TEST_F(ConfigLoad, ManyBodyLinesWithoutAMarkerLoadQuickly) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine each take of the kernel mutex by a checked call is a round trip "
                    "to wineserver, and this load makes millions of them";
#endif
    std::string file;
    // Gives 204797 lines, 1023985 bytes, and the TO line brings them to 1023991, just within the
    // 1024000 that the loader reads. A search to the end for each of these lines would look at
    // some hundred thousand million bytes.
    while (file.size() < 1024000 - 16)
        file += "BODY\n";
    file += "TO: a\n";
    // A steady clock, so that setting the system's time cannot change the result. The time
    // includes writing the file.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Load(file), 1);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Dump(set), "count 1 1.to=[a]");
    // Wide enough for a slow machine or a build with checks; it is there to tell seconds from
    // minutes.
    EXPECT_LT(elapsed.count(), 10.0);
}

// One configuration written with each kind of line end reads the same; its
// body keeps the file's own line ends.
TEST_F(ConfigLoad, EveryKindOfLineEnd) {
    // A "|" stands for the line end under test; the layout uses the character for nothing else.
    const char *layout = "CONFIGCOUNT: 2|CONFIG: 2|TO: sales|BODY|Hello|  indented|:BODY|"
                         "REQUIRED: a|CONFIG: 1|FROM: web|";
    for (std::string end : {"\r\n", "\n", "\r", "\n\r"}) {
        std::string file;
        for (const char *c = layout; *c; c++)
            file += *c == '|' ? end : std::string(1, *c);
        // The body starts right behind the line end of BODY, so an end of two characters has to be
        // passed over as one, in either order. If "\n\r" were taken for two ends, the body would
        // begin with a stray "\r".
        std::string expected = "count 2 1.from=[web] 2.to=[sales] 2.required=[a,] 2.body=[Hello" +
                               end + "  indented" + end + "]";
        ExpectLoads({{"line end", file, expected}});
    }
}

TEST_F(ConfigLoad, ALineOf320BytesEndsTheReading) {
    // "SERVER: " has 8 characters, so 311 more make 319, the most that fits with a terminator;
    // substr(8) below is the value alone.
    const std::string server319 = "SERVER: " + std::string(311, 's');
    const std::string server320 = server319 + "s";
    // Indentation is passed over before the line is measured, but trailing blanks are measured
    // before they are trimmed. "FROM: x" has 7 characters: with 313 blanks it is 320 and ends the
    // reading, with 312 it still fits. The lines before the long one keep their effect.
    ExpectLoads({
        {"319 bytes", server319 + "\nTO: after\n",
         "count 1 1.server=[" + server319.substr(8) + "] 1.to=[after]"},
        {"319 bytes with indentation", "\t  " + server319 + "\nTO: after\n",
         "count 1 1.server=[" + server319.substr(8) + "] 1.to=[after]"},
        {"320 bytes", "TO: before\n" + server320 + "\nTO: after\n", "count 1 1.to=[before]"},
        {"trailing blanks count", "TO: before\nFROM: x" + std::string(313, ' ') + "\nTO: after\n",
         "count 1 1.to=[before]"},
        {"319 with trailing blanks", "FROM: x" + std::string(312, ' ') + "\nTO: after\n",
         "count 1 1.to=[after] 1.from=[x]"},
    });
}

TEST_F(ConfigLoad, AFileUpTo1024000BytesIsRead) {
    // The setting takes 6 bytes and the line ends fill up to exactly 1024000.
    std::string file = "TO: a\n" + std::string(1024000 - 6, '\n');
    ASSERT_EQ(Load(file), 1);
    EXPECT_EQ(Dump(set), "count 1 1.to=[a]");
    EXPECT_EQ(set->size, 1024000);

    // One byte more and the whole file is refused, not read up to the limit: the load gives 0, and
    // the TO line at its start has no effect.
    EXPECT_EQ(Load(file + "\n"), 0);
    EXPECT_EQ(Dump(set), "count 1");
    EXPECT_EQ(set->text, nullptr);
    EXPECT_EQ(set->size, 0);
}

TEST_F(ConfigLoad, AnEmptyFileNeedsNoText) {
    // Gives 1, while a file that cannot be read gives 0. The sets look the same, so the result is
    // all that tells the two apart.
    ASSERT_EQ(Load(""), 1);
    EXPECT_EQ(Dump(set), "count 1");
    EXPECT_EQ(set->text, nullptr);
    EXPECT_EQ(set->size, 0);
}

TEST_F(ConfigLoad, AMissingFileLeavesOneEmptyEntry) {
    // Fills the set first, to show that a load that fails also drops the earlier entries and does
    // not leave the old configuration in place.
    ASSERT_EQ(Load("CONFIGCOUNT: 3\nTO: a\n"), 1);
    EXPECT_EQ(ConfigSetLoad(set, (dir / "missing.txt").c_str()), 0);
    EXPECT_EQ(Dump(set), "count 1");
    EXPECT_EQ(set->text, nullptr);
    EXPECT_EQ(set->size, 0);
}

TEST_F(ConfigLoad, ABackslashPathIsFound) {
    WriteWholeFile(path, "TO: a\n");
    // Outside Windows a backslash is an ordinary character in a file name, so this path is found
    // there only if the separators are converted on the way to the open.
    std::string windowsPath = dir.path() + "\\config.txt";
    EXPECT_EQ(ConfigSetLoad(set, windowsPath.c_str()), 1);
    EXPECT_EQ(Dump(set), "count 1 1.to=[a]");
}

// A load begins by releasing all that the set held, its text, lists and room
// included, and keeps only the record and an array of one entry.
TEST_F(ConfigLoad, ALoadEmptiesTheSetFirst) {
    // Fills everything a set can own here: two entries, a REQUIRED list and the file's text with a
    // body in it.
    ASSERT_EQ(Load("CONFIGCOUNT: 2\nREQUIRED: a\nBODY\nb\n:BODY\n"), 1);
    ASSERT_EQ(Load(""), 1);
    EXPECT_EQ(Dump(set), "count 1");
    EXPECT_EQ(set->text, nullptr);
    EXPECT_EQ(set->size, 0);
    // The room of the first load is not kept. Room is kept within one load, while CONFIGCOUNT
    // lines shrink and grow the set, but not from one load to the next.
    EXPECT_EQ(set->capacity, 1);
    EXPECT_EQ(LiveBlocks(), blocksBefore + 3); // the record, the entry and its written bits
}

// A count whose array no int can measure must reach the tracked memory's own
// refusal, not an overflowed size.
TEST_F(ConfigLoad, AHugeConfigCountEndsTheProcessThroughTrackedMemory) {
    // Twenty nines are too many even for 64 bits. The six texts alone make an entry 1920 bytes, so
    // an int can measure no more than about 1118000 entries; a size that wrapped round could come
    // out small and be granted.
    ExpectMemoryExceedsLimit("CONFIGCOUNT: 99999999999999999999\n");
}

// The room kept from an earlier, larger count is given back before a count
// near the limit is refused, and a count that fits is not refused for the
// doubling: these files load as they did when every resize allocated anew.
TEST_F(ConfigLoad, TheRoomKeptDoesNotMoveTheMemoryLimit) {
    // Room for 50000 entries held beside the new 60000 would be 110000 entries, over 211 million
    // bytes in their six texts alone. So the old room has to go first, which is possible as one
    // entry is in use.
    ASSERT_EQ(
        Load("CONFIGCOUNT: 50000\nCONFIGCOUNT: 1\nCONFIGCOUNT: 60000\nCONFIG: 60000\nTO: x\n"), 1);
    EXPECT_EQ(set->count, 60000);
    // The last entry, index 59999, was written by the file, so the array really reaches that far.
    EXPECT_STREQ(set->entries[59999].to, "x");
    // Growing by one makes the array double its room. For 60001 doubling again could ask for about
    // 120000 entries, so the growth has to settle for the count itself when the double does not
    // fit.
    ASSERT_EQ(Load("CONFIGCOUNT: 30000\nCONFIGCOUNT: 30001\nCONFIGCOUNT: 60001\n"), 1);
    EXPECT_EQ(set->count, 60001);
    // Here the count alone is too large, so it is refused even after the room for 2000 entries is
    // given back.
    ExpectMemoryExceedsLimit("CONFIGCOUNT: 2000\nCONFIGCOUNT: 1\nCONFIGCOUNT: 140000\n");
}

struct ReadLineCase {
    std::string text;
    std::vector<std::string> lines; // the lines read before the reading ends
    bool atEnd;                     // whether it ended at the end of the text
};

struct LinesRead {
    std::vector<std::string> lines;
    // Stays true unless a line is reported as too long; reaching the end of the text has no report
    // of its own.
    bool atEnd = true;
};

// A line without ':' is all key.
static void NoteLine(void *context, const ConfigLineReport *report) {
    LinesRead *read = static_cast<LinesRead *>(context);
    // A line that is too long is reported with an empty key. It is noted in the flag and not in
    // the list, where it would look like a line that was read.
    if (report->result == ConfigLineTooLong)
        read->atEnd = false;
    else
        read->lines.push_back(report->key);
}

// The loader's lines, as its listener is told of them.
TEST_F(ConfigLoad, ReadingSplitsTrimsAndStopsAtALineThatDoesNotFit) {
    const std::string fits(ConfigTextSize - 1, 'f'), tooLong(ConfigTextSize, 'f');
    // Blank lines are not reported, so a run of line ends yields no empty texts. Control
    // characters are trimmed at the end of a line and kept inside it. With three blanks behind it,
    // the 319 characters make a line of 322, which does not fit, and the list stays empty; with
    // three blanks before it, the line is read.
    const ReadLineCase cases[] = {
        {"a\r\nb", {"a", "b"}, true},
        {"a\n\rb\r\rc", {"a", "b", "c"}, true},
        {"  a  \n\n\n", {"a"}, true},
        {"-\n", {"-"}, true},
        {"a\x01\x1f b\x01", {"a\x01\x1f b"}, true},
        {"", {}, true},
        {fits + "\n" + tooLong + "\nx", {fits}, false},
        {fits + "   \nx", {}, false},
        {"   " + fits + "\nx", {fits, "x"}, true},
    };
    for (const ReadLineCase &c : cases) {
        SCOPED_TRACE(c.text);
        LinesRead read;
        ConfigListener listener = {NoteLine, &read};
        // The loader does not read a file's last byte.
        std::string file = c.text + "\n";
        // A line that does not fit ends the reading but is no failure: the load gives 1 in those
        // cases too, and only the listener learns of it.
        ASSERT_EQ(ConfigSetLoadText(set, file.data(), (int)file.size(), &listener), 1);
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.atEnd, c.atEnd);
    }
}
