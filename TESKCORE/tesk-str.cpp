/*
 * tesk-str - checked operations on NUL-terminated texts.
 *
 * Each operation checks its text arguments first (CheckArgument), so that a
 * null text is reported with this module's place instead of crashing inside
 * the loop. Only the ASCII letters fold in the case-free operations.
 */
#include "tesk-str.h"

#include <limits.h>
#include <string.h>

#include "tesk-core.h"

/* Most bytes compared are equal as they stand, and need no fold. */
static int FoldsTo(char a, char b) {
    return a == b || StrFoldCase(a) == StrFoldCase(b);
}

/* The first count bytes match case-free; the caller has checked both texts. */
static int MatchesNoCase(const char *first, const char *second, int count) {
    for (int i = 0; i < count; i++) {
        if (!FoldsTo(first[i], second[i]))
            return 0;
        if (first[i] == 0)
            return 1;
    }
    return 1;
}

int StrLength(const char *text) {
    int length = 0;

    CheckArgument(text);
    while (text[length])
        length++;
    return length;
}

int StrCopy(char *dest, const char *source) {
    CheckArgument(dest);
    CheckArgument(source);
    while ((*dest++ = *source++) != 0)
        ;
    return 1;
}

int StrAppend(char *dest, const char *source) {
    CheckArgument(dest);
    CheckArgument(source);
    while (*dest)
        dest++;
    while ((*dest++ = *source++) != 0)
        ;
    return 1;
}

int StrEqual(const char *first, const char *second) {
    CheckArgument(first);
    CheckArgument(second);
    for (; *first == *second; first++, second++)
        if (*first == 0)
            return 1;
    return 0;
}

int StrEqualNoCase(const char *first, const char *second) {
    CheckArgument(first);
    CheckArgument(second);
    for (; FoldsTo(*first, *second); first++, second++)
        if (*first == 0)
            return 1;
    return 0;
}

int StrEqualN(const char *first, const char *second, int count) {
    CheckArgument(first);
    CheckArgument(second);
    for (int i = 0; i < count; i++) {
        if (first[i] != second[i])
            return 0;
        if (first[i] == 0)
            return 1;
    }
    return 1;
}

int StrEqualNoCaseN(const char *first, const char *second, int count) {
    CheckArgument(first);
    CheckArgument(second);
    return MatchesNoCase(first, second, count);
}

/* The other case of an ASCII letter; any other byte is its own twin. */
static char CaseTwin(char character) {
    char lower = StrFoldCase(character);
    if (lower != character)
        return lower;
    return lower >= 'a' && lower <= 'z' ? (char)(lower - ('a' - 'A')) : character;
}

/*
 * The texts are checked once. The C library's scan finds each place where
 * the searched text's first byte occurs, in either case; only there is the
 * rest compared, so a long text costs a scan, not a comparison per byte.
 */
int StrFindNoCase(const char *text, const char *searched, const char **position) {
    int length;
    char twins[3] = {0, 0, 0};

    CheckArgument(text);
    CheckArgument(searched);
    CheckArgument(position);
    length = StrLength(searched);
    *position = nullptr;
    if (*text == 0)
        return 0;
    if (length == 0) {
        *position = text;
        return 1;
    }
    twins[0] = searched[0];
    twins[1] = CaseTwin(searched[0]);
    for (const char *at = strpbrk(text, twins); at; at = strpbrk(at + 1, twins)) {
        if (MatchesNoCase(at + 1, searched + 1, length - 1)) {
            *position = at;
            return 1;
        }
    }
    return 0;
}

int StrParseDigits(const char *text, int *value) {
    int count = 0;
    int number = 0;

    CheckArgument(text);
    CheckArgument(value);
    for (; text[count] >= '0' && text[count] <= '9'; count++) {
        int digit = text[count] - '0';
        /* Any run of digits is read whole; a value beyond int stays at its largest. */
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    *value = number;
    return count;
}

int StrDecimalValue(const char *text, int *value) {
    int count = StrParseDigits(text, value);

    return count > 0 && text[count] == '\0';
}
