/*
 * winhelpr - the program's own directory, under which every data file lies.
 *
 * GetProgramDirectory() gives argument 0 of the command line cut after its
 * last backslash or drive colon, with "/" turned into "\", so that relative
 * paths such as "dovradata\config.txt" can be appended to it.
 */
#ifndef TESKCORE_WINHELPR_H
#define TESKCORE_WINHELPR_H

/* Returns 0 with dest empty when the program's path does not fit in capacity bytes. */
int GetProgramDirectory(char *dest, int capacity);

#endif
