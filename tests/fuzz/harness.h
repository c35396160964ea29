// Shared by the fuzz harnesses: the runtime and the tracked memory started as
// the program starts them, pages sent to /dev/null, the tracked memory's live
// block count for the leak checks, the check that ends a run with a report
// when an oracle does not hold, and the filter of configurations too large to
// load.
#pragma once

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "../test-support.h"
#include "tesk-core.h"

inline void HarnessInit(void) {
    static int started;

    if (started)
        return;
    started = 1;
    RuntimeStart("debug.log", 0);
    MemoryInit(MemoryUnlimited);
    if (!getenv("HARNESS_KEEP_STDOUT") && !freopen("/dev/null", "w", stdout))
        abort();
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

/*
 * A CONFIGCOUNT above this only makes the tracked memory hand out hundreds of
 * MB, or give up on purpose with its failure report; such texts are not run.
 * Any "configcount" followed, somewhere, by a colon and a large number counts.
 */
const long HarnessConfigCountMax = 3000;

inline int HarnessHugeConfigCount(const std::string &text) {
    const char key[] = "configcount";
    const size_t keyLength = sizeof key - 1, digitsMax = 4;

    for (size_t at = 0; at + keyLength <= text.size(); at++) {
        if (strncasecmp(text.c_str() + at, key, keyLength))
            continue;
        size_t i = text.find(':', at + keyLength);
        if (i == std::string::npos)
            return 0;
        for (i++; i < text.size() && (unsigned char)text[i] >= 1 && (unsigned char)text[i] <= ' ';)
            i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            i++;
        size_t end = i;
        while (end < text.size() && isdigit((unsigned char)text[end]))
            end++;
        if (end - i > digitsMax || atol(text.substr(i, end - i).c_str()) > HarnessConfigCountMax)
            return 1;
    }
    return 0;
}
