// RunChild() and RunProgram() on Windows; see child-win32.h.
#include "child-win32.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Where the child's output goes.
const char *const CallVariable = ChildCallVariable;
// The parent names its two temporary files in these variables, and CarryOut() in the child opens
// them as stdout and stderr.
const char OutVariable[] = "DOVRA_TEST_CHILD_OUT";
const char ErrVariable[] = "DOVRA_TEST_CHILD_ERR";
// Stands both for a process that could not be created and for a child that could not redirect its
// streams.
const int FailedToStart = 127;

std::string CurrentTest() {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// The number of this RunChild() or RunProgram() call within the running test.
int CallNumber() {
    // The count starts again when the test's name changes, so the first call in a test is number 1
    // in the parent and in the child alike.
    static std::string test;
    static int calls;
    std::string now = CurrentTest();
    if (now != test) {
        test = now;
        calls = 0;
    }
    return ++calls;
}

std::string Variable(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

bool InChild() {
    return !Variable(CallVariable).empty();
}

std::string TempFile() {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    // With 0 as its number, the call picks an unused name and creates the empty file, which
    // reserves it.
    GetTempFileNameA(directory, "chd", 0, name);
    return name;
}

HANDLE Inheritable(const std::string &path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Quoted(const std::string &argument) {
    // An empty argument is quoted too, or it would vanish from the command line.
    bool plain = !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos;
    return plain ? argument : "\"" + argument + "\"";
}

std::string CommandLine(const std::vector<std::string> &argv) {
    std::string line;
    // The first argument is told by its address, not its text, so a later one equal to argv[0]
    // still gets its blank.
    for (const std::string &argument : argv)
        line += (&argument == &argv.front() ? "" : " ") + Quoted(argument);
    return line;
}

std::string SelfPath() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// Starts the program with the given standard handles and waits for its end.
int Start(const std::string &path, const std::string &commandLine, const char *directory,
          HANDLE output, HANDLE error) {
    // A child that reads its standard input meets the end of file at once instead of waiting.
    HANDLE input = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    // CreateProcessA() wants a writable, terminated buffer, hence the copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // Keeps this value when no process is created.
    DWORD status = FailedToStart;

    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    fflush(stdout);
    fflush(stderr);
    if (CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // Only the input belongs to this function; the caller closes output and error.
    CloseHandle(input);
    return (int)status;
}

// Call this once the child has ended and the caller's handles are closed: they do not share
// deletion, so an open one would keep the file from being deleted.
ChildResult Collect(int status, const std::string &out, const std::string &err) {
    ChildResult result{status, ReadWholeFile(out), ReadWholeFile(err)};
    DeleteFileA(out.c_str());
    DeleteFileA(err.c_str());
    return result;
}

[[noreturn]] void CarryOut(const std::function<void()> &body) {
    if (!freopen(Variable(OutVariable).c_str(), "wb", stdout) ||
        !freopen(Variable(ErrVariable).c_str(), "wb", stderr))
        _exit(FailedToStart);
    // freopen() redirects the C stream only. The debug console of a child writes to the Win32
    // error handle, so that must point to the same file.
    SetStdHandle(STD_ERROR_HANDLE, (HANDLE)_get_osfhandle(_fileno(stderr)));
    body();
    // _exit() does not flush the C streams, so text still buffered would be lost.
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

} // namespace

ChildResult RunChild(const std::function<void()> &body) {
    std::string call = CurrentTest() + "#" + std::to_string(CallNumber());
    if (InChild()) {
        if (call == Variable(CallVariable))
            CarryOut(body);
        return ChildResult{-1, "", ""}; // a call before the one this child is for
    }
    std::string out = TempFile();
    std::string err = TempFile();
    // CreateProcessA() hands on this environment block, while getenv() here reads the C library's
    // own copy, so InChild() stays false in the parent.
    SetEnvironmentVariableA(CallVariable, call.c_str());
    SetEnvironmentVariableA(OutVariable, out.c_str());
    SetEnvironmentVariableA(ErrVariable, err.c_str());
    // The child's own test output goes nowhere.
    HANDLE discard = Inheritable("NUL", GENERIC_WRITE, OPEN_EXISTING);
    std::string self = SelfPath();
    int status =
        Start(self, Quoted(self) + " --gtest_filter=" + CurrentTest(), nullptr, discard, discard);
    CloseHandle(discard);
    // Removed again so that programs started later do not take themselves for such a child.
    SetEnvironmentVariableA(CallVariable, nullptr);
    SetEnvironmentVariableA(OutVariable, nullptr);
    SetEnvironmentVariableA(ErrVariable, nullptr);
    return Collect(status, out, err);
}

ChildResult RunProgramIn(const std::string &directory, const std::string &path,
                         const std::vector<std::string> &argv) {
    // Counted although the number is unused: after one RunProgram(), a RunChild() is "#2" in
    // parent and child.
    CallNumber();
    if (InChild())
        return ChildResult{-1, "", ""};
    // Nothing writes to this file, so the result's out is empty.
    std::string out = TempFile();
    std::string err = TempFile();
    // The program's console is its standard output handle: err takes both.
    HANDLE error = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    int status = Start(path, CommandLine(argv), directory.empty() ? nullptr : directory.c_str(),
                       error, error);
    CloseHandle(error);
    return Collect(status, out, err);
}

ChildResult RunProgram(const std::string &path, const std::vector<std::string> &argv) {
    return RunProgramIn("", path, argv);
}
