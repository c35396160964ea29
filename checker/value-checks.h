/*
 * value-checks - checks of the value of one key, at the line that sets it.
 *
 * Each check stands in one table under the name of its key and runs only
 * when the line's key is that key and the loader knows it, so a check for
 * a key that the loader does not (yet) have stays silent.
 */
#ifndef CHECKER_VALUE_CHECKS_H
#define CHECKER_VALUE_CHECKS_H

/* Runs the check of key, if it has one, on the value of the line. */
void CheckKeyValue(const char *key, int line, const char *value);
/* Placeholders whose name is too long to be looked up, in any text key's value. */
void CheckPlaceholderLengths(int line, const char *text, const char *end);

/* A MIME token (RFC 2045): printable ASCII without blanks and without ()<>@,;:\"/[]?= */
int ValueIsMimeToken(const char *value);

#endif
