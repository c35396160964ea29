/*
 * expand - the placeholders of a configured text filled in (see expand.h).
 *
 * Layer: on the field list and the core; calls FieldListFind() and nothing
 * else of the form mailer.
 *
 * The text is read once from left to right. An "&" that starts no
 * placeholder, or one whose name no field has, is copied like any other
 * character, so that the name behind it follows as ordinary text and an "&"
 * that ended the name starts a placeholder of its own. A value is copied as
 * it stands, never expanded itself; one that does not fit is cut at the end
 * of the room.
 */
#include "expand.h"

#include "tesk-core.h"

int ExpandEndsName(char character) {
    return (unsigned char)character <= ' ' || character == '&' || character == ';';
}

/* The length of the placeholder name at name, or -1 when no placeholder starts there. */
static int ExpandNameLength(const char *name) {
    int length = 0;

    while (length <= ExpandNameMax && !ExpandEndsName(name[length]))
        length++;
    if (length > ExpandNameMax || name[length] != ';')
        return -1;
    return length;
}

/* The value for the placeholder behind the "&" at text, or null; skip receives its length. */
static const char *ExpandPlaceholder(const FieldList *fields, const char *text, int *skip) {
    int length = ExpandNameLength(text + 1);
    const Field *field;

    if (length < 0)
        return nullptr;
    field = FieldListFind(fields, text + 1, length);
    *skip = length + 2;
    return field ? field->value : nullptr;
}

static int ExpandCopy(char *output, const char *value, int room) {
    int written = 0;

    while (written < room && value[written] != '\0') {
        output[written] = value[written];
        written++;
    }
    return written;
}

int ExpandMessageText(const FieldList *fields, const char *text, char *output, int size,
                      int *length) {
    const char *value = nullptr;
    int written = 0;
    int skip = 0;

    CheckArgument(fields);
    CheckArgument(text);
    CheckArgument(output);
    CheckArgument(length);
    SetSourceContext(__FILE__, __LINE__);
    Assert(size >= ExpandOutputMin, "Expansion room too small (%d bytes)\n", size);
    while (written < size - 2 && *text != '\0') {
        value = *text == '&' ? ExpandPlaceholder(fields, text, &skip) : nullptr;
        if (value != nullptr) {
            written += ExpandCopy(output + written, value, size - 2 - written);
            text += skip;
        } else {
            output[written++] = *text++;
        }
    }
    output[written] = '\0';
    *length = written;
    return 1;
}

int ExpandTakesField(const char *text) {
    CheckArgument(text);
    for (; *text != '\0'; text++)
        if (*text == '&' && ExpandNameLength(text + 1) >= 0)
            return 1;
    return 0;
}

int ExpandMessageLine(const FieldList *fields, const char *text, char *output, int size) {
    int length = 0;
    char *kept = output;

    ExpandMessageText(fields, text, output, size, &length);
    for (const char *next = output; *next != '\0'; next++)
        if (*next != '\r' && *next != '\n')
            *kept++ = *next;
    *kept = '\0';
    return 1;
}
