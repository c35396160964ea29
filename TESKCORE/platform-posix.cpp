/*
 * platform-posix - the services of platform.h on Linux and other POSIX
 * systems.
 *
 * The command line is rebuilt in the Windows form from /proc/self/cmdline,
 * the mutex is a recursive pthread mutex, and the message box and the
 * console both write to standard error, since standard output carries the
 * response to the web server.
 */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Longest path that PlatformFileOpen() turns into the POSIX form. */
static const int PlatformPathMax = 4096;
static const int StandardError = 2;

struct PlatformMutex {
    pthread_mutex_t mutex;
};

static char commandLine[PlatformCommandLineMax];
static int commandLineReady;
static PlatformMutex runtimeMutex;

static int ArgumentNeedsQuotes(const char *argument) {
    return strpbrk(argument, " \t\"") != nullptr;
}

/* Appends one argument at used; returns the new length, or -1 when it does not fit. */
static int AppendArgument(int used, const char *argument) {
    int quoted = ArgumentNeedsQuotes(argument);
    int length = (int)strlen(argument);
    int needed = (used > 0) + length + 2 * quoted;

    if (needed > PlatformCommandLineMax - 1 - used)
        return -1;
    if (used > 0)
        commandLine[used++] = ' ';
    if (quoted)
        commandLine[used++] = '"';
    memcpy(commandLine + used, argument, length);
    used += length;
    if (quoted)
        commandLine[used++] = '"';
    commandLine[used] = 0;
    return used;
}

static int ReadProcessArguments(char *raw, int capacity) {
    int fd = open("/proc/self/cmdline", O_RDONLY);
    int total = 0;
    ssize_t got;

    if (fd < 0)
        return 0;
    while (total < capacity - 1 && (got = read(fd, raw + total, capacity - 1 - total)) > 0)
        total += (int)got;
    close(fd);
    /* Every argument ends in a NUL; one cut by the buffer would name another path. */
    while (total > 0 && raw[total - 1] != 0)
        total--;
    raw[total] = 0;
    return total;
}

const char *PlatformCommandLine(void) {
    static char raw[PlatformCommandLineMax];

    if (!commandLineReady) {
        int total = ReadProcessArguments(raw, sizeof raw);
        int used = 0;
        for (int at = 0; at < total && used >= 0; at += (int)strlen(raw + at) + 1)
            used = AppendArgument(used, raw + at);
        commandLineReady = 1;
    }
    return commandLine;
}

PlatformMutex *PlatformMutexCreate(void) {
    pthread_mutexattr_t attributes;

    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&runtimeMutex.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return &runtimeMutex;
}

int PlatformMutexTake(PlatformMutex *mutex) {
    return pthread_mutex_lock(&mutex->mutex) == 0;
}

int PlatformMutexRelease(PlatformMutex *mutex) {
    return pthread_mutex_unlock(&mutex->mutex) == 0;
}

int PlatformMutexClose(PlatformMutex *mutex) {
    return pthread_mutex_destroy(&mutex->mutex) == 0;
}

static void WriteAll(int fd, const char *text, int length) {
    while (length > 0) {
        ssize_t done = write(fd, text, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        text += done;
        length -= (int)done;
    }
}

int PlatformMessageBox(const char *title, const char *text) {
    WriteAll(StandardError, title, (int)strlen(title));
    WriteAll(StandardError, "\n", 1);
    WriteAll(StandardError, text, (int)strlen(text));
    return 1;
}

/* The process already has its console: standard error. A title has nowhere to go. */
int PlatformConsoleOpen(const char *) {
    return StandardError;
}

int PlatformConsoleWrite(int handle, const char *text, int length) {
    WriteAll(handle, text, length);
    return 1;
}

int PlatformSleep(int milliseconds) {
    struct timespec rest = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};

    while (nanosleep(&rest, &rest) != 0 && errno == EINTR)
        ;
    return 1;
}

/* POSIX streams make no difference between text and binary. */
int PlatformStdinBinary(void) {
    return 1;
}

FILE *PlatformFileOpen(const char *path, const char *mode) {
    char local[PlatformPathMax];
    int length = (int)strlen(path);

    if (length >= PlatformPathMax) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (int i = 0; i <= length; i++)
        local[i] = path[i] == '\\' ? '/' : path[i];
    return fopen(local, mode);
}
