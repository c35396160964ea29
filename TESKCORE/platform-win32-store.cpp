/*
 * platform-win32-store - the secret files and locks of platform-store.h on
 * Windows.
 *
 * A file or directory is made with a security descriptor of its own: a
 * protected DACL with one entry, full access for the user of the process's
 * token, so that it inherits nothing of its folder and no other account
 * may read it. That takes advapi32, which is loaded only when a store is
 * written (platform-win32-library.h); where it cannot be had, nothing is
 * written, rather than a file that others might read. A write is a new
 * file renamed over the old one with MoveFileExA(); readers open the file
 * sharing its deletion, and a rename that meets a reader's open handle is
 * tried again for a moment. The lock is LockFileEx() on a file of its own,
 * polled so that the wait keeps its bound.
 */
#include "platform-store.h"

#define WIN32_LEAN_AND_MEAN
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform-win32-library.h"
#include "platform.h"

/* Room for a path and the new file's suffix. */
static const int StorePathMax = MAX_PATH + 32;
static const int StoreLockPoll = 5;
/* A reader holds the file for a moment: a rename that meets it is tried for up to a second. */
static const int StoreRenameTries = 100;
static const int StoreRenamePause = 10;
/* Room for the token's user record, whose SID has at most 15 sub-authorities. */
static const int StoreUserRecordSize = 128;
/* Room for a DACL of one entry for that SID. */
static const int StoreAclSize = 128;

struct StoreCalls {
    BOOL(WINAPI *openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI *getTokenInformation)
    (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size, PDWORD needed);
    BOOL(WINAPI *initializeSecurityDescriptor)(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
    BOOL(WINAPI *initializeAcl)(PACL acl, DWORD size, DWORD revision);
    BOOL(WINAPI *addAccessAllowedAce)(PACL acl, DWORD revision, DWORD mask, PSID sid);
    BOOL(WINAPI *setSecurityDescriptorDacl)
    (PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
    BOOL(WINAPI *setSecurityDescriptorControl)
    (PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
     SECURITY_DESCRIPTOR_CONTROL bits);
};

static StoreCalls store;
static const PlatformLibraryFunction StoreFunctions[] = {
    {"OpenProcessToken", offsetof(StoreCalls, openProcessToken)},
    {"GetTokenInformation", offsetof(StoreCalls, getTokenInformation)},
    {"InitializeSecurityDescriptor", offsetof(StoreCalls, initializeSecurityDescriptor)},
    {"InitializeAcl", offsetof(StoreCalls, initializeAcl)},
    {"AddAccessAllowedAce", offsetof(StoreCalls, addAccessAllowedAce)},
    {"SetSecurityDescriptorDacl", offsetof(StoreCalls, setSecurityDescriptorDacl)},
    {"SetSecurityDescriptorControl", offsetof(StoreCalls, setSecurityDescriptorControl)},
};
const int StoreFunctionCount = sizeof StoreFunctions / sizeof StoreFunctions[0];
static PlatformLibrary advapi32 = {"advapi32.dll", StoreFunctions, StoreFunctionCount, &store};

/* The security of a new file or directory: its user alone. Lives as long as the record. */
struct StorePrivate {
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    DWORD user[StoreUserRecordSize / sizeof(DWORD)]; /* a TOKEN_USER, aligned */
    DWORD acl[StoreAclSize / sizeof(DWORD)];
};

static int StoreMakePrivate(StorePrivate *made) {
    HANDLE token = nullptr;
    DWORD needed = 0;
    PACL acl = (PACL)made->acl;

    memset(made, 0, sizeof *made);
    if (!PlatformLibraryLoad(&advapi32) ||
        !store.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    int known = store.getTokenInformation(token, TokenUser, made->user, sizeof made->user, &needed);
    CloseHandle(token);
    if (!known)
        return 0;
    PSID sid = ((TOKEN_USER *)made->user)->User.Sid;
    if (!store.initializeSecurityDescriptor(&made->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !store.initializeAcl(acl, sizeof made->acl, ACL_REVISION) ||
        !store.addAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !store.setSecurityDescriptorDacl(&made->descriptor, TRUE, acl, FALSE) ||
        !store.setSecurityDescriptorControl(&made->descriptor, SE_DACL_PROTECTED,
                                            SE_DACL_PROTECTED))
        return 0;
    made->attributes.nLength = sizeof made->attributes;
    made->attributes.lpSecurityDescriptor = &made->descriptor;
    return 1;
}

static PlatformStoreResult StoreRefusal(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PlatformStoreMissing;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return PlatformStoreDenied;
    default:
        return PlatformStoreFailed;
    }
}

static int StoreFits(const char *path) {
    return strlen(path) < (size_t)MAX_PATH;
}

PlatformStoreResult PlatformSecretRead(const char *path, char *buffer, int size, int *length) {
    HANDLE file;
    DWORD got = 0;
    int total = 0, failed = 0;

    *length = 0;
    buffer[0] = '\0';
    if (!StoreFits(path))
        return PlatformStoreFailed;
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return StoreRefusal(GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return PlatformStoreFailed;
    }
    while (total < size - 1) {
        if (!ReadFile(file, buffer + total, (DWORD)(size - 1 - total), &got, nullptr))
            failed = 1;
        if (failed || got == 0)
            break;
        total += (int)got;
    }
    char more;
    int tooLarge = !failed && total == size - 1 && ReadFile(file, &more, 1, &got, nullptr) && got;
    CloseHandle(file);
    if (failed || tooLarge) {
        memset(buffer, 0, (size_t)size);
        return failed ? PlatformStoreFailed : PlatformStoreTooLarge;
    }
    buffer[total] = '\0';
    *length = total;
    return PlatformStoreDone;
}

static int StoreWriteAll(HANDLE file, const char *data, int length) {
    DWORD done = 0;

    while (length > 0) {
        if (!WriteFile(file, data, (DWORD)length, &done, nullptr) || done == 0)
            return 0;
        data += done;
        length -= (int)done;
    }
    return FlushFileBuffers(file) != 0;
}

static int StoreRename(const char *from, const char *to) {
    for (int attempt = 0; attempt < StoreRenameTries; attempt++) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 1;
        DWORD code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
            return 0;
        Sleep(StoreRenamePause);
    }
    return 0;
}

PlatformStoreResult PlatformSecretWrite(const char *path, const char *data, int length) {
    char fresh[StorePathMax];
    StorePrivate secure;
    HANDLE file;
    DWORD code;

    if (!StoreFits(path) || !StoreMakePrivate(&secure))
        return PlatformStoreFailed;
    snprintf(fresh, sizeof fresh, "%s.new-%lu", path, GetCurrentProcessId());
    file = CreateFileA(fresh, GENERIC_WRITE, 0, &secure.attributes, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return StoreRefusal(GetLastError());
    int written = StoreWriteAll(file, data, length);
    code = GetLastError();
    CloseHandle(file);
    if (written && StoreRename(fresh, path))
        return PlatformStoreDone;
    if (written)
        code = GetLastError();
    DeleteFileA(fresh);
    return StoreRefusal(code);
}

PlatformStoreResult PlatformSecretDirectory(const char *path) {
    StorePrivate secure;
    DWORD attributes;

    if (!StoreFits(path))
        return PlatformStoreFailed;
    attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PlatformStoreDone : PlatformStoreFailed;
    if (!StoreMakePrivate(&secure))
        return PlatformStoreFailed;
    if (CreateDirectoryA(path, &secure.attributes))
        return PlatformStoreDone;
    return GetLastError() == ERROR_ALREADY_EXISTS ? PlatformStoreDone
                                                  : StoreRefusal(GetLastError());
}

/* The lock file, made private where it is new; one that may only be read is locked all the same. */
static HANDLE StoreOpenLock(const char *path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    StorePrivate secure;

    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
        return file;
    if (!StoreMakePrivate(&secure)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path, GENERIC_READ, share, &secure.attributes, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

PlatformStoreResult PlatformLockTake(const char *path, int wait, PlatformLock *lock) {
    DWORD started = GetTickCount();
    OVERLAPPED place;
    HANDLE file;

    lock->handle = -1;
    if (!StoreFits(path))
        return PlatformStoreFailed;
    file = StoreOpenLock(path);
    if (file == INVALID_HANDLE_VALUE)
        return StoreRefusal(GetLastError());
    for (;;) {
        memset(&place, 0, sizeof place);
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place))
            break;
        DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            CloseHandle(file);
            return StoreRefusal(code);
        }
        if ((int)(GetTickCount() - started) >= wait) {
            CloseHandle(file);
            return PlatformStoreTimeOut;
        }
        Sleep(StoreLockPoll);
    }
    lock->handle = (long long)(INT_PTR)file;
    return PlatformStoreDone;
}

void PlatformLockRelease(PlatformLock *lock) {
    OVERLAPPED place;
    HANDLE file = (HANDLE)(INT_PTR)lock->handle;

    if (lock->handle < 0)
        return;
    memset(&place, 0, sizeof place);
    UnlockFileEx(file, 0, 1, 0, &place);
    CloseHandle(file);
    lock->handle = -1;
}
