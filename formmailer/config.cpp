/*
 * config - the decoded form fields of one request.
 *
 * FieldListParse() reads the request text once into a buffer of its own,
 * splits it at '&' and '=' in place and only then URL-decodes each name and
 * value in place, so that an encoded '&' or '=' never splits a field. Every
 * name and value points into that one buffer.
 */
#include "config.h"

#include "cgi.h"
#include "tesk-core.h"

/* The buffer's room beyond the request text; the SMTP sender sizes its own work from it. */
static const int FieldBufferSlack = 100;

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

int FieldListParse(FieldList *list) {
    CheckArgument(list);
    FieldListClear(list);
    const char *query = nullptr;
    int length = 0;
    if (!CgiGetQuery(&query, &length) || length > FieldListTextMax)
        return 0;
    list->bufferSize = length + FieldBufferSlack;
    list->buffer = (char *)MemAlloc(list->bufferSize, __FILE__, __LINE__);
    /* After a short read the fields come from what arrived; the rest stays zero. */
    CgiReadQuery(list->buffer, length);
    list->buffer[length] = '\0';

    list->count = CountFields(list->buffer);
    list->items = (Field *)MemAlloc(list->count * (int)sizeof(Field), __FILE__, __LINE__);
    SplitFields(list);
    DecodeFields(list);
    return 1;
}

int FieldListClear(FieldList *list) {
    CheckArgument(list);
    if (list->bufferSize > 0)
        MemFree(&list->buffer, list->bufferSize, __FILE__, __LINE__);
    if (list->count > 0)
        MemFree(&list->items, list->count * (int)sizeof(Field), __FILE__, __LINE__);
    list->items = nullptr;
    list->count = 0;
    list->buffer = nullptr;
    list->bufferSize = 0;
    return 1;
}

int FieldListDestroy(FieldList **list) {
    CheckArgument(list);
    CheckArgument(*list);
    FieldListClear(*list);
    MemFree(list, sizeof(FieldList), __FILE__, __LINE__);
    return 1;
}
