/*
 * tesk-core - runtime state, checked operations, failure reports, trace
 * output and start-up of TeskCore.
 *
 * All composition happens in one message buffer under the runtime lock. A
 * failure report is two line breaks, a head, the message and the place of
 * the last checked call; it goes to the message box and the debug outputs,
 * and the process exits with status 1. Tracked memory, the other half of the
 * module, is in tesk-memory.cpp.
 */
#include "tesk-core.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

#define TESK_VPRINTF(fmt) __attribute__((format(printf, fmt, 0)))

static const char DefaultLogName[] = "debug.log";
static const char FailureTitle[] = "Internal error...";
/*
 * A section rule shows 79 characters, one line of an 80-column console
 * without a wrap; the titled rule counts the line break it starts with.
 */
static const int SectionWidthTitled = 80;
static const int SectionWidthPlain = 79;

static struct {
    int flags;
    const char *contextFile;
    int contextLine;
    int consoleOutput;
    int consoleOpen;
    PlatformMutex *lock;
    int singleThread;
    /* Every run writes the path, but few a message: the path's start shares the fields' page. */
    char logPath[PlatformCommandLineMax];
    char message[DebugMessageMax + 1];
} runtime;

void RuntimeLock(void) {
    if (!runtime.singleThread && runtime.lock)
        PlatformMutexTake(runtime.lock);
}

void RuntimeUnlock(void) {
    if (!runtime.singleThread && runtime.lock)
        PlatformMutexRelease(runtime.lock);
}

int RuntimeFlags(void) {
    return runtime.flags;
}

/* Appends to the message buffer at used; returns the length the whole text would have. */
static int TESK_VPRINTF(2) ComposeV(int used, const char *format, va_list args) {
    int start = used < DebugMessageMax ? used : DebugMessageMax;
    int added = vsnprintf(runtime.message + start, sizeof runtime.message - start, format, args);

    return added < 0 ? used : used + added;
}

static int TESK_PRINTF(2, 3) Compose(int used, const char *format, ...) {
    va_list args;

    va_start(args, format);
    used = ComposeV(used, format, args);
    va_end(args);
    return used;
}

static void DebugOutput(const char *text, int length) {
    if ((runtime.flags & DebugToConsole) && runtime.consoleOpen)
        PlatformConsoleWrite(runtime.consoleOutput, text, length);
    if ((runtime.flags & DebugToFile) && runtime.logPath[0]) {
        FILE *log = PlatformFileOpen(runtime.logPath, "at+");
        if (log) {
            fwrite(text, 1, length, log);
            PlatformFileClose(log);
        }
    }
}

static int Shown(int length) {
    return length < DebugMessageMax ? length : DebugMessageMax;
}

/* A composed text longer than the buffer is a programming error of its own. */
static void CheckLength(int length) {
    if (length > DebugMessageMax) {
        runtime.contextFile = "Unknown";
        runtime.contextLine = 0;
        FatalError("Last string too large (%d > %d)\n", length, DebugMessageMax);
    }
}

[[noreturn]] static void TESK_VPRINTF(2) Fail(const char *head, const char *format, va_list args) {
    int length = Compose(0, "\n\n%s", head);

    length = ComposeV(length, format, args);
    length = Compose(length, "       (%s/%d)\n", runtime.contextFile ? runtime.contextFile : "",
                     runtime.contextLine);
    if (!(runtime.flags & DebugNoMessageBox))
        PlatformMessageBox(FailureTitle, runtime.message + 2);
    DebugOutput(runtime.message, Shown(length));
    CheckLength(length);
    RuntimeUnlock();
    exit(1);
}

void FatalError(const char *format, ...) {
    va_list args;

    va_start(args, format);
    Fail("ABORT: ", format, args);
}

int Assert(int condition, const char *format, ...) {
    va_list args;

    if (condition) {
        RuntimeUnlock();
        return 1;
    }
    va_start(args, format);
    Fail("ASSERT:", format, args);
}

int SetSourceContext(const char *file, int line) {
    RuntimeLock();
    runtime.contextFile = file;
    runtime.contextLine = line;
    return 1;
}

/* Runs for every checked argument: a pointer that passes costs one test and the release. */
int CheckPointer(const void *pointer) {
    if (pointer == nullptr)
        Assert(0, "Pointer is NULL...\n");
    RuntimeUnlock();
    return 1;
}

int DebugPrint(const char *format, ...) {
    va_list args;
    int length;

    if (runtime.flags == 0)
        return 1;
    RuntimeLock();
    va_start(args, format);
    length = ComposeV(0, format, args);
    va_end(args);
    DebugOutput(runtime.message, Shown(length));
    CheckLength(length);
    RuntimeUnlock();
    return 1;
}

int DebugSection(const char *title) {
    int width = title ? SectionWidthTitled : SectionWidthPlain;
    int length;

    if (runtime.flags == 0)
        return 1;
    RuntimeLock();
    length = title ? Compose(0, "\n====[%s]", title) : Compose(0, "====");
    for (; length < width; length++)
        runtime.message[length] = '=';
    runtime.message[width] = '\n';
    runtime.message[width + 1] = 0;
    DebugOutput(runtime.message, width + 1);
    RuntimeUnlock();
    return 1;
}

int SetSingleThread(int on) {
    if (runtime.lock)
        PlatformMutexTake(runtime.lock);
    runtime.singleThread = on == 1;
    if (runtime.lock)
        PlatformMutexRelease(runtime.lock);
    return 1;
}

/* Keeps the directory of argument 0, separator included, and puts the log name behind it. */
static void PlaceLogPath(const char *logName) {
    char *path = runtime.logPath;
    int cut = 0;
    int nameLength;

    for (int i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/')
            cut = i + 1;
    path[cut] = 0;
    nameLength = (int)strlen(logName);
    if (nameLength < 2) {
        logName = DefaultLogName;
        nameLength = (int)sizeof DefaultLogName - 1;
    }
    if (nameLength >= (int)sizeof runtime.logPath - cut)
        path[0] = 0; /* no room: the debug log file is left out */
    else
        memcpy(path + cut, logName, (size_t)nameLength + 1);
}

int RuntimeStart(const char *logName, int flags) {
    runtime.lock = PlatformMutexCreate();
    SetSingleThread(0);
    runtime.flags = flags;
    if (!GetCommandArgument(PlatformCommandLine(), 0, runtime.logPath, sizeof runtime.logPath)) {
        SetSourceContext(__FILE__, __LINE__);
        FatalError("No starting path was specified on commandline!\n");
    }
    CheckArgument(logName);
    PlaceLogPath(logName);
    if (flags == 0)
        return 1;
    if (flags & DebugToConsole) {
        runtime.consoleOutput = PlatformConsoleOpen(runtime.logPath);
        runtime.consoleOpen = 1;
    }
    if ((flags & DebugToFile) && !(flags & DebugAppend) && runtime.logPath[0]) {
        FILE *log = PlatformFileOpen(runtime.logPath, "wt");
        if (log)
            PlatformFileClose(log);
    }
    if (flags & DebugVerbose)
        DebugPrint("TeskCore v%s\n", TeskCoreVersion);
    return 1;
}

int RuntimeStop(void) {
    if (runtime.lock)
        PlatformMutexClose(runtime.lock);
    runtime.lock = nullptr;
    return 1;
}

/* Finds argument index; returns its first character, or null when there is none. */
static const unsigned char *LocateArgument(const unsigned char *at, int index) {
    int quoted = 0;
    int counter = 0;

    while (*at >= 1 && *at <= ' ')
        at++;
    while (*at) {
        if (*at == '"')
            quoted = !quoted;
        if (quoted || *at > ' ') {
            if (counter == index)
                return at;
            at++;
            continue;
        }
        while (*at >= 1 && *at <= ' ')
            at++;
        if (*at == 0)
            return nullptr;
        counter++;
    }
    return nullptr;
}

int GetCommandArgument(const char *commandLine, int index, char *dest, int capacity) {
    const unsigned char *at;
    int quoted = 0;
    int length = 0;

    CheckArgument(commandLine);
    CheckArgument(dest);
    if (capacity < 1)
        return 0;
    dest[0] = 0;
    at = LocateArgument((const unsigned char *)commandLine, index);
    if (at == nullptr)
        return 0;
    for (; *at >= ' '; at++) {
        if (*at == '"') {
            quoted = !quoted;
            if (!quoted)
                break;
            continue;
        }
        if (!quoted && *at == ' ')
            break;
        if (length >= capacity - 1) {
            dest[0] = 0;
            return 0;
        }
        dest[length++] = (char)*at;
    }
    dest[length] = 0;
    return 1;
}

static const int MonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int DateToMinutes(int *minutes, unsigned char hour, unsigned char minute, unsigned char month,
                  unsigned char day, unsigned char years) {
    int days;

    CheckArgument(minutes);
    if (month > 11) {
        *minutes = 0;
        return 0;
    }
    days = 365 * (years - 70) + (years - 68) / 4 + MonthStart[month] + day;
    if (years % 4 == 0 && month < 2)
        days--;
    *minutes = days * 1440 + hour * 60 + minute;
    return 1;
}
