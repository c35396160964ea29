// file-access - the file helpers: the retries of FileOpen, the size it reports,
// appending in "at+" and the lock an appender holds, the take-back of a short
// write, the counts of FileRead and FileWrite, FileAppend, and the listing
// and removal of files.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cgi.h"
#include "platform.h"
#include "support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// What "\n" becomes in a file written in text mode.
#ifdef _WIN32
static const std::string TextLineEnd = "\r\n";
#else
static const std::string TextLineEnd = "\n";
#endif

// Waiting cannot bring a missing file or directory, so neither is tried again.
TEST(FileOpen, AMissingFileOrDirectoryIsRefusedAtOnce) {
    TempDir dir;
    // Mode "at+" would create a missing file, but not the directory it belongs in, so both cases
    // fail.
    const struct {
        const char *name;
        const char *mode;
    } cases[] = {{"missing.txt", "rb"}, {"missing/day.log", "at+"}};
    for (const auto &missing : cases) {
        // The start values are chosen to show what a failed open does: the file pointer is set to
        // null, the size is left untouched.
        FILE *file = stdin;
        int size = -7;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FileOpen(&file, (dir / missing.name).c_str(), &size, missing.mode), 0);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(file, nullptr) << missing.name;
        EXPECT_EQ(size, -7) << missing.name;
        // The limit equals twenty such pauses, which leaves room for a slow machine.
        EXPECT_LT(elapsed.count(), 0.2) << missing.name; // a single pause is 10 ms
    }
}

TEST(FileOpen, AppendModeCreatesAMissingFile) {
    TempDir dir;
    FILE *file = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&file, (dir / "new.log").c_str(), &size, "at+"), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(FileClose(&file), 1);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "new.log"));
}

TEST(FileOpen, AppendModeReportsTheSizeAndWritesAtTheEnd) {
    TempDir dir;
    WriteWholeFile(dir / "day.log", "first\n");
    FILE *file = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&file, (dir / "day.log").c_str(), &size, "at+"), 1);
    // The size is the one found at opening, the 6 bytes of "first\n", and not that after the
    // write.
    EXPECT_EQ(size, 6);
    int written = -1;
    EXPECT_EQ(FileWrite(file, "second\n", 7, &written), 1);
    // The count is of the characters handed over, even where text mode stores the line end as two
    // bytes.
    EXPECT_EQ(written, 7);
    // Closing comes before the check, since buffered text may reach the file only then.
    FileClose(&file);
    EXPECT_EQ(ReadWholeFile(dir / "day.log"), "first\nsecond" + TextLineEnd);
}

TEST(FileOpen, TakesBackslashPaths) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    WriteWholeFile(dir / "data/config.txt", "12345");
    FILE *file = nullptr;
    int size = -1;
    // Outside Windows a backslash is an ordinary character in a file name, so this opens only if
    // the path is converted on the way.
    std::string path = dir.path() + "\\data\\config.txt";
    ASSERT_EQ(FileOpen(&file, path.c_str(), &size, "rb"), 1);
    EXPECT_EQ(size, 5);
    FileClose(&file);
}

#ifndef _WIN32
// Only the rights of all others count; the owner's and the group's never do.
TEST(PlatformFileOthersRead, TellsTheRightsOfAllOthers) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    WriteWholeFile(dir / "data/config.txt", "PASSWORD: x\n");
    // Mode 0004 counts although the owner has no rights, and 0602 does not, as it lets others
    // write but not read.
    const struct {
        mode_t mode;
        int others;
    } cases[] = {{0644, 1}, {0604, 1}, {0004, 1}, {0640, 0}, {0660, 0}, {0600, 0}, {0602, 0}};
    std::string path = dir.path() + "\\data\\config.txt";
    for (const auto &c : cases) {
        // The rights are set through the native path, while the question below uses backslashes,
        // so that conversion is tested too.
        ASSERT_EQ(chmod((dir / "data/config.txt").c_str(), c.mode), 0);
        EXPECT_EQ(PlatformFileOthersRead(path.c_str()), c.others) << std::oct << c.mode;
    }
    // A file that doesn't exist gives 0, the same answer as one closed to others.
    EXPECT_EQ(PlatformFileOthersRead((dir / "missing.txt").c_str()), 0);
}

TEST(PlatformProcessId, IsThisProcess) {
    EXPECT_EQ(PlatformProcessId(), (int)getpid());
}
#endif

// What a write cut short by a full disk left is taken off the end again.
TEST(PlatformFileTakeBack, CutsTheFileBackToItsEndBeforeTheWrite) {
    TempDir dir;
    WriteWholeFile(dir / "day.log", "one" + TextLineEnd);
    FILE *file = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&file, (dir / "day.log").c_str(), &size, "at+"), 1);
    int written = 0;
    ASSERT_EQ(FileWrite(file, "two", 3, &written), 1);
    EXPECT_EQ(PlatformFileTakeBack(file, size, written), 1);
    ASSERT_EQ(FileWrite(file, "three\n", 6, &written), 1);
    FileClose(&file);
    EXPECT_EQ(ReadWholeFile(dir / "day.log"), "one" + TextLineEnd + "three" + TextLineEnd);
}

// Another appender would come between a write and its take-back; a reader is no trouble.
TEST(PlatformFileOpen, AnAppendingStreamHoldsOffOtherAppendersUntilClosed) {
    TempDir dir;
    std::string path = dir / "day.log";
    FILE *first = PlatformFileOpen(path.c_str(), "at+");
    ASSERT_NE(first, nullptr);
    setvbuf(first, nullptr, _IONBF, 0);
    for (const char *mode : {"at+", "at"}) {
        EXPECT_EQ(PlatformFileOpen(path.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(PlatformFileRefusalPasses(), 1) << mode;
    }
    int written = 0;
    ASSERT_EQ(PlatformFileWrite(first, "one\n", 4, &written), 1);
    EXPECT_EQ(written, 4);
    FILE *reader = PlatformFileOpen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    char got[8] = {};
    EXPECT_EQ(fread(got, 1, sizeof got - 1, reader), TextLineEnd.size() + 3);
    EXPECT_EQ(got, "one" + TextLineEnd);
    EXPECT_EQ(PlatformFileClose(reader), 1);

    EXPECT_EQ(PlatformFileClose(first), 1);
    FILE *second = PlatformFileOpen(path.c_str(), "at+");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PlatformFileClose(second), 1);
}

// A file read and rewritten whole under the append lock: read, emptied, written anew, held all
// along.
TEST(PlatformFileEmpty, StartsTheFileAnewWhileTheLockIsHeld) {
    TempDir dir;
    std::string path = dir / "state";
    WriteWholeFile(path, std::string("old record\0\xff", 13));
    FILE *file = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&file, path.c_str(), &size, "a+b"), 1);
    EXPECT_EQ(size, 13);
    char got[16] = {};
    int read = 0;
    EXPECT_EQ(FileRead(file, got, size, &read), 1);
    EXPECT_EQ(std::string(got, 13), std::string("old record\0\xff", 13));
    EXPECT_EQ(PlatformFileEmpty(file), 1);
    EXPECT_EQ(PlatformFileOpen(path.c_str(), "a+b"), nullptr);
    int written = 0;
    ASSERT_EQ(FileWrite(file, "new\n", 4, &written), 1);
    ASSERT_EQ(FileWrite(file, "more", 4, &written), 1);
    FileClose(&file);
    // Binary: the line end stays one byte on both systems.
    EXPECT_EQ(ReadWholeFile(path), "new\nmore");
}

// FileOpen() waits while another appender holds the file; the size it gives is the one left then.
TEST(FileOpen, WaitsForAnotherAppenderToLetGo) {
    TempDir dir;
    std::string path = dir / "day.log";
    FILE *first = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&first, path.c_str(), &size, "at+"), 1);
    auto start = std::chrono::steady_clock::now();
    std::thread letGo([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int written = 0;
        FileWrite(first, "one\n", 4, &written);
        FileClose(&first);
    });
    FILE *second = nullptr;
    EXPECT_EQ(FileOpen(&second, path.c_str(), &size, "at+"), 1);
    std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    letGo.join();
    EXPECT_GE(waited.count(), 0.25);
    EXPECT_EQ(size, (int)(3 + TextLineEnd.size()));
    FileClose(&second);
}

#ifndef _WIN32
// A writer that takes no lock (a shell's >>) may append behind the write; its line stays.
TEST(PlatformFileTakeBack, LeavesALineAppendedBehindTheWrite) {
    TempDir dir;
    FILE *file = nullptr;
    int size = -1;
    ASSERT_EQ(FileOpen(&file, (dir / "day.log").c_str(), &size, "at+"), 1);
    int written = 0;
    ASSERT_EQ(FileWrite(file, "par", 3, &written), 1);
    int other = open((dir / "day.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "whole\n", 6), 6);
    close(other);
    EXPECT_EQ(PlatformFileTakeBack(file, 0, 3), 0);
    FileClose(&file);
    EXPECT_EQ(ReadWholeFile(dir / "day.log"), "parwhole\n");
}
#endif

TEST(FileRead, ReportsAShortRead) {
    TempDir dir;
    WriteWholeFile(dir / "data.txt", "abcde");
    FILE *file = nullptr;
    int size = 0;
    ASSERT_EQ(FileOpen(&file, (dir / "data.txt").c_str(), &size, "rb"), 1);
    char buffer[16] = {};
    int read = -1;
    EXPECT_EQ(FileRead(file, buffer, 3, &read), 1);
    EXPECT_EQ(read, 3);
    // Only 2 of the 5 bytes are left when 10 are asked for. The result is 0, yet the count is set
    // and the bytes read are in the buffer.
    EXPECT_EQ(FileRead(file, buffer + 3, 10, &read), 0);
    EXPECT_EQ(read, 2);
    EXPECT_STREQ(buffer, "abcde");
    // Asking for nothing succeeds even at the end of the file.
    EXPECT_EQ(FileRead(file, buffer, 0, &read), 1);
    EXPECT_EQ(read, 0);
    FileClose(&file);
}

TEST(FileWrite, ReportsAShortWrite) {
    // On Linux this device refuses every write as if the disk were full.
    FILE *file = fopen("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    // Without a buffer the error shows in the write itself; otherwise three characters could wait
    // in memory and fail only at closing.
    setvbuf(file, nullptr, _IONBF, 0);
    int written = -1;
    EXPECT_EQ(FileWrite(file, "abc", 3, &written), 0);
    EXPECT_EQ(written, 0);
    // The pointer must become null even after a failed write.
    FileClose(&file);
    EXPECT_EQ(file, nullptr);
}

// The blocks of one append go in one after the other, at the end, and the offset is where.
TEST(FileAppend, AppendsTheBlocksWholeAndTellsWhereTheyBegan) {
    TempDir dir;
    std::string path = dir / "day.files";
    const FileBlock first[] = {{"ab", 2}, {"", 0}, {"c\nd", 3}};
    const FileBlock second[] = {{"\r\n", 2}};
    int offset = -1;
    ASSERT_EQ(FileAppend(path.c_str(), "ab", first, 3, &offset), 1);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(FileAppend(path.c_str(), "ab", second, 1, &offset), 1);
    EXPECT_EQ(offset, 5);
    ASSERT_EQ(FileAppend(path.c_str(), "ab", second, 0, nullptr), 1);
    EXPECT_EQ(ReadWholeFile(path), "abc\nd\r\n");
    EXPECT_EQ(FileAppend((dir / "missing/day.files").c_str(), "ab", second, 1, &offset), 0);
    EXPECT_EQ(offset, 5);
}

#ifndef _WIN32
// Sizes are ints: a file that the blocks would take past the largest one is left as it is.
TEST(FileAppend, LeavesAFileThatWouldPassTheLargestInt) {
    TempDir dir;
    std::string path = dir / "day.files";
    std::filesystem::path file(path);
    WriteWholeFile(path, "");
    std::filesystem::resize_file(file, 0x7FFFFFFF - 4);
    const FileBlock fits[] = {{"abc", 3}};
    const FileBlock over[] = {{"ab", 2}};
    int offset = -1;
    ASSERT_EQ(FileAppend(path.c_str(), "ab", fits, 1, &offset), 1);
    EXPECT_EQ(offset, 0x7FFFFFFF - 4);
    EXPECT_EQ(FileAppend(path.c_str(), "ab", over, 1, &offset), 0);
    EXPECT_EQ(std::filesystem::file_size(file), 0x7FFFFFFFu - 1);
}

// A symbolic link goes itself; what it leads to stays.
TEST(PlatformFileRemove, RemovesALinkAndNotItsTarget) {
    TempDir dir;
    WriteWholeFile(dir / "target.txt", "kept");
    ASSERT_EQ(symlink((dir / "target.txt").c_str(), (dir / "link.txt").c_str()), 0);
    EXPECT_EQ(PlatformFileRemove((dir / "link.txt").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "link.txt")));
    EXPECT_EQ(ReadWholeFile(dir / "target.txt"), "kept");
}
#endif

TEST(PlatformFileRemove, RemovesAFileByItsBackslashPathAndNoDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    std::filesystem::create_directory(dir / "logs/folder");
    WriteWholeFile(dir / "logs/day.txt", "x");
    EXPECT_EQ(PlatformFileRemove((dir.path() + "\\logs\\day.txt").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs/day.txt"));
    EXPECT_EQ(PlatformFileRemove((dir / "logs/day.txt").c_str()), 0);
    EXPECT_EQ(PlatformFileRemove((dir / "logs/folder").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "logs/folder"));
}

struct Listing {
    std::string directory;
    std::vector<std::string> names;
    std::string removed; // a name that the visit removes as it sees it
};

static void ListName(void *context, const char *name) {
    Listing *listing = (Listing *)context;
    listing->names.push_back(name);
    int removes = listing->removed == name;
    EXPECT_EQ(removes && !PlatformFileRemove((listing->directory + name).c_str()), 0) << name;
}

// Every entry but "." and "..", a folder too; the visit may remove what it is shown.
TEST(PlatformDirectoryList, ListsEveryEntryAndLetsTheVisitRemoveIt) {
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    Listing empty{dir.path() + "\\logs\\", {}, ""};
    ASSERT_EQ(PlatformDirectoryList(empty.directory.c_str(), ListName, &empty), 1);
    EXPECT_TRUE(empty.names.empty());
    std::vector<std::string> made = {"01012025.archive.jsonl", "01012025.log", ".hidden", "b c"};
    for (const std::string &name : made)
        WriteWholeFile(dir / ("logs/" + name), name);
    std::filesystem::create_directory(dir / "logs/folder");
    Listing listing{dir.path() + "\\logs\\", {}, "01012025.log"};
    ASSERT_EQ(PlatformDirectoryList(listing.directory.c_str(), ListName, &listing), 1);
    std::sort(listing.names.begin(), listing.names.end());
    made.push_back("folder");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(listing.names, made);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs/01012025.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "logs/01012025.archive.jsonl"));
    Listing missing{dir.path() + "\\none\\", {}, ""};
    EXPECT_EQ(PlatformDirectoryList(missing.directory.c_str(), ListName, &missing), 0);
}
