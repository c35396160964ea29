/*
 * program-directory - the program's own directory, under which every data file lies.
 *
 * GetProgramDirectory() gives argument 0 of the command line cut after its
 * last backslash or drive colon, with "/" turned into "\", so that relative
 * paths such as "dovradata\config.txt" can be appended to it.
 *
 * Layer: above tesk-core and tesk-str, beside cgi and socket; it calls the
 * platform's command line and the runtime's arguments, nothing above them.
 */
#ifndef TESKCORE_PROGRAM_DIRECTORY_H
#define TESKCORE_PROGRAM_DIRECTORY_H

/* Returns 0 with dest empty when the program's path is empty or does not fit in capacity bytes. */
int GetProgramDirectory(char *dest, int capacity);

/*
 * Cuts the program path held in path, a buffer of capacity bytes, to its
 * directory in place. Returns 0 with path empty when the directory needs
 * more room than the buffer has.
 */
int ProgramPathToDirectory(char *path, int capacity);

#endif
