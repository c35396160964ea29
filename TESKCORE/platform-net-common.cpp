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
