/*
 * value-checks - checks of the value of one key, at the line that sets it.
 *
 * Each check stands in one table under its key (a ConfigKeyId) and runs on
 * every line that sets that key. Where the program has a rule for a value,
 * the key table's rule decides (ConfigKeyAccepts()).
 *
 * Part of the checker, above the placeholders and the findings; it calls
 * those, the key table's rules and the program's split of TO into
 * addresses.
 */
#ifndef CHECKER_VALUE_CHECKS_H
#define CHECKER_VALUE_CHECKS_H

/* Runs the check of key, if it has one, on the value of the line. */
void CheckKeyValue(int key, int line, const char *value);
/* Placeholders whose name is too long to be looked up, in any text key's value. */
void CheckPlaceholderLengths(int line, const char *text, const char *end);

#endif
