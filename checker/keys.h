/*
 * keys - the keys of config.txt as the program's loader knows them
 * (ConfigKnownKeyName()), looked up by name.
 *
 * CloseKey() finds the known key that an unknown one was probably meant to
 * be: the same without blanks, or one or two letters off.
 */
#ifndef CHECKER_KEYS_H
#define CHECKER_KEYS_H

#include "template.h"

/* The index of a text key in the loader's table, or -1. */
int TextKeyIndex(const char *key);
int KnownKey(const char *key);
/* The known key that key is close to, or null. */
const char *CloseKey(const char *key);

#endif
