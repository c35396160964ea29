/*
 * field-pairs - a FieldList made from names and values that the checker
 * has at hand (a form's fields, --field options) instead of a request, so
 * that the program's own SelectConfigEntry() and SendMail() can be given
 * it. The list is laid out as FieldListParse() lays one out, and goes back
 * with FieldListDestroy().
 */
#ifndef CHECKER_FIELD_PAIRS_H
#define CHECKER_FIELD_PAIRS_H

#include "config.h"

/* A new list of count fields; names[i] and values[i] are copied. */
FieldList *FieldListFromPairs(int count, const char *const *names, const char *const *values);

#endif
