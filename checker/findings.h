/*
 * findings - what dovra-check reports about a file, in the form compilers
 * use, so that editors can jump to the line:
 *
 *	config.txt:12: warning: unknown key "SUBJCT" is ignored; did you mean SUBJECT?
 *
 * FindingsFile() names the file that the next findings are about; a line of
 * 0 reports on the file as a whole ("config.txt: error: ..."). Notes tell
 * something that is fine and do not count as findings; warnings and errors
 * do, and decide the exit status.
 *
 * Part of the checker, at its bottom; it calls the runtime alone.
 */
#ifndef CHECKER_FINDINGS_H
#define CHECKER_FINDINGS_H

#include "tesk-core.h"

const int FindingNote = 0;
const int FindingWarning = 1;
const int FindingError = 2;

/*
 * A finding's text, and any line the checker prints, is cut to this many
 * bytes: room for a configured text of ConfigTextSize bytes quoted in it
 * more than once, with the words around it.
 */
const int FindingTextSize = 1024;

void FindingsFile(const char *name);
int Finding(int severity, int line, const char *format, ...) TESK_PRINTF(3, 4);
/* Warnings and errors reported so far, over all files. */
int FindingsCount(void);
/* The closing line: "no findings", or how many of each kind. */
void FindingsSummary(void);

#endif
