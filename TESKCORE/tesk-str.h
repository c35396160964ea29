/*
 * tesk-str - checked operations on NUL-terminated single-byte texts.
 *
 * Every text argument is tested with CheckArgument() first, so a null text
 * ends the process with a report naming this module. Destinations are the
 * caller's; StrCopy() and StrAppend() trust the caller for their room. The
 * case-free operations fold the ASCII letters only. The byte tests below
 * take no text and check nothing, so that inner loops may use them.
 *
 * Layer: above tesk-core, whose checks it uses; it calls nothing else.
 */
#ifndef TESKCORE_TESK_STR_H
#define TESKCORE_TESK_STR_H

int StrLength(const char *text);
int StrCopy(char *dest, const char *source);
int StrAppend(char *dest, const char *source);
int StrEqual(const char *first, const char *second);
int StrEqualNoCase(const char *first, const char *second);
int StrEqualN(const char *first, const char *second, int count);
int StrEqualNoCaseN(const char *first, const char *second, int count);
/* position points into text at the find, or is set to null when nothing is found. */
int StrFindNoCase(const char *text, const char *searched, const char **position);

/*
 * The run of decimal digits at the start of text: value receives what they
 * say, or the largest int when they say more, and the count of digits is
 * returned (0, with value 0, when text does not begin with one).
 * StrDecimalValue() is 1 when the whole text is such a run.
 */
int StrParseDigits(const char *text, int *value);
int StrDecimalValue(const char *text, int *value);

/* Bytes from 1 to 32: blanks, tabs, line ends and the other control bytes. */
inline int StrIsBlank(char character) {
    return (unsigned char)character >= 1 && (unsigned char)character <= ' ';
}

/* A blank or a tab: what a text box left untouched may hold. */
inline int StrIsBlankOrTab(char character) {
    return character == ' ' || character == '\t';
}

/* The value of a hexadecimal digit, either case, or -1 for any other byte. */
inline int StrHexDigitValue(char character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

/* An ASCII letter in lower case; every other byte stays as it is. */
inline char StrFoldCase(char character) {
    return character >= 'A' && character <= 'Z' ? (char)(character - 'A' + 'a') : character;
}

#endif
