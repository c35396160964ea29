/*
 * keys - the keys of config.txt as the program's key table declares them
 * (config-keys.h), looked up by the names that a file gives.
 *
 * KnownKey() tells whether the loader knows a key. CloseKey() finds the
 * known key that an unknown one was probably meant to be: the same without
 * blanks, or one or two letters off.
 *
 * Part of the checker, at its bottom; it calls the key table alone.
 */
#ifndef CHECKER_KEYS_H
#define CHECKER_KEYS_H

#include "config.h"

int KnownKey(const char *key);
/* The known key that key is close to, or null. */
const char *CloseKey(const char *key);

#endif
