/*
 * platform-net-common - the parts of the socket services that are the same
 * on every system (platform-net-common.h).
 *
 * The last error is the layer's own and per thread, as that of Windows
 * Sockets is: a failure of one thread never shows as another's.
 */
#include "platform-net-common.h"

#include <string.h>

static thread_local int lastError;

int PlatformNetFail(int error) {
    lastError = error;
    return 0;
}

int PlatformNetLastError(void) {
    return lastError;
}

void PlatformNetCopyName(char *name, int nameSize, const char *found) {
    int length = (int)strnlen(found, nameSize - 1);

    memcpy(name, found, length);
    name[length] = '\0';
}

/* The membership test of __WSAFDIsSet(), made without a call into any library. */
int PlatformSocketSetHas(const PlatformSocketSet *set, PlatformSocket handle) {
    for (int i = 0; i < set->count; i++)
        if (set->handles[i] == handle)
            return 1;
    return 0;
}

static int SetValid(const PlatformSocketSet *set) {
    return set == nullptr || (set->count >= 0 && set->count <= PlatformSocketSetMax);
}

int PlatformSocketWaitValid(const PlatformSocketSet *readSet, const PlatformSocketSet *writeSet,
                            const PlatformSocketSet *errorSet, int seconds, int microseconds) {
    return SetValid(readSet) && SetValid(writeSet) && SetValid(errorSet) && seconds >= 0 &&
           microseconds >= 0;
}
