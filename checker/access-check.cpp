/*
 * access-check - the web server's user against config.txt and logs/ (see access-check.h).
 */
#include "access-check.h"

#include <stdio.h>
#include <string.h>

#include "findings.h"
#include "platform-user.h"

/* The program's file in its directory, whose owner is the default user. */
static const char ProgramFileName[] = "dovra";
static const char LogsFolder[] = "logs";
static const int AccessPathSize = 1024;
static const int UserNameSize = 256;

void CheckAccess(const char *configPath, const char *programDirectory, const char *user) {
    char owner[UserNameSize];
    char path[AccessPathSize];

    // With no user named, the owner of the program file stands in. When the owner cannot be told,
    // neither check is made.
    if (!user) {
        snprintf(path, sizeof path, "%s%s", programDirectory, ProgramFileName);
        if (!PlatformFileOwner(path, owner, sizeof owner))
            return;
        user = owner;
    }
    // Only a clear denial is reported; any other answer, such as one the system could not give,
    // passes in silence.
    if (PlatformUserAccess(configPath, user, PlatformAccessRead) == PlatformAccessDenied)
        Finding(FindingError, 0,
                "user \"%s\", as whom the web server runs the program, cannot read this file, so "
                "the program loads no configuration and sends no mail",
                user);
    // The cut keeps the slash, so "dovradata/config.txt" gives "dovradata/logs"; without a slash
    // the precision is 0 and the path is just "logs". The buffer path is reused here, while owner
    // stays untouched because user may point to it.
    const char *slash = strrchr(configPath, '/');
    snprintf(path, sizeof path, "%.*s%s", slash ? (int)(slash - configPath + 1) : 0, configPath,
             LogsFolder);
    if (PlatformUserAccess(path, user, PlatformAccessWrite) == PlatformAccessDenied)
        Finding(FindingError, 0,
                "user \"%s\", as whom the web server runs the program, cannot write in %s/, so "
                "the program writes no log line",
                user, path);
}
