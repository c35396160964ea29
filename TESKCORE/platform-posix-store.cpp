/*
 * platform-posix-store - the secret files and locks of platform-store.h on
 * POSIX systems.
 *
 * Files and directories are made with the modes 0600 and 0700, whatever
 * the umask, and opened without following a symbolic link. The new file of
 * a write has the writer's process id in its name and is made with
 * O_EXCL, so that two writers never share one; it is synced before the
 * rename, which replaces the old file in one step. The lock is flock() on
 * a file opened for reading, which a process may hold on a file it may
 * only read; it is polled, so that the wait keeps its bound.
 */
#include "platform-store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

/* Longest path that is turned into the POSIX form. */
static const int StorePathMax = 4096;
static const mode_t StoreFileMode = 0600;
static const mode_t StoreDirectoryMode = 0700;
/* How often a taken lock is tried again: often enough that a waiter is not the slow part. */
static const int StoreLockPoll = 5;
/* Room for the new file's suffix: ".new-" and a process id. */
static const int StoreSuffixSize = 32;

static int StoreLocalPath(const char *path, char *local) {
    int length = (int)strlen(path);

    if (length >= StorePathMax - StoreSuffixSize)
        return 0;
    for (int i = 0; i <= length; i++)
        local[i] = path[i] == '\\' ? '/' : path[i];
    return 1;
}

static PlatformStoreResult StoreRefusal(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return PlatformStoreMissing;
    case EACCES:
    case EPERM:
    case EROFS:
        return PlatformStoreDenied;
    default:
        return PlatformStoreFailed;
    }
}

PlatformStoreResult PlatformSecretRead(const char *path, char *buffer, int size, int *length) {
    char local[StorePathMax];
    int fd, total = 0;
    ssize_t got = 0;

    *length = 0;
    buffer[0] = '\0';
    if (!StoreLocalPath(path, local))
        return PlatformStoreFailed;
    fd = open(local, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return StoreRefusal(errno);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return PlatformStoreFailed;
    }
    while (total < size - 1 && (got = read(fd, buffer + total, (size_t)(size - 1 - total))) > 0)
        total += (int)got;
    /* One byte more tells a file that fills the buffer from one that does not fit. */
    char more;
    int tooLarge = got > 0 && read(fd, &more, 1) > 0;
    int failed = got < 0;
    close(fd);
    if (failed || tooLarge) {
        memset(buffer, 0, (size_t)size);
        return failed ? PlatformStoreFailed : PlatformStoreTooLarge;
    }
    buffer[total] = '\0';
    *length = total;
    return PlatformStoreDone;
}

static int StoreWriteAll(int fd, const char *data, int length) {
    while (length > 0) {
        ssize_t done = write(fd, data, (size_t)length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return 0;
        data += done;
        length -= (int)done;
    }
    return 1;
}

PlatformStoreResult PlatformSecretWrite(const char *path, const char *data, int length) {
    char local[StorePathMax], fresh[StorePathMax + StoreSuffixSize];
    int fd, code;

    if (!StoreLocalPath(path, local))
        return PlatformStoreFailed;
    snprintf(fresh, sizeof fresh, "%s.new-%d", local, (int)getpid());
    /* A file of that name is left by an earlier process of the same id that ended mid-way. */
    unlink(fresh);
    fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, StoreFileMode);
    if (fd < 0)
        return StoreRefusal(errno);
    fchmod(fd, StoreFileMode);
    int written = StoreWriteAll(fd, data, length) && fsync(fd) == 0;
    code = errno;
    if (close(fd) != 0 && written) {
        written = 0;
        code = errno;
    }
    if (written && rename(fresh, local) == 0)
        return PlatformStoreDone;
    if (written)
        code = errno;
    unlink(fresh);
    return StoreRefusal(code);
}

PlatformStoreResult PlatformSecretDirectory(const char *path) {
    char local[StorePathMax];
    struct stat status;

    if (!StoreLocalPath(path, local))
        return PlatformStoreFailed;
    if (mkdir(local, StoreDirectoryMode) == 0)
        return chmod(local, StoreDirectoryMode) == 0 ? PlatformStoreDone : StoreRefusal(errno);
    if (errno == EEXIST && lstat(local, &status) == 0 && S_ISDIR(status.st_mode))
        return PlatformStoreDone;
    return errno == EEXIST ? PlatformStoreFailed : StoreRefusal(errno);
}

static int StoreOpenLock(const char *local) {
    int fd = open(local, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, StoreFileMode);

    /* The file is there for every process; one that may not make it may still read it. */
    if (fd < 0 && errno == EACCES)
        fd = open(local, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

PlatformStoreResult PlatformLockTake(const char *path, int wait, PlatformLock *lock) {
    char local[StorePathMax];
    int started = PlatformMilliseconds();
    int fd;

    lock->handle = -1;
    if (!StoreLocalPath(path, local))
        return PlatformStoreFailed;
    fd = StoreOpenLock(local);
    if (fd < 0)
        return StoreRefusal(errno);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int code = errno;
            close(fd);
            return StoreRefusal(code);
        }
        if ((int)((unsigned)PlatformMilliseconds() - (unsigned)started) >= wait) {
            close(fd);
            return PlatformStoreTimeOut;
        }
        PlatformSleep(StoreLockPoll);
    }
    lock->handle = fd;
    return PlatformStoreDone;
}

void PlatformLockRelease(PlatformLock *lock) {
    if (lock->handle < 0)
        return;
    /* Closing the file lets go of its lock. */
    close((int)lock->handle);
    lock->handle = -1;
}
