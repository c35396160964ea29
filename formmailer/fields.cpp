/*
 * fields - the decoded form fields of one request.
 *
 * FieldListParse() reads the request text once into a buffer of its own,
 * splits it at '&' and '=' in place and only then URL-decodes each name and
 * value in place, so that an encoded '&' or '=' never splits a field. Every
 * name and value points into that one buffer. A list owns its files too:
 * FieldListClear() releases them after the buffer, in the reverse order of
 * their making.
 */
#include "fields.h"

#include <stdlib.h>

#include "cgi.h"
#include "tesk-core.h"
#include "tesk-str.h"

int FieldListCreate(FieldList **list) {
    CheckArgument(list);
    *list = (FieldList *)MemAlloc(sizeof(FieldList), __FILE__, __LINE__);
    return 1;
}

static int CountFields(const char *text) {
    int count = 1;
    for (; *text; text++)
        count += *text == '&';
    return count;
}

/*
 * A field's value is the text after its last '='; a field without one gets the
 * empty text at its own terminator.
 */
static void SplitFields(FieldList *list) {
    Field *field = list->items;
    field->name = list->buffer;
    char *next = list->buffer;
    for (; *next; next++) {
        if (*next == '&') {
            *next = '\0';
            if (!field->value)
                field->value = next;
            field++;
            field->name = next + 1;
        } else if (*next == '=') {
            *next = '\0';
            field->value = next + 1;
        }
    }
    if (!field->value)
        field->value = next;
}

static void DecodeFields(FieldList *list) {
    for (int index = 0; index < list->count; index++) {
        Field *field = &list->items[index];
        CgiUrlDecode(field->name, field->name);
        CgiUrlDecode(field->value, field->value);
        DebugPrint("%d: %s = %s\n", index, field->name, field->value);
    }
}

/*
 * Orders the length characters at name against the text other without regard
 * to ASCII case, as StrEqualNoCase() equates them: below 0, 0 or above 0.
 * These are the index's inner loops, so they take no runtime lock.
 */
static int CompareName(const char *name, int length, const char *other) {
    for (int at = 0; at < length; at++) {
        if (other[at] == '\0')
            return 1;
        int difference =
            (unsigned char)StrFoldCase(name[at]) - (unsigned char)StrFoldCase(other[at]);
        if (difference != 0)
            return difference;
    }
    return other[length] == '\0' ? 0 : -1;
}

static int TextLength(const char *text) {
    int length = 0;
    while (text[length])
        length++;
    return length;
}

static int CompareIndexEntries(const void *first, const void *second) {
    const FieldIndexEntry *a = (const FieldIndexEntry *)first;
    const FieldIndexEntry *b = (const FieldIndexEntry *)second;
    int order = CompareName(a->name, TextLength(a->name), b->name);
    return order != 0 ? order : a->position - b->position;
}

/* A value of blanks and tabs only, as an untouched text box sends it, is not filled in. */
static int IsFilled(const char *value) {
    for (; *value; value++)
        if (!StrIsBlankOrTab(*value))
            return 1;
    return 0;
}

static int IndexBytes(int count) {
    return count * (int)sizeof(FieldIndexEntry);
}

/* Each run of equal names learns the position of its first filled field. */
void FieldListIndex(FieldList *list) {
    FieldIndexEntry *index =
        (FieldIndexEntry *)MemAlloc(IndexBytes(list->count), __FILE__, __LINE__);
    for (int at = 0; at < list->count; at++)
        index[at] = {list->items[at].name, at, -1};
    qsort(index, (size_t)list->count, sizeof *index, CompareIndexEntries);
    for (int start = 0, end = 0; start < list->count; start = end) {
        int filled = -1;
        int length = TextLength(index[start].name);
        for (end = start;
             end < list->count && CompareName(index[start].name, length, index[end].name) == 0;
             end++)
            if (filled < 0 && IsFilled(list->items[index[end].position].value))
                filled = index[end].position;
        for (int at = start; at < end; at++)
            index[at].firstFilled = filled;
    }
    list->index = index;
}

/* The first index entry of that name, or null. */
static const FieldIndexEntry *FindInIndex(const FieldList *list, const char *name, int length) {
    int low = 0;
    int high = list->count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (CompareName(name, length, list->index[middle].name) > 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < list->count && CompareName(name, length, list->index[low].name) == 0)
        return &list->index[low];
    return nullptr;
}

const Field *FieldListFind(const FieldList *list, const char *name, int length) {
    CheckArgument(list);
    CheckArgument(name);
    const FieldIndexEntry *found = FindInIndex(list, name, length);
    return found ? &list->items[found->position] : nullptr;
}

const Field *FieldListFindFilled(const FieldList *list, const char *name, int length) {
    CheckArgument(list);
    CheckArgument(name);
    const FieldIndexEntry *found = FindInIndex(list, name, length);
    return found && found->firstFilled >= 0 ? &list->items[found->firstFilled] : nullptr;
}

int FieldListParse(FieldList *list) {
    CheckArgument(list);
    FieldListClear(list);
    const char *query = nullptr;
    int length = 0;
    if (!CgiGetQuery(&query, &length) || length > FieldListTextMax)
        return 0;
    list->bufferSize = length + FieldListBufferSlack;
    list->buffer = (char *)MemAlloc(list->bufferSize, __FILE__, __LINE__);
    /* After a short read the fields come from what arrived; the rest stays zero. */
    CgiReadQuery(list->buffer, length);
    list->buffer[length] = '\0';

    list->count = CountFields(list->buffer);
    list->items = (Field *)MemAlloc(list->count * (int)sizeof(Field), __FILE__, __LINE__);
    SplitFields(list);
    DecodeFields(list);
    FieldListIndex(list);
    return 1;
}

int FieldListFromPairs(FieldList *list, int count, const char *const *names,
                       const char *const *values, int textLength) {
    CheckArgument(list);
    FieldListClear(list);
    int length = 0;
    for (int i = 0; i < count; i++)
        length += StrLength(names[i]) + StrLength(values[i]) + 2;
    /* A request's fields fit in the room of its text; a field without '=' takes its slack. */
    list->bufferSize =
        (length > textLength + FieldListBufferSlack ? length : textLength) + FieldListBufferSlack;
    list->buffer = (char *)MemAlloc(list->bufferSize, __FILE__, __LINE__);
    if (count == 0)
        return 1;
    list->count = count;
    list->items = (Field *)MemAlloc(count * (int)sizeof(Field), __FILE__, __LINE__);
    char *next = list->buffer;
    for (int i = 0; i < count; i++) {
        list->items[i].name = next;
        StrCopy(next, names[i]);
        next += StrLength(next) + 1;
        list->items[i].value = next;
        StrCopy(next, values[i]);
        next += StrLength(next) + 1;
    }
    FieldListIndex(list);
    return 1;
}

/* The items and the index are made anew for the fields that stay, with sizes of their count. */
int FieldListRemove(FieldList *list, const char *name) {
    CheckArgument(list);
    CheckArgument(name);
    int kept = 0;
    for (int at = 0; at < list->count; at++)
        kept += !StrEqualNoCase(list->items[at].name, name);
    if (kept == list->count)
        return 0;
    Field *items =
        kept > 0 ? (Field *)MemAlloc(kept * (int)sizeof(Field), __FILE__, __LINE__) : nullptr;
    for (int at = 0, placed = 0; at < list->count; at++)
        if (!StrEqualNoCase(list->items[at].name, name))
            items[placed++] = list->items[at];
    if (list->index)
        MemFree(&list->index, IndexBytes(list->count), __FILE__, __LINE__);
    MemFree(&list->items, list->count * (int)sizeof(Field), __FILE__, __LINE__);
    list->items = items;
    list->count = kept;
    if (kept > 0)
        FieldListIndex(list);
    return 1;
}

int FieldListClear(FieldList *list) {
    CheckArgument(list);
    if (list->bufferSize > 0)
        MemFree(&list->buffer, list->bufferSize, __FILE__, __LINE__);
    if (list->index)
        MemFree(&list->index, IndexBytes(list->count), __FILE__, __LINE__);
    if (list->count > 0)
        MemFree(&list->items, list->count * (int)sizeof(Field), __FILE__, __LINE__);
    /* The files' body was taken before the buffer, so it goes back after it. */
    if (list->files)
        FieldFilesDestroy(&list->files);
    list->items = nullptr;
    list->count = 0;
    list->buffer = nullptr;
    list->bufferSize = 0;
    return 1;
}

int FieldFilesCreate(FieldFiles **files) {
    CheckArgument(files);
    *files = (FieldFiles *)MemAlloc(sizeof(FieldFiles), __FILE__, __LINE__);
    return 1;
}

int FieldFilesDestroy(FieldFiles **files) {
    CheckArgument(files);
    CheckArgument(*files);
    if ((*files)->count > 0)
        MemFree(&(*files)->items, (*files)->count * (int)sizeof(FieldFile), __FILE__, __LINE__);
    if ((*files)->bodySize > 0)
        MemFree(&(*files)->body, (*files)->bodySize, __FILE__, __LINE__);
    MemFree(files, sizeof(FieldFiles), __FILE__, __LINE__);
    return 1;
}

int FieldListDestroy(FieldList **list) {
    CheckArgument(list);
    CheckArgument(*list);
    FieldListClear(*list);
    MemFree(list, sizeof(FieldList), __FILE__, __LINE__);
    return 1;
}
