/*
 * placeholders - finds the "&name;" placeholders in a configured text, by
 * the rule that the program's expansion follows: a name runs up to a byte
 * of 32 or below, an "&" or a ";", and only one that ends at ";" and holds
 * at most ExpandNameMax characters is looked up (expand.h).
 *
 *	const char *cursor = text, *name;
 *	int length;
 *	while (PlaceholderNext(&cursor, end, &name, &length)) ...
 *
 * PlaceholderNext() also gives the runs that end at ";" but are too long to
 * be looked up, so that the checker can point at them.
 *
 * Part of the checker, at its bottom; it calls the expansion's name rule
 * (ExpandEndsName()) alone.
 */
#ifndef CHECKER_PLACEHOLDERS_H
#define CHECKER_PLACEHOLDERS_H

#include "expand.h"

/* The next "&name;" before end (or the text's NUL); 0 when there is none. */
int PlaceholderNext(const char **cursor, const char *end, const char **name, int *length);

#endif
