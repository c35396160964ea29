/*
 * json-read - the JSON reader (see json-read.h).
 *
 * Each kind of value has a skip function that checks the grammar from the
 * value's first byte and returns the byte behind it, or null where the text
 * breaks the grammar or ends early. JsonParse() is one skip over the whole
 * text; the cursors and the value readers skip again inside a value that
 * passed, so they meet only valid text.
 */
#include "json-read.h"

#include <stdlib.h>
#include <string.h>

#include "tesk-core.h"
#include "tesk-str.h"
#include "utf8.h"

/* Room for the digits of a number that JsonNumberValue() reads; longer ones are refused. */
const int JsonNumberTextSize = 64;
/* Four hex digits follow "\u". */
const int JsonEscapeDigits = 4;

static int JsonIsBlank(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

static const char *JsonSkipBlanks(const char *at, const char *end) {
    while (at < end && JsonIsBlank(*at))
        at++;
    return at;
}

/* The code unit of the "\uXXXX" at at, or -1 when it is not one. */
static int JsonEscapeUnit(const char *at, const char *end) {
    int unit = 0;

    if (end - at < 2 + JsonEscapeDigits || at[0] != '\\' || at[1] != 'u')
        return -1;
    for (int i = 0; i < JsonEscapeDigits; i++) {
        int digit = StrHexDigitValue(at[2 + i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

static int JsonIsHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

static int JsonIsLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/*
 * The code point of the escape at at (a pair of surrogates counts as one),
 * or -1 when a surrogate stands alone; length receives the escape's bytes.
 */
static int JsonEscapePoint(const char *at, const char *end, int *length) {
    const int single = 2 + JsonEscapeDigits;
    int first = JsonEscapeUnit(at, end);

    *length = single;
    if (first < 0 || JsonIsLowSurrogate(first))
        return -1;
    if (!JsonIsHighSurrogate(first))
        return first;
    int second = JsonEscapeUnit(at + single, end);
    if (!JsonIsLowSurrogate(second))
        return -1;
    *length = 2 * single;
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

/* The bytes of the UTF-8 sequence at at, or 0 when it is not a valid one. */
static int JsonUtf8Length(const unsigned char *at, const unsigned char *end) {
    int length = Utf8Length(at, (int)(end - at));

    return length > 0 ? length : 0;
}

/* The bytes of the escape at at ("\n", "\u00e9" ...), or 0 when it is none. */
static int JsonEscapeLength(const char *at, const char *end) {
    int length = 0;

    if (end - at < 2)
        return 0;
    if (at[1] != '\0' && strchr("\"\\/bfnrt", at[1]) != nullptr)
        return 2;
    return JsonEscapePoint(at, end, &length) < 0 ? 0 : length;
}

static const char *JsonSkipString(const char *at, const char *end) {
    for (at++; at < end;) {
        unsigned char character = (unsigned char)*at;
        int length;

        if (character == '"')
            return at + 1;
        if (character < 0x20)
            return nullptr;
        if (character == '\\')
            length = JsonEscapeLength(at, end);
        else
            length = JsonUtf8Length((const unsigned char *)at, (const unsigned char *)end);
        if (length == 0)
            return nullptr;
        at += length;
    }
    return nullptr;
}

static int JsonIsDigit(char character) {
    return character >= '0' && character <= '9';
}

static const char *JsonSkipDigits(const char *at, const char *end) {
    const char *start = at;

    while (at < end && JsonIsDigit(*at))
        at++;
    return at > start ? at : nullptr;
}

/* -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)? */
static const char *JsonSkipNumber(const char *at, const char *end) {
    if (at < end && *at == '-')
        at++;
    if (at < end && *at == '0')
        at++;
    else if (at < end && *at >= '1' && *at <= '9')
        at = JsonSkipDigits(at, end);
    else
        return nullptr;
    if (at < end && *at == '.') {
        at = JsonSkipDigits(at + 1, end);
        if (at == nullptr)
            return nullptr;
    }
    if (at < end && (*at == 'e' || *at == 'E')) {
        at++;
        if (at < end && (*at == '+' || *at == '-'))
            at++;
        at = JsonSkipDigits(at, end);
    }
    return at;
}

static const char *JsonSkipWord(const char *at, const char *end, const char *word) {
    int length = StrLength(word);

    if (end - at < length || memcmp(at, word, (size_t)length) != 0)
        return nullptr;
    return at + length;
}

static const char *JsonSkipValue(const char *at, const char *end, int depth, JsonType *type);

/* An object or an array: values, for an object each after a name and a colon, between commas. */
static const char *JsonSkipContainer(const char *at, const char *end, int depth, int object) {
    char close = object ? '}' : ']';
    JsonType type = JsonNone;

    if (depth >= JsonDepthMax)
        return nullptr;
    at = JsonSkipBlanks(at + 1, end);
    if (at < end && *at == close)
        return at + 1;
    for (;;) {
        if (object) {
            if (at >= end || *at != '"' || (at = JsonSkipString(at, end)) == nullptr)
                return nullptr;
            at = JsonSkipBlanks(at, end);
            if (at >= end || *at != ':')
                return nullptr;
            at = JsonSkipBlanks(at + 1, end);
        }
        at = JsonSkipValue(at, end, depth + 1, &type);
        if (at == nullptr)
            return nullptr;
        at = JsonSkipBlanks(at, end);
        if (at < end && *at == close)
            return at + 1;
        if (at >= end || *at != ',')
            return nullptr;
        at = JsonSkipBlanks(at + 1, end);
    }
}

static const char *JsonSkipValue(const char *at, const char *end, int depth, JsonType *type) {
    if (at >= end)
        return nullptr;
    switch (*at) {
    case '{':
        *type = JsonObject;
        return JsonSkipContainer(at, end, depth, 1);
    case '[':
        *type = JsonArray;
        return JsonSkipContainer(at, end, depth, 0);
    case '"':
        *type = JsonString;
        return JsonSkipString(at, end);
    case 't':
        *type = JsonTrue;
        return JsonSkipWord(at, end, "true");
    case 'f':
        *type = JsonFalse;
        return JsonSkipWord(at, end, "false");
    case 'n':
        *type = JsonNull;
        return JsonSkipWord(at, end, "null");
    default:
        *type = JsonNumber;
        return JsonSkipNumber(at, end);
    }
}

/* The value that starts at at, which a parse has passed already. */
static const char *JsonTake(const char *at, const char *end, JsonValue *value) {
    const char *behind = JsonSkipValue(at, end, 0, &value->type);

    value->text = at;
    value->length = (int)(behind - at);
    return behind;
}

int JsonParse(const char *text, int length, JsonValue *value) {
    const char *end = text + length;
    const char *at;
    JsonValue found = {JsonNone, nullptr, 0};

    CheckArgument(text);
    CheckArgument(value);
    *value = found;
    at = JsonSkipBlanks(text, end);
    const char *behind = JsonSkipValue(at, end, 0, &found.type);
    if (behind == nullptr || JsonSkipBlanks(behind, end) != end)
        return 0;
    found.text = at;
    found.length = (int)(behind - at);
    *value = found;
    return 1;
}

/* The step of a cursor inside container: to its first item, or past the comma behind the last. */
static const char *JsonCursorStep(const JsonValue *container, JsonCursor *cursor) {
    const char *end = container->text + container->length - 1; /* the closing bracket */
    const char *at = cursor->next ? cursor->next : container->text + 1;

    at = JsonSkipBlanks(at, end);
    if (cursor->next != nullptr && at < end && *at == ',')
        at = JsonSkipBlanks(at + 1, end);
    return at < end ? at : nullptr;
}

int JsonArrayNext(const JsonValue *array, JsonCursor *cursor, JsonValue *element) {
    CheckArgument(array);
    CheckArgument(cursor);
    CheckArgument(element);
    if (array->type != JsonArray)
        return 0;
    const char *at = JsonCursorStep(array, cursor);
    if (at == nullptr)
        return 0;
    cursor->next = JsonTake(at, array->text + array->length, element);
    return 1;
}

int JsonObjectNext(const JsonValue *object, JsonCursor *cursor, JsonValue *name, JsonValue *value) {
    const char *end;

    CheckArgument(object);
    CheckArgument(cursor);
    CheckArgument(name);
    CheckArgument(value);
    if (object->type != JsonObject)
        return 0;
    const char *at = JsonCursorStep(object, cursor);
    if (at == nullptr)
        return 0;
    end = object->text + object->length;
    at = JsonSkipBlanks(JsonTake(at, end, name), end) + 1; /* the colon */
    cursor->next = JsonTake(JsonSkipBlanks(at, end), end, value);
    return 1;
}

int JsonMember(const JsonValue *object, const char *name, JsonValue *member) {
    JsonCursor cursor = {nullptr};
    JsonValue key, value;
    int found = 0;

    CheckArgument(name);
    CheckArgument(member);
    while (JsonObjectNext(object, &cursor, &key, &value)) {
        if (!JsonStringIs(&key, name))
            continue;
        if (found++)
            return 0;
        *member = value;
    }
    return found;
}

/* The code point as UTF-8 into output; the count of its bytes. */
static int JsonPutPoint(int point, char *output) {
    if (point < 0x80) {
        output[0] = (char)point;
        return 1;
    }
    if (point < 0x800) {
        output[0] = (char)(0xC0 | point >> 6);
        output[1] = (char)(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        output[0] = (char)(0xE0 | point >> 12);
        output[1] = (char)(0x80 | (point >> 6 & 0x3F));
        output[2] = (char)(0x80 | (point & 0x3F));
        return 3;
    }
    output[0] = (char)(0xF0 | point >> 18);
    output[1] = (char)(0x80 | (point >> 12 & 0x3F));
    output[2] = (char)(0x80 | (point >> 6 & 0x3F));
    output[3] = (char)(0x80 | (point & 0x3F));
    return 4;
}

static char JsonShortEscape(char letter) {
    switch (letter) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return letter; /* the quote, the backslash and the slash stand for themselves */
    }
}

/*
 * The next character of a string at *at, as UTF-8 bytes in bytes (4 bytes
 * of room); its count, 0 at the closing quote.
 */
static int JsonNextCharacter(const char **at, const char *end, char *bytes) {
    const char *from = *at;
    int length;

    if (*from == '"')
        return 0;
    if (*from != '\\') {
        length = JsonUtf8Length((const unsigned char *)from, (const unsigned char *)end);
        memcpy(bytes, from, (size_t)length);
        *at = from + length;
        return length;
    }
    if (from[1] != 'u') {
        bytes[0] = JsonShortEscape(from[1]);
        *at = from + 2;
        return 1;
    }
    int point = JsonEscapePoint(from, end, &length);
    *at = from + length;
    return JsonPutPoint(point, bytes);
}

int JsonStringValue(const JsonValue *value, char *output, int size, int *length) {
    const char *at, *end;
    char bytes[4];
    int used = 0, count;

    CheckArgument(value);
    CheckArgument(output);
    CheckArgument(length);
    *length = 0;
    if (size > 0)
        output[0] = '\0';
    if (value->type != JsonString)
        return 0;
    at = value->text + 1;
    end = value->text + value->length;
    while ((count = JsonNextCharacter(&at, end, bytes)) > 0) {
        if (used + count >= size || memchr(bytes, '\0', (size_t)count) != nullptr) {
            if (size > 0)
                output[0] = '\0';
            return 0;
        }
        memcpy(output + used, bytes, (size_t)count);
        used += count;
    }
    output[used] = '\0';
    *length = used;
    return 1;
}

int JsonStringIs(const JsonValue *value, const char *name) {
    const char *at, *end;
    char bytes[4];
    int count;

    CheckArgument(value);
    CheckArgument(name);
    if (value->type != JsonString)
        return 0;
    at = value->text + 1;
    end = value->text + value->length;
    while ((count = JsonNextCharacter(&at, end, bytes)) > 0)
        for (int i = 0; i < count; i++)
            if (bytes[i] == '\0' || *name++ != bytes[i])
                return 0;
    return *name == '\0';
}

int JsonIntegerValue(const JsonValue *value, int *number) {
    const char *at, *end;
    int negative, result = 0;

    CheckArgument(value);
    CheckArgument(number);
    if (value->type != JsonNumber)
        return 0;
    at = value->text;
    end = at + value->length;
    negative = *at == '-';
    for (at += negative; at < end; at++) {
        if (!JsonIsDigit(*at))
            return 0;
        int digit = *at - '0';
        /* Counted downwards, so that the least int fits as well. */
        if (result < (-2147483647 - 1 + digit) / 10)
            return 0;
        result = result * 10 - digit;
    }
    if (!negative && result == -2147483647 - 1)
        return 0;
    *number = negative ? result : -result;
    return 1;
}

int JsonNumberValue(const JsonValue *value, double *number) {
    char digits[JsonNumberTextSize];

    CheckArgument(value);
    CheckArgument(number);
    if (value->type != JsonNumber || value->length >= JsonNumberTextSize)
        return 0;
    memcpy(digits, value->text, (size_t)value->length);
    digits[value->length] = '\0';
    /* The grammar above is a subset of what strtod() reads; the program keeps the C locale. */
    *number = strtod(digits, nullptr);
    return 1;
}

int JsonBooleanValue(const JsonValue *value, int *truth) {
    CheckArgument(value);
    CheckArgument(truth);
    if (value->type != JsonTrue && value->type != JsonFalse)
        return 0;
    *truth = value->type == JsonTrue;
    return 1;
}
