/*
 * platform-win32-user - another user's rights on a file (see
 * platform-user.h). Windows keeps them in access lists, which this does not
 * read, and its accounts are not looked up: every answer is that it cannot
 * tell.
 */
#include "platform-user.h"

int PlatformUserAccess(const char *path, const char *user, int access) {
    (void)path;
    (void)user;
    (void)access;
    return PlatformAccessUnknown;
}

int PlatformFileOwner(const char *path, char *name, int size) {
    (void)path;
    (void)name;
    (void)size;
    return 0;
}

int PlatformUserExists(const char *user) {
    (void)user;
    return 0;
}
