/*
 * platform-posix - the services of platform.h on Linux and other POSIX
 * systems.
 *
 * The command line is rebuilt in the Windows form from the arguments that
 * main() kept, or from /proc/self/cmdline where it kept none; the mutex
 * is a recursive pthread mutex, and the message box and the console both
 * write to standard error, since standard output carries the response to the
 * web server (a tool may have the console write to standard output). A file
 * is opened only as a regular one, so that no FIFO holds the request and no
 * symbolic link redirects a write, and an appending stream holds a lock on
 * its file until it is closed.
 */
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/*
 * Longest path that PlatformFileOpen() turns into the POSIX form: PATH_MAX
 * of Linux, beyond which the system opens no path anyway.
 */
static const int PlatformPathMax = 4096;
static const int StandardOutput = 1;
static const int StandardError = 2;

struct PlatformMutex {
    pthread_mutex_t mutex;
};

static char commandLine[PlatformCommandLineMax];
static int commandLineReady;
static int keptCount;
static char *const *keptArguments;
static PlatformMutex runtimeMutex;

void PlatformKeepArguments(int count, char *const *arguments) {
    keptCount = count;
    keptArguments = arguments;
}

/* An empty argument is written as "", so that the arguments after it keep their places. */
static int ArgumentNeedsQuotes(const char *argument) {
    return argument[0] == 0 || strpbrk(argument, " \t") != nullptr;
}

/*
 * Appends one argument at used; returns the new length, or -1 when it does not
 * fit. The quoting has no escape for a double quote, and an argument cut at
 * one would name another path: such an argument is written as the empty one.
 */
static int AppendArgument(int used, const char *argument) {
    if (strchr(argument, '"') != nullptr)
        argument = "";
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
        /* main()'s arguments cost no file; /proc tells them where main() kept none. */
        int total = keptCount > 0 ? 0 : ReadProcessArguments(raw, sizeof raw);
        int used = 0;
        for (int at = 0; at < total && used >= 0; at += (int)strlen(raw + at) + 1)
            used = AppendArgument(used, raw + at);
        for (int index = 0; index < keptCount && used >= 0; index++)
            used = AppendArgument(used, keptArguments[index]);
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

/* Standard output carries the program's answer, so the console is standard error. */
static int consoleOutput = StandardError;

/* The process already has its console. A title has nowhere to go. */
int PlatformConsoleOpen(const char *) {
    return consoleOutput;
}

void PlatformConsoleOnStandardOutput(void) {
    consoleOutput = StandardOutput;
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

int PlatformMilliseconds(void) {
    const long long perSecond = 1000;
    const long long nanoPerMilli = 1000000;
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    /* Only differences count, so the count may wrap. */
    unsigned long long count = (unsigned long long)now.tv_sec * perSecond +
                               (unsigned long long)(now.tv_nsec / nanoPerMilli);
    return (int)(unsigned)count;
}

int PlatformProcessId(void) {
    return (int)getpid();
}

/* The open(2) flags of an fopen() mode; reading is all that "r" without "+" may do. */
static int OpenFlags(const char *mode) {
    int update = strchr(mode, '+') != nullptr;

    if (mode[0] == 'w')
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW;
    if (mode[0] == 'a')
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
    return update ? O_RDWR | O_NOFOLLOW : O_RDONLY;
}

/*
 * Nothing blocks the open: a FIFO without a writer (or reader) would hold the
 * request for ever. Only a regular file is kept, and then waits as usual.
 */
static int OpenRegularFile(const char *path, int flags) {
    const int createMode = 0666;
    struct stat status;
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, createMode);

    if (fd < 0)
        return -1;
    /* F_SETFL takes the status flags of the open again, all but O_NONBLOCK. */
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, flags) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

/* POSIX streams make no difference between text and binary. */
int PlatformStdinBinary(void) {
    return 1;
}

int PlatformStdoutBinary(void) {
    return 1;
}

/* The errno of the last refused PlatformFileOpen(). */
static int openRefusal;

static FILE *RefuseOpen(int code) {
    openRefusal = code;
    errno = code;
    return nullptr;
}

/* The POSIX form of a backslash path, in PlatformPathMax bytes; 0 when it is too long. */
static int LocalPath(const char *path, char *local) {
    int length = (int)strlen(path);

    if (length >= PlatformPathMax)
        return 0;
    for (int i = 0; i <= length; i++)
        local[i] = path[i] == '\\' ? '/' : path[i];
    return 1;
}

int PlatformFileOthersRead(const char *path) {
    char local[PlatformPathMax];
    struct stat status;

    return LocalPath(path, local) && stat(local, &status) == 0 && (status.st_mode & S_IROTH) != 0;
}

/*
 * O_APPEND puts each write at the end in one step, but a write that a full
 * disk cuts short must be taken back, and between the write and the cut
 * another instance may append a line that the cut would take with it. So an
 * appending stream holds an exclusive lock on its file until it is closed,
 * which makes the write and its take-back one step against every other
 * instance. A second appender is refused rather than kept waiting, since
 * FileOpen() tries again; readers take no lock and are never held up. The
 * lock belongs to the open file, not to the process: closing the stream
 * lets go of it, and a second appending stream of the same process is
 * refused as well.
 */
static int TakeAppendLock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

FILE *PlatformFileOpen(const char *path, const char *mode) {
    char local[PlatformPathMax];

    if (!LocalPath(path, local))
        return RefuseOpen(ENAMETOOLONG);
    int fd = OpenRegularFile(local, OpenFlags(mode));
    if (fd < 0)
        return RefuseOpen(errno);
    if (mode[0] == 'a' && !TakeAppendLock(fd)) {
        int code = errno == EWOULDBLOCK ? EAGAIN : errno;
        close(fd);
        return RefuseOpen(code);
    }
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int code = errno;
        close(fd);
        return RefuseOpen(code);
    }
    return stream;
}

int PlatformFileSize(FILE *stream) {
    struct stat status;

    if (fstat(fileno(stream), &status) != 0 || status.st_size < 0)
        return 0;
    return status.st_size > INT_MAX ? INT_MAX : (int)status.st_size;
}

/*
 * Another instance's append lock, a lease of another process, or a system
 * short of open files or memory may pass.
 */
int PlatformFileRefusalPasses(void) {
    return openRefusal == EINTR || openRefusal == EAGAIN || openRefusal == ENFILE ||
           openRefusal == ENOMEM;
}

/*
 * One write() for the whole block: an appending stream's write then lands
 * whole at the end or is cut short only at its tail. (stdio would write the
 * rest of a short write in a second call, which may land behind another
 * line once the disk has room again.) The stream is unbuffered, so nothing
 * of it waits in stdio.
 */
int PlatformFileWrite(FILE *stream, const void *data, int count, int *written) {
    ssize_t done;

    do
        done = write(fileno(stream), data, (size_t)count);
    while (done < 0 && errno == EINTR);
    *written = done > 0 ? (int)done : 0;
    return *written == count;
}

/*
 * The append lock keeps other instances off from the open to the close, but
 * a writer that takes no lock (a shell's >>, say) may have appended since
 * the open, so the size at the open may be stale: the write ends where the
 * stream stands, and began written bytes before. A file that has grown
 * behind the write is left as it is.
 */
int PlatformFileTakeBack(FILE *stream, int, int written) {
    int fd = fileno(stream);
    off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat status;

    if (written <= 0 || end < written || fstat(fd, &status) != 0 || status.st_size != end)
        return 0;
    return ftruncate(fd, end - written) == 0;
}

/* O_APPEND puts the next write at the new end, which is the start. */
int PlatformFileEmpty(FILE *stream) {
    return ftruncate(fileno(stream), 0) == 0 && fseek(stream, 0, SEEK_SET) == 0;
}

/* Closing the file lets go of its append lock. */
int PlatformFileClose(FILE *stream) {
    return fclose(stream) == 0;
}

static int IsDotEntry(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int PlatformDirectoryList(const char *path, PlatformDirectoryVisit visit, void *context) {
    char local[PlatformPathMax];

    if (!LocalPath(path, local))
        return 0;
    DIR *directory = opendir(local);
    if (directory == nullptr)
        return 0;
    /* Removing the entry just read leaves the rest of the listing as it is (readdir(3)). */
    for (struct dirent *entry = readdir(directory); entry != nullptr; entry = readdir(directory))
        if (!IsDotEntry(entry->d_name))
            visit(context, entry->d_name);
    closedir(directory);
    return 1;
}

/* unlink() removes a symbolic link itself, and refuses a directory. */
int PlatformFileRemove(const char *path) {
    char local[PlatformPathMax];

    return LocalPath(path, local) && unlink(local) == 0;
}
