// Shared by the fuzz harnesses: the runtime and the tracked memory started as
// the program starts them, pages sent to /dev/null, the tracked memory's live
// block count for the leak checks, and the check that ends a run with a
// report when an oracle does not hold.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesk-core.h"

inline void HarnessInit(void) {
    static int started;

    if (started)
        return;
    started = 1;
    RuntimeStart("debug.log", 0);
    MemoryInit(MemoryUnlimited, 0);
    if (!getenv("HARNESS_KEEP_STDOUT") && !freopen("/dev/null", "w", stdout))
        abort();
}

inline int HarnessLiveBlocks(void) {
    MemoryStats stats;

    MemoryGetStats(&stats);
    return stats.count;
}

#define HarnessCheck(condition, ...)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "HARNESS CHECK FAILED %s:%d: %s\n", __FILE__, __LINE__, #condition);   \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
            abort();                                                                               \
        }                                                                                          \
    } while (0)
