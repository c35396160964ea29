// tesk-memory - tracked memory: block sizes, guards, the limit, every failure
// report and the verbose statistics.
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/resource.h>

#include <string>

#include "child.h"
#include "tesk-core.h"

namespace {

// The areas are aligned as the system's malloc() aligns.
#ifdef _WIN32
const uintptr_t MallocAlignment = 8; // the C library of 32-bit Windows
#else
// Tests of calls that succeed run in this process on the Memory fixture, which starts the runtime
// and the tracked memory afresh for each test. A failed check ends the process, so those tests run
// their body in a child through RunWithMemory, RunChild or RunProgram and compare the exit status
// and the whole error output with a text built by Abort. The file name and line given to each
// allocation or release are what a report must repeat.
const uintptr_t MallocAlignment = 16;
#endif

// The message brings its own line break, so the place of the call stands on the next line, after
// seven blanks. The line is the one passed to the failing call, not a line of this file.
std::string Abort(const std::string &message, const std::string &file, int line) {
    std::string report =
        "\n\nABORT: " + message + "       (" + file + "/" + std::to_string(line) + ")\n";
    return report;
}

// Runs body with the runtime and memory started, the console on and no box.
ChildResult RunWithMemory(int limit, const std::function<void()> &body, int flags = 0) {
    // The runtime starts inside the child, so its flags, limit and counts never reach the test
    // process. Capturing by reference is fine because RunChild returns only after the child has
    // ended.
    return RunChild([&] {
        RuntimeStart("debug.log", DebugToConsole | DebugNoMessageBox | flags);
        MemoryInit(limit);
        body();
    });
}

MemoryStats Stats() {
    MemoryStats s;
    MemoryGetStats(&s);
    return s;
}

// Gives each test empty counts and no limit, so that exact values such as a count of 1 can be
// expected. Memory is set up after the runtime and removed before it.
class Memory : public ::testing::Test {
  protected:
    void SetUp() override {
        RuntimeStart("debug.log", 0);
        MemoryInit(MemoryUnlimited);
    }
    void TearDown() override {
        MemoryRemove();
        RuntimeStop();
    }
};

TEST_F(Memory, BlockSizeTable) {
    // A block is the size rounded up to a multiple of 4, plus 4 guard bytes on each side: 5
    // becomes 8 and then 16, 13 becomes 16 and then 24.
    const int cases[][2] = {{1, 12}, {4, 12}, {5, 16}, {8, 16}, {13, 24}, {16, 24}, {320, 328}};
    for (const auto &c : cases) {
        void *p = MemAlloc(c[0], "t.cpp", 1);
        EXPECT_EQ(Stats().bytes, c[1]) << "size " << c[0];
        EXPECT_EQ(Stats().count, 1);
        // Release takes the address of the pointer and sets it to null; the caller must give the
        // size again.
        MemFree(&p, c[0], "t.cpp", 2);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(Stats().bytes, 0);
    }
}

TEST_F(Memory, BlocksAreZeroFramedByGuardsAndAligned) {
    unsigned char *p = (unsigned char *)MemAlloc(1, "t.cpp", 1);
    EXPECT_EQ((uintptr_t)p % MallocAlignment, 0u);
    // A size of 1 is rounded up to 4, so the trailing guard starts at p[4] and the three fill
    // bytes before it are zero as well.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[i], 0) << i;         // the byte and the fill
        EXPECT_EQ(p[-1 - i], 0xCC) << i; // leading guard
        EXPECT_EQ(p[4 + i], 0xCC) << i;  // trailing guard
    }
    MemFree(&p, 1, "t.cpp", 2);
}

// An uncleared block is counted, framed and released like any other.
TEST_F(Memory, UnclearedBlocksAreCountedAndFramed) {
    unsigned char *p = (unsigned char *)MemAllocUncleared(5, "t.cpp", 1);
    EXPECT_EQ((uintptr_t)p % MallocAlignment, 0u);
    EXPECT_EQ(Stats().bytes, 16);
    EXPECT_EQ(Stats().count, 1);
    // Five bytes are rounded up to 8, so the trailing guard starts at p[8]. The area itself is not
    // compared, since its content is undefined.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[-1 - i], 0xCC) << i; // leading guard
        EXPECT_EQ(p[8 + i], 0xCC) << i;  // trailing guard
    }
    MemFree(&p, 5, "t.cpp", 2);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Stats().bytes, 0);
}

TEST_F(Memory, SameBlockSizeReleasesAndMaximaStay) {
    void *a = MemAlloc(16, "t.cpp", 1);
    void *b = MemAlloc(5, "t.cpp", 1);
    MemFree(&a, 13, "t.cpp", 2); // 13 and 16 both make 24-byte blocks
    MemFree(&b, 5, "t.cpp", 2);
    MemoryStats s = Stats();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.bytes, 0);
    EXPECT_EQ(s.maxCount, 2);
    // Both blocks were live together, 24 + 16 bytes; releasing them lowers the current counts but
    // not the maxima.
    EXPECT_EQ(s.maxBytes, 40);
}

TEST_F(Memory, FillByteAfterTheAreaIsNotChecked) {
    char *p = (char *)MemAlloc(5, "t.cpp", 1);
    // This byte lies in the fill between the 5 bytes asked for and the guard at p[8], so the
    // release still succeeds and returns 1.
    p[5] = 'x';
    EXPECT_EQ(MemFree(&p, 5, "t.cpp", 2), 1);
}

// The line differs from case to case, while the preparing calls use 1 or 2, so a report that names
// the wrong call fails the comparison.
struct FailureCase {
    const char *name;
    std::function<void()> body;
    std::string message;
    int line;
};

TEST(MemoryFailure, EachEndsTheProcessNamingTheCaller) {
    const FailureCase cases[] = {
        {"zero size", [] { MemAlloc(0, "f.cpp", 10); }, "Invalid Memory Size (0)\n", 10},
        {"negative size", [] { MemAlloc(-3, "f.cpp", 11); }, "Invalid Memory Size (-3)\n", 11},
        {"free of zero size",
         [] {
             void *p = MemAlloc(4, "f.cpp", 1);
             MemFree(&p, 0, "f.cpp", 12);
         },
         "Invalid Memory Size (0)\n", 12},
        {"double free",
         [] {
             void *p = MemAlloc(10, "f.cpp", 1);
             MemFree(&p, 10, "f.cpp", 2);
             // The first release has set p to null, which is how the second is noticed. The report
             // shows the size and the block size: 10 is rounded up to 12, and the guards make it
             // 20.
             MemFree(&p, 10, "f.cpp", 13);
         },
         "No Memory address to free (10 / 20)\n", 13},
        {"write before",
         [] {
             char *p = (char *)MemAlloc(8, "f.cpp", 1);
             // The last byte of the leading guard, directly before the area.
             p[-1] = 0;
             MemFree(&p, 8, "f.cpp", 14);
         },
         "Memory corrupt before (8)\n", 14},
        {"write after",
         [] {
             char *p = (char *)MemAlloc(4, "f.cpp", 1);
             // With a size of 4 there is no fill, so this is the first byte of the trailing guard.
             p[4] = 0;
             MemFree(&p, 4, "f.cpp", 15);
         },
         "Memory corrupt after (4)\n", 15},
        {"larger size given",
         [] {
             void *p = MemAlloc(4, "f.cpp", 1);
             MemFree(&p, 400, "f.cpp", 16);
         },
         "Memory corrupt after (400)\n", 16},
        {"smaller size given",
         [] {
             void *p = MemAlloc(400, "f.cpp", 1);
             // The size given here decides where the trailing guard is looked for. At p + 4 lie
             // the zeros of the 400-byte area, so a wrong size is reported as corruption after the
             // block.
             MemFree(&p, 4, "f.cpp", 17);
         },
         "Memory corrupt after (4)\n", 17},
        {"write after an uncleared block",
         [] {
             char *p = (char *)MemAllocUncleared(4, "f.cpp", 1);
             p[4] = 0;
             MemFree(&p, 4, "f.cpp", 18);
         },
         "Memory corrupt after (4)\n", 18},
        {"uncleared zero size", [] { MemAllocUncleared(0, "f.cpp", 19); },
         "Invalid Memory Size (0)\n", 19},
    };
    for (const FailureCase &c : cases) {
        ChildResult r = RunWithMemory(MemoryUnlimited, c.body);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, Abort(c.message, "f.cpp", c.line)) << c.name;
    }
}

TEST(MemoryFailure, LimitAllowsExactlyItsSize) {
    // The limit counts whole blocks with their guards: 1008 + 16 makes 1024, which is still
    // allowed. One more byte needs a block of 12, and the report shows the bytes in use, the bytes
    // wanted and the limit.
    ChildResult r = RunWithMemory(1024, [] {
        MemAlloc(1000, "f.cpp", 1); // 1008 bytes
        MemAlloc(8, "f.cpp", 2);    // 16 more: exactly 1024
        // Proves that the two allocations before it passed. The text must reach the captured
        // output although the next call ends the process.
        printf("at limit\n");
        MemAlloc(1, "f.cpp", 3);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "at limit\n");
    EXPECT_EQ(r.err, Abort("Memory exceeds limit ((1024 + 12) / 1024)\n", "f.cpp", 3));
}

TEST(MemoryFailure, BeforeMemoryInitEveryAllocationExceedsTheLimit) {
    // A program of its own is needed, because a forked child would inherit whatever memory state
    // the test process has. Without MemoryInit the limit is 0, so even the smallest block of 12
    // bytes exceeds it.
    ChildResult r = RunProgram(RUNTIME_PROBE, {"prog", "alloc-first"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Abort("Memory exceeds limit ((0 + 12) / 0)\n", "probe.cpp", 5));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(MemoryFailure, SystemAllocatorExhausted) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit of the address space to set (setrlimit)";
#endif
    // The tracked limit is set high enough to let the request through, so that the system
    // allocator is the one to refuse: 1 GiB is wanted, and the address space is held to 256 MiB.
    // setrlimit runs in the child, so the test process keeps its own limit.
    ChildResult r = RunWithMemory(0x7FFFFFF0, [] {
        struct rlimit limit = {256 << 20, 256 << 20};
        setrlimit(RLIMIT_AS, &limit);
        MemAlloc(0x40000000, "f.cpp", 6);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Abort("No Memory available (1073741824 / 1073741832)\n", "f.cpp", 6));
}
#endif

// The leading line break counts in line.size(), so the visible rule is 79 characters wide, like
// ClosingRule. A title may have at most 73 characters, or the unsigned subtraction wraps round.
std::string Rule(const std::string &title) {
    std::string line = "\n====[" + title + "]";
    return line + std::string(80 - line.size(), '=') + "\n";
}

const std::string ClosingRule = std::string(79, '=') + "\n";

TEST(MemoryReport, VerboseStartAndEndOfThisSystemsSettings) {
    // The first block is released before the second is made, so the maximum is one block of 20
    // bytes, shown as 0k after whole division. The second block is never released and appears as
    // the leak.
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole | DebugVerbose);
        MemoryInit(MemoryUnlimited);
        void *p = MemAlloc(10, "t.cpp", 1);
        MemFree(&p, 10, "t.cpp", 2);
        MemAlloc(10, "t.cpp", 3);
        MemoryRemove();
    });
    EXPECT_EQ(r.err, "TeskCore v0.31\n" + Rule("Memory Init") + "Memory Initialized (Maximum)\n" +
                         ClosingRule + Rule("Memory Remove") +
                         "Maximum Memory in use (1 / 0k)\n"
                         "Not all memory was free'd (1 / 20b)\n" +
                         ClosingRule);
}

TEST(MemoryReport, LeakInKilobytesAndLimitLine) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole | DebugVerbose);
        MemoryInit(64 * 1024);
        // 1528 + 8 is 1536 bytes, one and a half kilobytes, shown as 1k because the fraction is
        // dropped. The leak is given in kilobytes here, while the 20 bytes of the other tests are
        // given in bytes.
        MemAlloc(1528, "t.cpp", 1); // 1536 bytes
        MemoryRemove();
    });
    EXPECT_EQ(r.err, "TeskCore v0.31\n" + Rule("Memory Init") + "Memory Initialized (limit 64k)\n" +
                         ClosingRule + Rule("Memory Remove") +
                         "Maximum Memory in use (1 / 1k)\n"
                         "Not all memory was free'd (1 / 1k)\n" +
                         ClosingRule);
}

TEST(MemoryReport, LeakIsReportedEvenWithoutVerbose) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole);
        MemoryInit(MemoryUnlimited);
        MemAlloc(10, "t.cpp", 1);
        MemoryRemove();
    });
    // Without DebugVerbose the version line, the rules and the maximum are absent; the leak line
    // alone remains.
    EXPECT_EQ(r.err, "Not all memory was free'd (1 / 20b)\n");
}

} // namespace
