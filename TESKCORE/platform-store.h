/*
 * platform-store - small files that hold secrets, and a lock that one
 * process of many holds at a time: what a store of tokens needs of the
 * system.
 *
 * Paths are written with backslashes, as everywhere in the program. A file
 * is written whole: a new file beside it, readable and writable by the
 * process's user alone, renamed over the old one, so that a reader sees the
 * old file or the new one and never a part. A directory is made for the
 * process's user alone too.
 *
 *	PlatformLock lock;
 *	if (PlatformLockTake("...\\name.lock", wait, &lock)) {
 *	    PlatformSecretRead(...); PlatformSecretWrite(...);
 *	    PlatformLockRelease(&lock);
 *	}
 *
 * The lock is an exclusive lock of the system on a file of its own, which
 * is never renamed: it holds against every other process that takes it, and
 * the system lets go of it when its holder ends, however it ends.
 */
#ifndef TESKCORE_PLATFORM_STORE_H
#define TESKCORE_PLATFORM_STORE_H

/* Why an operation failed, for the trace and the checker. */
enum PlatformStoreResult {
    PlatformStoreDone,
    PlatformStoreMissing, /* no such file (or directory on the way to it) */
    PlatformStoreDenied,  /* the system refused: rights, a read-only file system */
    PlatformStoreTooLarge,
    PlatformStoreTimeOut, /* the lock stayed taken for the whole wait */
    PlatformStoreFailed   /* any other refusal of the system */
};

struct PlatformLock {
    long long handle; /* the system's handle of the open lock file; -1 for none */
};

/* Reads the whole file into buffer (size bytes, a terminator included). */
PlatformStoreResult PlatformSecretRead(const char *path, char *buffer, int size, int *length);
/* Writes length bytes as the file's new content: a new private file renamed over the old one. */
PlatformStoreResult PlatformSecretWrite(const char *path, const char *data, int length);
/* Makes the directory for the process's user alone; Done also when it exists already. */
PlatformStoreResult PlatformSecretDirectory(const char *path);
/*
 * Takes the lock of the file at path, made (private) when missing, waiting
 * at most wait ms while another process holds it.
 */
PlatformStoreResult PlatformLockTake(const char *path, int wait, PlatformLock *lock);
void PlatformLockRelease(PlatformLock *lock);

#endif
