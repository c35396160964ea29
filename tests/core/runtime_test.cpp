// tesk-core - the runtime: checked operations, failure reports, traces, the
// debug log file and the command-line arguments.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>

#include <string>
#include <thread>

#include "../temp-dir.h"
#include "child.h"
#include "platform.h"
#include "tesk-core.h"

namespace {

// The head comes with its own spacing: "ASSERT:" is followed directly by the message, "ABORT: "
// has a blank. The message must end in a line break, because the place stands on a line of its
// own.
std::string Report(const std::string &head, const std::string &message, const std::string &file,
                   int line) {
    return "\n\n" + head + message + "       (" + file + "/" + std::to_string(line) + ")\n";
}

// What reaches standard error with the console off: the box's title, then the
// report without its two leading line breaks.
std::string MessageBox(const std::string &report) {
    return "Internal error...\n" + report.substr(2);
}

// The debug log is written in text mode: on Windows each "\n" is stored as CR LF.
std::string Logged(std::string text) {
#ifdef _WIN32
    // Goes on two characters further, behind the CR LF just written. One character would find the
    // same line feed again and never finish.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
#endif
    return text;
}

TEST(CheckPointer, NullEndsTheProcessWithTheCallersPlace) {
    ChildResult r = RunChild([] {
        // CheckPointer() is not told where it was called; it reports the place that was set last.
        SetSourceContext("TESKCORE/example.cpp", 120);
        CheckPointer(nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              MessageBox(Report("ASSERT:", "Pointer is NULL...\n", "TESKCORE/example.cpp", 120)));
}

// The program runs with the lock switched off; a failure still names its place.
TEST(CheckPointer, SingleThreadReportStillNamesThePlace) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", 0);
        SetSingleThread(1);
        SetSourceContext("TESKCORE/example.cpp", 77);
        CheckPointer("passes");
        // Replaces the place of the check that passed. The report has to name 78; a 77 would show
        // that the old place was kept.
        SetSourceContext("TESKCORE/example.cpp", 78);
        CheckPointer(nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              MessageBox(Report("ASSERT:", "Pointer is NULL...\n", "TESKCORE/example.cpp", 78)));
}

// Starts no runtime in the child: a check that passes has to return without it.
TEST(CheckPointer, WorksBeforeTheRuntimeStarts) {
    ChildResult r = RunChild([] {
        int x = 0;
        SetSourceContext("a.cpp", 1);
        CheckPointer(&x);
        printf("passed\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "passed\n");
}

TEST(FatalError, ReportGoesToTheConsoleWholeAndToTheBox) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole);
        SetSourceContext("m.cpp", 7);
        FatalError("Broken (%d)\n", 42);
    });
    std::string report = Report("ABORT: ", "Broken (42)\n", "m.cpp", 7);
    EXPECT_EQ(r.status, 1);
    // Both outputs end up on standard error here, the box first and then the console, and only the
    // console's copy keeps its two leading line breaks.
    EXPECT_EQ(r.err, MessageBox(report) + report);
}

TEST(FatalError, NoMessageBoxAloneShowsNothingAndStillExits) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugNoMessageBox);
        Assert(0, "x\n");
    });
    // With neither output switched on, the exit status is the only sign of the failure.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

TEST(Assert, TrueConditionReturnsAndReleasesTheLock) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole);
        SetSourceContext("a.cpp", 1);
        SetSourceContext("a.cpp", 2); // the owner may take the lock again
        printf("%d", Assert(1, "never\n"));
        printf("%d", CheckPointer("x"));
        // A second thread has to get through DebugPrint() once both checks have returned. A lock
        // still held by the first thread would leave it waiting, and join() with it.
        std::thread other([] { DebugPrint("other thread\n"); });
        other.join();
    });
    EXPECT_EQ(r.status, 0);
    // The two return values: a check that passes gives 1.
    EXPECT_EQ(r.out, "11");
    EXPECT_EQ(r.err, "other thread\n");
}

TEST(DebugPrint, SilentWithFlagWordZero) {
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
    // Argument 0 need not be the program that runs. The runtime takes the log's directory from it,
    // so a path inside the temporary directory puts the log there.
    ChildResult r = RunProgram(RUNTIME_PROBE, {dir + "/prog", "0", "debug.log", "hello"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st;
    EXPECT_NE(stat((dir + "/debug.log").c_str(), &st), 0) << "no log file is created";
}

// The limit applies to the finished text of a single call, without its terminator: 4096 characters
// pass, 4097 end the process.
TEST(DebugPrint, TextOfExactlyTheLimitPassesOneMoreIsFatal) {
    ChildResult ok = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole);
        DebugPrint("%s", std::string(DebugMessageMax, 'a').c_str());
    });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, std::string(DebugMessageMax, 'a'));

    ChildResult over = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole | DebugNoMessageBox);
        DebugPrint("%s", std::string(DebugMessageMax + 1, 'b').c_str());
    });
    EXPECT_EQ(over.status, 1);
    // The part that fits is written before the report, so the output starts with 4096 characters
    // of the text. No source context was set in this child, which is why the place reads "Unknown"
    // and 0.
    EXPECT_EQ(over.err,
              std::string(DebugMessageMax, 'b') +
                  Report("ABORT: ", "Last string too large (4097 > 4096)\n", "Unknown", 0));
}

TEST(DebugSection, RulesAreSeventyNineCharactersWide) {
    ChildResult r = RunChild([] {
        RuntimeStart("debug.log", DebugToConsole);
        DebugSection("Memory Init");
        DebugSection(nullptr);
        // 73 is the longest title that keeps its closing bracket: 5 + 73 + 1 = 79 characters, with
        // nothing left to fill.
        DebugSection(std::string(73, 't').c_str());
        DebugSection(std::string(90, 'u').c_str());
    });
    // A null title gives a plain rule without the empty line before it. The title of 90 characters
    // is cut to 74, which together with "====[" fills the 79 and leaves no room for the bracket.
    EXPECT_EQ(r.err, "\n====[Memory Init]" + std::string(62, '=') + "\n" + std::string(79, '=') +
                         "\n" + "\n====[" + std::string(73, 't') + "]\n" + "\n====[" +
                         std::string(74, 'u') + "\n");
}

TEST(DebugLog, LiesBesideTheProgramAndIsEmptiedAtStartUnlessAppending) {
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
    std::string log = dir + "/trace.log";
    // The flag word 2 sends traces to the log file alone. The third run below passes 10, which is
    // 2 + 8, and the added 8 keeps what is already in the file.
    RunProgram(RUNTIME_PROBE, {dir + "/prog", "2", "trace.log", "first"});
    EXPECT_EQ(ReadWholeFile(log), Logged("first\n"));
    RunProgram(RUNTIME_PROBE, {dir + "/prog", "2", "trace.log", "second"});
    EXPECT_EQ(ReadWholeFile(log), Logged("second\n"));
    RunProgram(RUNTIME_PROBE, {dir + "/prog", "10", "trace.log", "third"});
    EXPECT_EQ(ReadWholeFile(log), Logged("second\nthird\n"));
}

TEST(DebugLog, ShortLogNameBecomesDebugLogAndVerboseStartsWithTheBanner) {
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
    for (const char *name : {"", "x"}) {
        // Removes the log of the round before, so that its text cannot satisfy the check for this
        // name.
        unlink((dir + "/debug.log").c_str());
        // No text follows the name, so the banner can only come from the start itself; the flag
        // word 6 is the log file's 2 plus 4 for verbose.
        RunProgram(RUNTIME_PROBE, {dir + "/prog", "6", name});
        std::string text = ReadWholeFile(dir + "/debug.log");
        EXPECT_EQ(text.substr(0, 14), "TeskCore v0.31") << "name '" << name << "'";
    }
}

TEST(DebugLog, BackslashDirectoryAndBareNameAndQuotedPath) {
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
    // The blank makes quoting necessary: unquoted, argument 0 would end at "/My" and the log would
    // land one directory higher.
    std::string spaced = dir + "/My Dir";
    mkdir(spaced.c_str(), 0755);
    RunProgram(RUNTIME_PROBE, {spaced + "/prog", "2", "debug.log", "quoted"});
    EXPECT_EQ(ReadWholeFile(spaced + "/debug.log"), Logged("quoted\n"));

#ifdef _WIN32
    ChildResult bare = RunProgramIn(dir, RUNTIME_PROBE, {"prog", "2", "bare.log", "bare"});
#else
    // A name without a directory puts the log into the current directory. The change of directory
    // happens in the child, so the test program keeps its own. Should it fail, the body returns
    // with status 0, and the missing log fails the test.
    ChildResult bare = RunChild([&] {
        if (chdir(dir.c_str()) == 0)
            execl(RUNTIME_PROBE, "prog", "2", "bare.log", "bare", (char *)nullptr);
    });
#endif
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(ReadWholeFile(dir + "/bare.log"), Logged("bare\n"));
}

// The console is not open yet, so only the box shows it. Linux gives every
// process an argument 0, so the empty command line is made by hiding
// /proc/self/cmdline in a mount namespace of the child's own; the probe keeps
// no arguments of main() to fall back on.
TEST(RuntimeStart, EmptyCommandLineIsFatal) {
#ifdef _WIN32
    GTEST_SKIP() << "CreateProcess() gives a program started with an empty command line its "
                    "own name as the command line";
#else
    ChildResult r = RunChild([] {
        // Making every mount private first keeps the new one from reaching the parent's namespace.
        // /proc/self is the child's own entry, and exec keeps the process number, so the probe
        // still finds its command line covered. Creating a namespace needs privileges; where they
        // are lacking the child ends with 126, and the status check below fails.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/dev/null", "/proc/self/cmdline", nullptr, MS_BIND, nullptr) != 0)
            _exit(126);
        execl(RUNTIME_PROBE, "probe", (char *)nullptr);
        _exit(127);
    });
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the text.
    EXPECT_EQ(r.err.rfind(
                  "Internal error...\nABORT: No starting path was specified on commandline!\n", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("       (TESKCORE/tesk-core.cpp/"), std::string::npos);
    EXPECT_EQ(r.err.find("\n\nABORT"), std::string::npos) << "written to the console too";
#endif
}

// Arguments kept from main() make the command line; /proc, which tells the
// probe's real ones, is not asked.
TEST(PlatformCommandLine, KeptArgumentsComeFirst) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always tells the command line: the kept arguments are not used";
#endif
    // The probe's real arguments differ from the two it keeps, so the output shows which were
    // used. The kept argument with a blank must come back in quotes.
    ChildResult r = RunProgram(RUNTIME_PROBE, {"probe", "kept"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/kept/prog \"a b\"\n");
}

// An empty argument 0 is an argument: it does not vanish, so the run goes on
// with the log name alone, and argument 1 does not take its place.
TEST(RuntimeStart, EmptyArgumentZeroStaysAnArgument) {
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
#ifdef _WIN32
    ChildResult r = RunProgramIn(dir, RUNTIME_PROBE, {"", "2", "empty.log", "kept"});
#else
    // If the empty argument were dropped, the "2" would be taken for the program path and no
    // longer for the flags. With it in place there is no directory to take, so the log goes into
    // the current one.
    ChildResult r = RunChild([&] {
        if (chdir(dir.c_str()) == 0)
            execl(RUNTIME_PROBE, "", "2", "empty.log", "kept", (char *)nullptr);
    });
#endif
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(dir + "/empty.log"), Logged("kept\n"));
}

// A program path longer than the platform's command line is left out whole:
// cut short, it would put the debug log into another directory.
TEST(RuntimeStart, ProgramPathBeyondTheCommandLineIsNotCut) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows command line has no room for such a path; CreateProcess() "
                    "refuses it";
#endif
    TempDir temp("runtime-test");
    const std::string &dir = temp.path();
    // The path is only a string handed over as argument 0 and does not have to exist. The run of
    // letters alone is as long as the limit, so a cut would fall inside it.
    std::string path = dir + "/" + std::string(PlatformCommandLineMax, 'd') + "/prog";
    ChildResult r = RunProgram(RUNTIME_PROBE, {path, "2", "debug.log", "cut"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No starting path was specified on commandline!\n"), std::string::npos);
    struct stat st;
    // A path cut within the letters would have dir as its directory, which is why the log is
    // looked for there.
    EXPECT_NE(stat((dir + "/debug.log").c_str(), &st), 0) << "log beside a cut path";
}

// The index counts from 0, the program itself. The result is 0 when there is no such argument, and
// then the destination must be empty.
struct ArgumentCase {
    const char *commandLine;
    int index;
    int result;
    const char *argument;
};

TEST(GetCommandArgument, QuoteRules) {
    // A quote may open in the middle of an argument, and the closing one ends it: of a"b c"d the d
    // is dropped, and the next argument is e. A backslash does not protect a quote but is copied
    // like any character. A tab ends an argument even between quotes, where a blank does not. Two
    // quotes with nothing between them are an argument, so the result is 1 with an empty text.
    const ArgumentCase cases[] = {
        {"\"C:\\My Dir\\prog.exe\" x", 0, 1, "C:\\My Dir\\prog.exe"},
        {"\"C:\\My Dir\\prog.exe\" x", 1, 1, "x"},
        {"\"C:\\My Dir\\prog.exe\" x", 2, 0, ""},
        {"a\"b c\"d e", 0, 1, "ab c"},
        {"a\"b c\"d e", 1, 1, "e"},
        {"\"\"", 0, 1, ""},
        {"", 0, 0, ""},
        {"   \t ", 0, 0, ""},
        {"  prog   /? ", 1, 1, "/?"},
        {"prog   ", 1, 0, ""},
        {"\"a\tb\" c", 0, 1, "a"},
        {"p\xe4x y", 0, 1, "p\xe4x"},
        {"a\\\"b c\\\" d", 0, 1, "a\\b c\\"},
        {"one\ttwo", 1, 1, "two"},
    };
    for (const ArgumentCase &c : cases) {
        // Filled beforehand, so a call that finds nothing must empty the destination itself to
        // pass.
        char dest[64] = "garbage";
        EXPECT_EQ(GetCommandArgument(c.commandLine, c.index, dest, sizeof dest), c.result)
            << c.commandLine << " #" << c.index;
        EXPECT_STREQ(dest, c.argument) << c.commandLine << " #" << c.index;
    }
}

TEST(GetCommandArgument, ArgumentThatDoesNotFitIsRefusedWhole) {
    char dest[4] = "xyz";
    EXPECT_EQ(GetCommandArgument("abc de", 0, dest, 4), 1);
    EXPECT_STREQ(dest, "abc");
    // "abcd" needs five characters with its terminator. The call reports 0, as for a missing
    // argument, and clears the "abc" left by the call before; a shortened text is not returned.
    EXPECT_EQ(GetCommandArgument("abcd e", 0, dest, 4), 0);
    EXPECT_STREQ(dest, "");
}

TEST(GetCommandArgument, NullCommandLineIsAProgrammingError) {
    ChildResult r = RunChild([] {
        char dest[8];
        GetCommandArgument(nullptr, 0, dest, sizeof dest);
    });
    EXPECT_EQ(r.status, 1);
    // The place lies inside tesk-core.cpp, where the check stands, and not in this test. The line
    // number is left open because it moves with each edit there.
    EXPECT_NE(r.err.find("ASSERT:Pointer is NULL...\n       (TESKCORE/tesk-core.cpp/"),
              std::string::npos);
}

// Follows the fields of struct tm: the month counts from 0, the day from 1 and the years from
// 1900, so 1, 29, 100 is 29 February 2000.
struct StampCase {
    int hour, minute, month, day, years;
    int stamp;
};

TEST(DateToMinutes, KnownTimes) {
    // The day of the month is added as it stands, so the count begins one day early and midnight
    // of 1 January 1970 is already 1440. The other rows sit at a leap day and a year's end, where
    // one minute later must give a stamp exactly one higher: 15865919 and 15865920.
    const StampCase cases[] = {
        {0, 0, 0, 1, 70, 1440},          // 1 January 1970
        {12, 0, 1, 11, 100, 15839280},   // 11 February 2000, 12:00
        {23, 59, 1, 29, 100, 15865919},  // 29 February 2000, 23:59
        {0, 0, 2, 1, 100, 15865920},     // 1 March 2000
        {23, 59, 11, 31, 124, 28929599}, // 31 December 2024, 23:59
        {0, 0, 0, 1, 125, 28929600},     // 1 January 2025
    };
    for (const StampCase &c : cases) {
        // A value that no row expects, so a call that leaves the stamp unwritten fails.
        int stamp = -1;
        EXPECT_EQ(DateToMinutes(&stamp, c.hour, c.minute, c.month, c.day, c.years), 1);
        EXPECT_EQ(stamp, c.stamp) << c.years << "/" << c.month << "/" << c.day;
    }
    char text[16];
    // Written as eight upper-case hexadecimal digits; this stamp, the second row's, needs only six
    // and is filled up with zeros in front.
    snprintf(text, sizeof text, "%.8X", 15839280);
    EXPECT_STREQ(text, "00F1B030");
}

} // namespace
