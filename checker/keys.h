/*
 * keys - the keys of config.txt as the program's loader knows them
 * (ConfigKnownKeyName()), looked up by name.
 *
 * CloseKey() finds the known key that an unknown one was probably meant to
 * be: the same without blanks, or one or two letters off.
 */
#ifndef CHECKER_KEYS_H
#define CHECKER_KEYS_H

#include "config.h"

/* The index of a text key in the loader's table, or -1. */
int TextKeyIndex(const char *key);
int KnownKey(const char *key);
/* The known key that key is close to, or null. */
const char *CloseKey(const char *key);

/* 1 when the program fills the key's placeholders: not SUCCESS, the submission keys, ARCHIVE... */
int KeyTakesPlaceholders(const char *key);
/* 1 for the keys of a submission to a provider, shown only when an entry sets one. */
int KeyOfSubmission(const char *key);
/* 1 for PASSWORD, whose value is never shown. */
int KeyIsSecret(const char *key);

/* 1 for the archive's keys, which are shown only where an entry sets them. */
int KeyOfArchive(const char *key);

#endif
