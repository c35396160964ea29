/*
 * platform-posix-user - another user's rights on a file, from the mode bits
 * of the file and of the directories above it (see platform-user.h).
 */
#include "platform-user.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * More groups of one user than this are not looked at. An account seldom
 * belongs to more than a few dozen; for one that belongs to more, only a
 * file whose group is among the rest can be misjudged.
 */
static const int UserGroupsMax = 256;
/* The mode bits of one class of users; each directory on the way must let the user pass. */
static const int ReadBit = 4;
static const int WriteBit = 2;
static const int SearchBit = 1;
static const int OwnerShift = 6;
static const int GroupShift = 3;

struct UserRights {
    uid_t uid;
    gid_t groups[UserGroupsMax];
    int groupCount;
};

static int FindUser(const char *name, UserRights *user) {
    const struct passwd *entry = getpwnam(name);
    if (!entry)
        return 0;
    user->uid = entry->pw_uid;
    int count = UserGroupsMax;
    if (getgrouplist(name, entry->pw_gid, user->groups, &count) < 0)
        count = UserGroupsMax;
    user->groupCount = count;
    return 1;
}

static int InGroups(const UserRights *user, gid_t group) {
    for (int index = 0; index < user->groupCount; index++)
        if (user->groups[index] == group)
            return 1;
    return 0;
}

/* The owner's bits count for the owner, the group's for its members, the others' for the rest. */
static int Allows(const char *path, const UserRights *user, int bits) {
    struct stat status;
    if (stat(path, &status) != 0)
        return 0;
    if (user->uid == 0)
        return 1;
    int shift = status.st_uid == user->uid      ? OwnerShift
                : InGroups(user, status.st_gid) ? GroupShift
                                                : 0;
    return (int)((status.st_mode >> shift) & bits) == bits;
}

/* A file is created in a directory that the user may write and enter. */
static int NeededBits(int access) {
    if (access == PlatformAccessWrite)
        return WriteBit | SearchBit;
    return access == PlatformAccessAppend ? WriteBit : ReadBit;
}

int PlatformUserAccess(const char *path, const char *user, int access) {
    UserRights rights;
    char full[PATH_MAX];

    if (!FindUser(user, &rights) || !realpath(path, full))
        return PlatformAccessUnknown;
    for (char *slash = strchr(full + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        int passes = Allows(full, &rights, SearchBit);
        *slash = '/';
        if (!passes)
            return PlatformAccessDenied;
    }
    return Allows(full, &rights, NeededBits(access)) ? PlatformAccessAllowed : PlatformAccessDenied;
}

int PlatformFileOwner(const char *path, char *name, int size) {
    struct stat status;
    if (stat(path, &status) != 0)
        return 0;
    const struct passwd *entry = getpwuid(status.st_uid);
    if (!entry)
        return 0;
    snprintf(name, (size_t)size, "%s", entry->pw_name);
    return 1;
}

int PlatformUserExists(const char *user) {
    return getpwnam(user) != nullptr;
}
