/*
 * tesk-str - checked operations on NUL-terminated single-byte texts.
 *
 * Every text argument is tested with CheckArgument() first, so a null text
 * ends the process with a report naming this module. Destinations are the
 * caller's; StrCopy() and StrAppend() trust the caller for their room. The
 * case-free operations fold the ASCII letters only.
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
int StrFindChar(const char *text, int character, const char **position);
/* position is set to null when nothing is found. */
int StrFindNoCase(const char *text, const char *searched, const char **position);

#endif
