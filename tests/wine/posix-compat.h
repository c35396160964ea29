// The POSIX calls that the Linux unit tests make, for their Windows build:
// the environment, temporary directories and pipes over the C library, and
// BSD sockets over Windows Sockets 2. The Windows build includes this file
// before each test source; include/ holds empty stand-ins for the POSIX
// headers the sources name. Test code only: the program's own calls go
// through the platform layer.
#pragma once

// poll() below is made of select(), so the system's own pollfd stays out.
#define _WIN32_WINNT 0x0501
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
// Left over from 16-bit Windows, they would take the tests' variables of these names.
#undef far
#undef near

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Whatever declares a member named close is read before the macro below.
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// _mktemp_s() makes only 26 names from the process id, and Wine hands out the
// same ids again in every run: random letters instead, as glibc does.
inline char *mkdtemp(char *pattern) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random(std::random_device{}() ^ (unsigned)GetTickCount() ^
                               (unsigned)GetCurrentProcessId());
    size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0)
        return nullptr;
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = length - 6; i < length; i++)
            pattern[i] = letters[random() % (sizeof letters - 1)];
        if (_mkdir(pattern) == 0)
            return pattern;
    }
    return nullptr;
}

inline int mkdir(const char *path, int) {
    return _mkdir(path);
}

inline int pipe(int descriptors[2]) {
    return _pipe(descriptors, 4096, _O_BINARY);
}

// Windows Sockets, started once for the whole test program.
inline bool TestSocketsStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

inline int TestSocket(int family, int type, int protocol) {
    TestSocketsStarted();
    return (int)socket(family, type, protocol);
}
#define socket(family, type, protocol) TestSocket(family, type, protocol)

// A socket is closed as a socket; anything else as a descriptor of the C library.
inline int TestClose(int handle) {
    if (closesocket((SOCKET)handle) == 0)
        return 0;
    return _close(handle);
}
#define close(handle) TestClose(handle)

inline int setsockopt(int handle, int level, int name, const int *value, int length) {
    return setsockopt((SOCKET)handle, level, name, (const char *)value, length);
}

inline int getsockopt(int handle, int level, int name, int *value, int *length) {
    return getsockopt((SOCKET)handle, level, name, (char *)value, length);
}

#define MSG_NOSIGNAL 0

struct pollfd {
    int fd;
    short events;
    short revents;
};
const short POLLIN = 1;

// Only the readable sockets that the tests wait for.
inline int poll(pollfd *polls, unsigned count, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    for (unsigned i = 0; i < count; i++)
        FD_SET((SOCKET)polls[i].fd, &readable);
    timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    for (unsigned i = 0; i < count; i++)
        polls[i].revents = FD_ISSET((SOCKET)polls[i].fd, &readable) ? POLLIN : 0;
    return ready;
}

// No limits to read or set: the callers find the system refusing.
struct rlimit {
    unsigned long rlim_cur;
    unsigned long rlim_max;
};
const int RLIMIT_NOFILE = 7;
const int RLIMIT_AS = 9;
inline int getrlimit(int, rlimit *limit) {
    limit->rlim_cur = limit->rlim_max = 0;
    return -1;
}
inline int setrlimit(int, const rlimit *) {
    return -1;
}
