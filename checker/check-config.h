/*
 * check-config - dovra-check's findings about a config.txt: its bytes (a
 * byte order mark, CR LF, the last byte), each of its lines as the
 * program's loader reads them (config-walk), and the entries that the
 * loader makes of them.
 *
 * CheckConfig() loads the set from the text with the program's own loader
 * (ConfigSetLoadText()), listening to each line; the set then holds what
 * the program would use.
 *
 * Part of the checker, above config-walk and entries; it calls those, the
 * file's bytes (config-text) and the findings.
 */
#ifndef CHECKER_CHECK_CONFIG_H
#define CHECKER_CHECK_CONFIG_H

#include "config-text.h"
#include "config.h"

/* Reports every finding about the file; 0 when the loader refuses its text. */
int CheckConfig(ConfigSet *set, const CheckText *text);

#endif
