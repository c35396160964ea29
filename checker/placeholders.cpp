/*
 * placeholders - "&name;" in configured texts (see placeholders.h).
 */
#include "placeholders.h"

// Tries each '&' in turn and, on success, leaves the cursor behind the ';' for the next call; the
// name points into the text, without a NUL.
int PlaceholderNext(const char **cursor, const char *end, const char **name, int *length) {
    for (const char *at = *cursor; at < end && *at; at++) {
        if (*at != '&')
            continue;
        const char *run = at + 1;
        int count = 0;
        while (run + count < end && !ExpandEndsName(run[count]))
            count++;
        // In "&a&b;" the first run fails here, and the search goes on to find "b".
        if (run + count < end && run[count] == ';') {
            *name = run;
            *length = count;
            *cursor = run + count + 1;
            return 1;
        }
    }
    *cursor = end;
    return 0;
}
