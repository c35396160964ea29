// The Windows side of tests/core/child.h: runs a piece of code, or a
// program, in a child process and captures its exit status and output.
//
// Windows has no fork(). RunChild() starts the test program again with a
// filter for the running test and tells it, in the environment, which of
// the test's RunChild() calls to carry out; the child passes over the calls
// before it and ends after that one. So a test must reach its RunChild()
// calls in the same order each time, as the tests do.
//
// The debug console of a Windows program writes to its standard output
// handle. The capture gives it as err, where the POSIX console (standard
// error) puts it, so that both builds meet the same expectations: out holds
// only what the C library's stdout received, err the console and stderr
// (for RunChild() see desktop-win32.cpp, for a program its standard output
// and error go to the same file). The streams are binary, so the captures
// hold the bytes the code wrote.
#pragma once

#include "../test-support.h"

#include <functional>
#include <string>
#include <vector>

// Set in a child of RunChild(): which call it carries out ("Suite.Test#3").
const char ChildCallVariable[] = "DOVRA_TEST_CHILD_CALL";

struct ChildResult {
    int status; // exit status
    std::string out;
    std::string err;
};

ChildResult RunChild(const std::function<void()> &body);
// argv[0] included; the command line joins the arguments, quoting those with
// a blank, a tab or a double quote, as the POSIX platform layer rebuilds it.
ChildResult RunProgram(const std::string &path, const std::vector<std::string> &argv);
ChildResult RunProgramIn(const std::string &directory, const std::string &path,
                         const std::vector<std::string> &argv);
