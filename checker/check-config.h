/*
 * check-config - dovra-check on a config.txt: every entry as the program
 * loads it, then the findings about the file, its lines and its entries.
 *
 * The file is loaded twice over: once by the program's own loader
 * (ConfigSetLoad()), whose entries are shown and checked, and once as bytes,
 * whose lines are followed the way that loader reads them.
 */
#ifndef CHECKER_CHECK_CONFIG_H
#define CHECKER_CHECK_CONFIG_H

#include "config-text.h"
#include "template.h"

/* The findings about the bytes of the file: a byte order mark, CR LF, the last byte. */
void CheckFileBytes(const CheckText *text);
/* Shows the entries and reports every finding about the file. */
void CheckConfig(const ConfigSet *set, const CheckText *text);

#endif
