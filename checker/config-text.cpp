/*
 * config-text - the file as read and as the loader sees it (see config-text.h).
 */
#include "config-text.h"

#include "cgi.h"
#include "config.h"
#include "tesk-core.h"

int CheckTextRead(CheckText *text, const char *path) {
    FILE *file = nullptr;
    int size = 0;
    int read = 0;

    CheckArgument(text);
    CheckArgument(path);
    *text = CheckText{nullptr, 0, 0, nullptr};
    if (!FileOpen(&file, path, &size, "rb"))
        return 0;
    text->bytes = (char *)MemAlloc(size + 1, __FILE__, __LINE__);
    text->size = size;
    FileRead(file, text->bytes, size, &read);
    FileClose(&file);
    if (read != size)
        return 0;
    if (size > 0) {
        text->lost = text->bytes[size - 1];
        text->bytes[size - 1] = '\0';
    }
    text->lines = ConfigTextStart(text->bytes);
    return 1;
}

void CheckTextRelease(CheckText *text) {
    CheckArgument(text);
    if (text->bytes)
        MemFree(&text->bytes, text->size + 1, __FILE__, __LINE__);
    *text = CheckText{nullptr, 0, 0, nullptr};
}

/* The file's byte at index, the one the loader does not read included. */
static char ByteAt(const CheckText *text, int index) {
    return index == text->size - 1 ? text->lost : text->bytes[index];
}

/* 1 when the byte at index ends a line; a carriage return before a line feed does not. */
static int EndsLine(const CheckText *text, int index) {
    char byte = ByteAt(text, index);

    if (byte == '\n')
        return 1;
    return byte == '\r' && (index + 1 >= text->size || ByteAt(text, index + 1) != '\n');
}

int CheckTextLineCount(const CheckText *text) {
    int lines = text->size > 0 ? 1 : 0;

    for (int index = 0; index + 1 < text->size; index++)
        if (EndsLine(text, index))
            lines++;
    return lines;
}

void LineCounterStart(LineCounter *counter, const CheckText *text) {
    counter->text = text;
    counter->index = 0;
    counter->line = 1;
}

int LineCounterAt(LineCounter *counter, const char *position) {
    int target = (int)(position - counter->text->bytes);

    for (; counter->index < target; counter->index++)
        if (EndsLine(counter->text, counter->index))
            counter->line++;
    return counter->line;
}
