/*
 * config-walk - goes through the lines of a config.txt the way the
 * program's loader does (its own ConfigReadLine(), the same keys, CONFIG,
 * CONFIGCOUNT and BODY blocks) and reports, line by line, what a site owner
 * would not expect: unknown keys close to known ones, ignored CONFIG lines,
 * entries dropped by CONFIGCOUNT, BODY blocks without their end, the values
 * that value-checks finds fault with, and the line that ends the reading.
 *
 * It also notes, for each entry, the line that first chose it and the lines
 * that set its SERVER and its HONEYPOT, so that findings about the loaded
 * entries can point at a line.
 */
#ifndef CHECKER_CONFIG_WALK_H
#define CHECKER_CONFIG_WALK_H

#include "config-text.h"

struct EntryLines {
    int chosen; /* the first CONFIG line that chose the entry; 0 for none */
    int server; /* the SERVER line that set its server; 0 for none */
    int trap;   /* the HONEYPOT line that set its trap field; 0 for none */
};

struct ConfigWalk {
    EntryLines *entries; /* count records; entry n is element n - 1 */
    int count;
};

void ConfigWalkRun(ConfigWalk *walk, const CheckText *text);
void ConfigWalkRelease(ConfigWalk *walk);

#endif
