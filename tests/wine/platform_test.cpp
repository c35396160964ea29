// platform-win32 - what the Win32 platform layer does that the shared tests
// cannot reach from the POSIX side: devices refused by PlatformFileOpen(),
// which refusals pass with waiting (and FileOpen()'s retries on them), the
// clock, the process id, the readers of a file, binary standard input,
// TCP_NODELAY, the DLLs that the layer loads when first needed, and another
// user's rights, which it cannot tell. The lock of an appending stream is
// tested with the file helpers (tests/cgi/file_test.cpp), on both systems.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cgi.h"
#include "platform-net.h"
#include "platform-user.h"
#include "platform-win32-library.h"
#include "platform.h"

namespace {

std::string TempPath(const std::string &name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// A device name is one in any directory and with any extension.
TEST(PlatformFileOpen, RefusesADeviceInEveryMode) {
    std::string inTemp = TempPath("nul");
    for (const char *path : {"NUL", "nul", "CON", "NUL.log", "\\\\.\\NUL", inTemp.c_str()})
        for (const char *mode : {"rb", "rt", "at", "at+", "wt"})
            EXPECT_EQ(PlatformFileOpen(path, mode), nullptr) << path << " " << mode;
}

TEST(PlatformFileOpen, RefusesADirectoryInEveryMode) {
    std::string path = TempPath("platform-test-dir");
    std::filesystem::create_directory(path);
    for (std::string name : {path, path + "\\"})
        for (const char *mode : {"rb", "rt", "at", "at+", "wt"})
            EXPECT_EQ(PlatformFileOpen(name.c_str(), mode), nullptr) << name << " " << mode;
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::remove(path);
}

// Written through, a symbolic link would lead the log elsewhere; read, it is the file.
TEST(PlatformFileOpen, RefusesASymbolicLinkForWritingOnly) {
    std::string target = TempPath("platform-target.txt");
    std::string link = TempPath("platform-link.txt");
    std::ofstream(target) << "x";
    // Windows XP, for which the tests are built, has no symbolic links.
    using CreateLink = BOOLEAN(WINAPI *)(const char *, const char *, DWORD);
    auto createLink = reinterpret_cast<CreateLink>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
    // Wine's CreateSymbolicLinkA() answers TRUE and makes nothing.
    if (createLink == nullptr || !createLink(link.c_str(), target.c_str(), 0) ||
        GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::filesystem::remove(target);
        GTEST_SKIP() << "the system made no symbolic link";
    }
    for (const char *mode : {"at", "at+", "wt", "rb+"})
        EXPECT_EQ(PlatformFileOpen(link.c_str(), mode), nullptr) << mode;
    FILE *file = PlatformFileOpen(link.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fgetc(file), 'x');
    fclose(file);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    std::filesystem::remove(link);
    std::filesystem::remove(target);
}

TEST(PlatformFileOpen, OpensADiskFileByItsBackslashPath) {
    std::string path = TempPath("platform-test.txt");
    std::ofstream(path) << "x";
    FILE *file = PlatformFileOpen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fgetc(file), 'x');
    fclose(file);
    std::filesystem::remove(path);
}

// Waiting ends another process's hold on a file, and nothing else. (A denied right
// cannot be shown here: under Wine as root a read-only file opens for writing.)
TEST(PlatformFileRefusalPasses, OnlyWhereAnotherHolderLetsGo) {
    std::string held = TempPath("platform-held.log");
    std::string locked = TempPath("platform-locked.log");
    std::string file = TempPath("platform-file.txt");
    std::string directory = TempPath("platform-refusal-dir");
    std::filesystem::create_directory(directory);
    std::ofstream(file) << "x";
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    FILE *appender = PlatformFileOpen(locked.c_str(), "at+");
    ASSERT_NE(appender, nullptr);
    const struct {
        std::string path;
        const char *mode;
        int passes;
    } cases[] = {
        {held, "at+", 1},                         // a sharing violation
        {held, "rb", 1},                          //
        {locked, "at+", 1},                       // another appender's lock
        {TempPath("missing\\day.log"), "at+", 0}, // no such directory
        {TempPath("missing.txt"), "rb", 0},       // no such file
        {file + "\\day.log", "at+", 0},           // a file in the directory's place
        {directory, "at+", 0},                    // a directory
        {"NUL", "at+", 0},                        // a device
    };
    for (const auto &refused : cases) {
        EXPECT_EQ(PlatformFileOpen(refused.path.c_str(), refused.mode), nullptr) << refused.path;
        EXPECT_EQ(PlatformFileRefusalPasses(), refused.passes)
            << refused.path << " " << refused.mode;
    }
    PlatformFileClose(appender);
    CloseHandle(holder);
    for (const std::string &path : {held, locked, file, directory})
        std::filesystem::remove(path);
}

DWORD WINAPI CloseAfterAWhile(void *handle) {
    Sleep(300);
    CloseHandle(handle);
    return 0;
}

// FileOpen() tries a file that another process holds for about a second, and gets it when let go.
TEST(FileOpen, WaitsForAFileThatAnotherProcessHolds) {
    std::string path = TempPath("platform-wait.log");
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    FILE *file = nullptr;
    int size = -1;
    DWORD start = GetTickCount();
    EXPECT_EQ(FileOpen(&file, path.c_str(), &size, "at+"), 0);
    EXPECT_GE(GetTickCount() - start, 900u); // 100 pauses of 10 ms

    HANDLE letGo = CreateThread(nullptr, 0, CloseAfterAWhile, holder, 0, nullptr);
    ASSERT_NE(letGo, nullptr);
    start = GetTickCount();
    ASSERT_EQ(FileOpen(&file, path.c_str(), &size, "at+"), 1);
    EXPECT_GE(GetTickCount() - start, 250u);
    FileClose(&file);
    WaitForSingleObject(letGo, INFINITE);
    CloseHandle(letGo);
    std::filesystem::remove(path);
}

// GetTickCount() moves in steps of 10 to 16 ms.
// Windows keeps the rights in access lists, which the layer does not read:
// it cannot tell, for an existing file and user alike, rather than guess. Nor
// does it look accounts up, so the checker never takes a user for the web server's.
TEST(PlatformUserAccess, CannotTellOnWindows) {
    const char *self = "C:\\windows\\system32\\kernel32.dll";
    for (int access : {PlatformAccessRead, PlatformAccessWrite, PlatformAccessAppend})
        EXPECT_EQ(PlatformUserAccess(self, "Administrator", access), PlatformAccessUnknown);
    char owner[64] = "unchanged";
    EXPECT_EQ(PlatformFileOwner(self, owner, sizeof owner), 0);
    EXPECT_STREQ(owner, "unchanged");
    for (const char *user : {"Administrator", "www-data"})
        EXPECT_EQ(PlatformUserExists(user), 0) << user;
}

TEST(PlatformMilliseconds, MovesWithTheTime) {
    int start = PlatformMilliseconds();
    PlatformSleep(200);
    int waited = PlatformMilliseconds() - start;
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 5000);
}

TEST(PlatformProcessId, IsTheProcessOfWindows) {
    EXPECT_EQ(PlatformProcessId(), (int)GetCurrentProcessId());
}

// Access control lists have no "others": the answer is always no, so no warning is made up.
TEST(PlatformFileOthersRead, SaysNoForEveryFile) {
    std::string path = TempPath("platform-readers.txt");
    std::ofstream(path) << "PASSWORD: x\n";
    EXPECT_EQ(PlatformFileOthersRead(path.c_str()), 0);
    EXPECT_EQ(PlatformFileOthersRead("Z:\\no\\such\\file"), 0);
    std::filesystem::remove(path);
}

// In text mode the C library turns CR LF into LF and stops at byte 26.
TEST(PlatformStdinBinary, ABodyArrivesByteForByte) {
    const std::string body("a=1\r\nb=\x1a"
                           "2\r\n",
                           10);
    std::string path = TempPath("platform-stdin.txt");
    std::ofstream(path, std::ios::binary) << body;
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);

    EXPECT_EQ(PlatformStdinBinary(), 1);
    char got[32];
    size_t count = fread(got, 1, sizeof got, stdin);
    EXPECT_EQ(std::string(got, count), body);
    fclose(stdin);
    std::filesystem::remove(path);
}

TEST(PlatformSocketNoDelay, SetsTheOptionOfAStreamSocket) {
    int granted = 0;
    ASSERT_EQ(PlatformNetStartup(257, &granted), 0);
    PlatformSocket handle = PlatformSocketInvalid;
    ASSERT_EQ(PlatformSocketCreate(&handle), 1);

    EXPECT_EQ(PlatformSocketNoDelay(handle), 1);
    int value = 0;
    int length = sizeof value;
    EXPECT_EQ(getsockopt((SOCKET)handle, IPPROTO_TCP, TCP_NODELAY, (char *)&value, &length), 0);
    EXPECT_NE(value, 0);

    EXPECT_EQ(PlatformSocketClose(handle), 1);
    EXPECT_EQ(PlatformSocketNoDelay(handle), 0);
    EXPECT_EQ(PlatformNetLastError(), 10038);
    EXPECT_EQ(PlatformNetCleanup(), 1);
}

// The test program itself imports neither of these, so only the layer loads them.
bool Mapped(const char *dll) {
    return GetModuleHandleA(dll) != nullptr;
}

struct ClockCalls {
    DWORD(WINAPI *tickCount)(void);
    void(WINAPI *sleep)(DWORD milliseconds);
};

const PlatformLibraryFunction ClockFunctions[] = {
    {"GetTickCount", offsetof(ClockCalls, tickCount)},
    {"Sleep", offsetof(ClockCalls, sleep)},
};

TEST(PlatformLibrary, LoadsOnceFillsTheRecordAndReleases) {
    if (Mapped("version.dll"))
        GTEST_SKIP() << "version.dll is mapped already";
    ClockCalls calls = {};
    const PlatformLibraryFunction functions[] = {{"GetFileVersionInfoSizeA", 0}};
    void *found = nullptr;
    PlatformLibrary version = {"version.dll", functions, 1, &found};

    ASSERT_EQ(PlatformLibraryLoad(&version), 1);
    EXPECT_TRUE(Mapped("version.dll"));
    EXPECT_NE(found, nullptr);
    HMODULE first = version.module;
    EXPECT_EQ(PlatformLibraryLoad(&version), 1);
    EXPECT_EQ(version.module, first);
    PlatformLibraryRelease(&version);
    EXPECT_EQ(PlatformLibraryLoaded(&version), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(Mapped("version.dll"));

    PlatformLibrary kernel = {"kernel32.dll", ClockFunctions, 2, &calls};
    ASSERT_EQ(PlatformLibraryLoad(&kernel), 1);
    DWORD start = calls.tickCount();
    calls.sleep(20);
    EXPECT_GE(calls.tickCount() - start, 10u);
    PlatformLibraryRelease(&kernel);
    EXPECT_EQ(calls.tickCount, nullptr);
    EXPECT_EQ(calls.sleep, nullptr);
}

// A function that is missing empties even the pointers found before it.
TEST(PlatformLibrary, AMissingDllOrFunctionLoadsNothing) {
    const PlatformLibraryFunction missing[] = {{"GetTickCount", offsetof(ClockCalls, tickCount)},
                                               {"NoSuchFunction", offsetof(ClockCalls, sleep)}};
    struct Case {
        const char *dll;
        const PlatformLibraryFunction *functions;
    } cases[] = {{"no-such-library.dll", ClockFunctions}, {"kernel32.dll", missing}};
    for (const Case &c : cases) {
        ClockCalls calls = {};
        PlatformLibrary library = {c.dll, c.functions, 2, &calls};
        EXPECT_EQ(PlatformLibraryLoad(&library), 0) << c.dll;
        EXPECT_EQ(PlatformLibraryLoaded(&library), 0) << c.dll;
        EXPECT_EQ(calls.tickCount, nullptr) << c.dll;
        EXPECT_EQ(calls.sleep, nullptr) << c.dll;
    }
}

// Start-ups nest; the last clean-up releases wsock32, and the calls after it find no library.
TEST(PlatformNetStartup, KeepsWsock32UntilTheLastCleanup) {
    if (Mapped("wsock32.dll"))
        GTEST_SKIP() << "wsock32.dll is mapped already";
    int granted = 0;
    PlatformSocket handle = PlatformSocketInvalid;
    EXPECT_EQ(PlatformSocketCreate(&handle), 0);
    EXPECT_EQ(PlatformNetLastError(), PlatformNetErrorNotStarted);

    ASSERT_EQ(PlatformNetStartup(257, &granted), 0);
    ASSERT_EQ(PlatformNetStartup(257, &granted), 0);
    EXPECT_TRUE(Mapped("wsock32.dll"));
    EXPECT_EQ(PlatformNetCleanup(), 1);
    EXPECT_TRUE(Mapped("wsock32.dll"));
    ASSERT_EQ(PlatformSocketCreate(&handle), 1);
    EXPECT_EQ(PlatformSocketClose(handle), 1);
    EXPECT_EQ(PlatformNetCleanup(), 1);
    EXPECT_FALSE(Mapped("wsock32.dll"));

    EXPECT_EQ(PlatformSocketCreate(&handle), 0);
    EXPECT_EQ(PlatformNetLastError(), PlatformNetErrorNotStarted);
    EXPECT_EQ(PlatformNetCleanup(), 0);
    EXPECT_EQ(PlatformNetLastError(), PlatformNetErrorNotStarted);
}

} // namespace
