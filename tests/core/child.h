// Runs a piece of code, or a program, in a child process and captures its
// exit status and both output streams byte for byte. Failure reports end the
// process, so every test of one runs here.
#pragma once

#include "../test-support.h"

#ifdef _WIN32
#include "../wine/child-win32.h"
#else
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct ChildResult {
    int status; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline ChildResult RunChild(const std::function<void()> &body) {
    char outName[] = "/tmp/child-out-XXXXXX";
    char errName[] = "/tmp/child-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable(); // a child that fails on purpose leaves its blocks behind
#endif
        body();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    ChildResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                       ReadWholeFile(outName), ReadWholeFile(errName)};
    unlink(outName);
    unlink(errName);
    return result;
}

// Runs the program at path with the given argument vector (argv[0] included).
inline ChildResult RunProgram(const std::string &path, const std::vector<std::string> &argv) {
    return RunChild([&] {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        _exit(127);
    });
}
#endif
