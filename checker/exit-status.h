/*
 * exit-status - dovra-check's exit statuses, which the checker's top and
 * every mode that ends with one of them share. Constants alone, below every
 * module of the checker.
 */
#ifndef CHECKER_EXIT_STATUS_H
#define CHECKER_EXIT_STATUS_H

/* Nothing found, and a test message taken. */
const int CheckerClean = 0;
/* Something found, or a test message not taken. */
const int CheckerFound = 1;
/* An unreadable file or wrong arguments. */
const int CheckerTrouble = 2;

#endif
