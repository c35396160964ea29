/*
 * json-read - the one reader of JSON (RFC 8259) texts that come from
 * outside: the answers of a token endpoint, and of any other web service
 * that the program asks over HTTPS.
 *
 * Layer: beside tesk-str, above tesk-core; it calls nothing but those two
 * and allocates nothing. A JsonValue is a span of the caller's text, so the
 * text must live as long as the values read from it.
 *
 *	JsonValue answer, member;
 *	if (JsonParse(text, length, &answer) && answer.type == JsonObject &&
 *	    JsonMember(&answer, "access_token", &member) &&
 *	    JsonStringValue(&member, token, sizeof token, &tokenLength))
 *	    ...
 *
 * JsonParse() takes a text only when all of it is one valid value: strings
 * of valid UTF-8 with valid escapes, numbers in the grammar's form, and at
 * most JsonDepthMax levels of objects and arrays. A member that an object
 * holds more than once is ambiguous and read as missing.
 */
#ifndef TESKCORE_JSON_READ_H
#define TESKCORE_JSON_READ_H

/* Deeper nesting than any answer of a web service has; the reader recurses once per level. */
const int JsonDepthMax = 32;

enum JsonType {
    JsonNone,
    JsonObject,
    JsonArray,
    JsonString,
    JsonNumber,
    JsonTrue,
    JsonFalse,
    JsonNull
};

struct JsonValue {
    JsonType type;
    const char *text; /* its first byte in the document */
    int length;       /* its bytes, quotes and brackets included */
};

/* Walks the members of an object or the elements of an array; starts zero-filled. */
struct JsonCursor {
    const char *next; /* null before the first step */
};

/* 1 when the length bytes of text are one JSON value, blanks around it allowed. */
int JsonParse(const char *text, int length, JsonValue *value);

/* The next element of an array; 0 after the last one. */
int JsonArrayNext(const JsonValue *array, JsonCursor *cursor, JsonValue *element);
/* The next member of an object: its name, a string value, and its value. */
int JsonObjectNext(const JsonValue *object, JsonCursor *cursor, JsonValue *name, JsonValue *value);
/* The value of the member called name (plain ASCII); 0 when there is none, or more than one. */
int JsonMember(const JsonValue *object, const char *name, JsonValue *member);

/*
 * The text of a string, its escapes decoded, in output (size bytes, a
 * terminator included); 0 when it is no string, does not fit or holds a NUL.
 */
int JsonStringValue(const JsonValue *value, char *output, int size, int *length);
/* 1 when value is the string name, without regard to how its escapes wrote it. */
int JsonStringIs(const JsonValue *value, const char *name);
/* A number without fraction or exponent that fits an int. */
int JsonIntegerValue(const JsonValue *value, int *number);
/* Any number, as a double. */
int JsonNumberValue(const JsonValue *value, double *number);
/* true or false. */
int JsonBooleanValue(const JsonValue *value, int *truth);

#endif
