/*
 * program-directory - the program's own directory, the prefix of every data path.
 *
 * The program's path comes from argument 0 of the process command line as
 * the web server wrote it; it is cut after its last backslash or drive colon.
 * An empty argument 0 names no directory: it is also the form of a path that
 * the command line could not hold, and a directory guessed in its place would
 * hand out another directory's files.
 */
#include "program-directory.h"

#include "platform.h"
#include "tesk-core.h"

int ProgramPathToDirectory(char *path, int capacity) {
    CheckArgument(path);
    int end = 0;
    for (int index = 0; path[index]; index++) {
        if (path[index] == '/')
            path[index] = '\\';
        if (path[index] == '\\' || path[index] == ':')
            end = index + 1;
    }
    if (end > 0 && path[end - 1] == ':') {
        /* "C:form.exe" lies in "C:\"; the backslash needs a byte of its own. */
        if (end + 1 >= capacity) {
            path[0] = '\0';
            return 0;
        }
        path[end++] = '\\';
    }
    path[end] = '\0';
    return 1;
}

int GetProgramDirectory(char *dest, int capacity) {
    CheckArgument(dest);
    if (capacity <= 0)
        return 0;
    /* A path cut short would name another directory, so one that does not fit gives none. */
    if (!GetCommandArgument(PlatformCommandLine(), 0, dest, capacity) || dest[0] == '\0') {
        dest[0] = '\0';
        return 0;
    }
    return ProgramPathToDirectory(dest, capacity);
}
