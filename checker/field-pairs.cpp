/*
 * field-pairs - a FieldList from names and values (see field-pairs.h).
 */
#include "field-pairs.h"

#include <string.h>

#include "tesk-core.h"

/* The room that FieldListParse() adds to the request's length. */
static const int BufferExtra = 100;

// Measures first and copies second, so that all strings share one buffer and the items point into
// it.
FieldList *FieldListFromPairs(int count, const char *const *names, const char *const *values) {
    FieldList *list = nullptr;
    int length = 0;

    FieldListCreate(&list);
    // The 2 is for the two terminators: "TO" with "a" needs 2 + 1 + 2 = 5 bytes, and the buffer
    // gets 105.
    for (int i = 0; i < count; i++)
        length += (int)strlen(names[i]) + (int)strlen(values[i]) + 2;
    list->bufferSize = length + BufferExtra;
    list->buffer = (char *)MemAlloc(list->bufferSize, __FILE__, __LINE__);
    // Without fields no array is allocated, and items stays as FieldListCreate() left it.
    if (count > 0)
        list->items = (Field *)MemAlloc(count * (int)sizeof(Field), __FILE__, __LINE__);
    list->count = count;
    char *next = list->buffer;
    for (int i = 0; i < count; i++) {
        list->items[i].name = next;
        strcpy(next, names[i]);
        next += strlen(next) + 1;
        list->items[i].value = next;
        strcpy(next, values[i]);
        next += strlen(next) + 1;
    }
    return list;
}
