/*
 * config-walk - the findings about the lines of a config.txt, made from what
 * the program's own loader reports of each line it reads (ConfigSetLoadText()
 * with a listener): unknown keys close to known ones, a known key without
 * its ':', ignored CONFIG and CONFIGCOUNT lines, entries dropped by
 * CONFIGCOUNT, BODY blocks without their end or ending inside a line, the
 * values that value-checks finds fault with, and the line that ends the
 * reading.
 *
 * It also notes, for each entry, the line that first chose it and the lines
 * that set its SERVER and its HONEYPOT, so that findings about the loaded
 * entries can point at a line.
 *
 * Part of the checker, above keys, value-checks, config-text and the
 * findings, which it calls, with the program's loader and key table.
 */
#ifndef CHECKER_CONFIG_WALK_H
#define CHECKER_CONFIG_WALK_H

#include "config-text.h"
#include "config.h"

struct EntryLines {
    int chosen; /* the first CONFIG line that chose the entry; 0 for none */
    int server; /* the SERVER line that set its server; 0 for none */
    int trap;   /* the HONEYPOT line that set its trap field; 0 for none */
};

struct ConfigWalk {
    EntryLines *entries; /* count records; entry n is element n - 1 */
    int count;
};

/* Loads set from the text's bytes, reporting on its lines; 0 when the loader refuses them. */
int ConfigWalkRun(ConfigWalk *walk, ConfigSet *set, const CheckText *text);
void ConfigWalkRelease(ConfigWalk *walk);

#endif
