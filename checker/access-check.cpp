/*
 * access-check - the web server's user against config.txt, logs/ and the day's log file (see
 * access-check.h).
 */
#include "access-check.h"

#include <stdio.h>
#include <string.h>

#include "cgi.h"
#include "findings.h"
#include "platform-user.h"

/* The program's file in its directory: the sign of an installed site, and its owner. */
static const char ProgramFileName[] = "dovra";
static const char LogsFolder[] = "logs";
/* The user as whom Debian's and Ubuntu's web servers (Apache, lighttpd, fcgiwrap) run programs. */
static const char WebServerUser[] = "www-data";
/* Room for a path below the program's directory: as much as the checker gives that directory. */
static const int AccessPathSize = 1024;
/* Room for a user's name: Linux's LOGIN_NAME_MAX, 256 bytes with the terminator. */
static const int UserNameSize = 256;
/* A day's log file name, 02112025.log, with room to spare. */
static const int DayNameSize = 32;

/* Whose rights are checked, and how the checker came to that user. */
struct AccessUser {
    const char *name;
    const char *why;
    char owner[UserNameSize];
};

/*
 * Where the program file lies, the site is installed: its web server's user
 * is www-data where there is one, else the program file's owner (as suEXEC
 * and its kind run a CGI program). Elsewhere nothing is assumed.
 */
static int ChooseUser(AccessUser *user, const char *programDirectory, const char *named) {
    char path[AccessPathSize];

    if (named) {
        *user = AccessUser{named, "named with --as", ""};
        return 1;
    }
    snprintf(path, sizeof path, "%s%s", programDirectory, ProgramFileName);
    if (!PlatformFileOwner(path, user->owner, sizeof user->owner))
        return 0;
    if (PlatformUserExists(WebServerUser)) {
        user->name = WebServerUser;
        user->why = "as whom Debian's web servers run programs (--as USER names another)";
    } else {
        user->name = user->owner;
        user->why = "the owner of the program file (--as USER names another)";
    }
    return 1;
}

/* The path of the folder beside configPath. */
static void SiblingPath(char *path, int size, const char *configPath, const char *name) {
    const char *slash = strrchr(configPath, '/');

    snprintf(path, size, "%.*s%s", slash ? (int)(slash - configPath + 1) : 0, configPath, name);
}

void CheckAccess(const char *configPath, const char *programDirectory, const char *user) {
    AccessUser chosen;
    char logs[AccessPathSize];
    char dayLog[AccessPathSize + DayNameSize];
    char dayName[DayNameSize];

    if (!ChooseUser(&chosen, programDirectory, user))
        return;
    SiblingPath(logs, sizeof logs, configPath, LogsFolder);
    int today = CgiLogFileName(dayName, sizeof dayName);
    snprintf(dayLog, sizeof dayLog, "%s/%s", logs, today ? dayName : "");
    int reads = PlatformUserAccess(configPath, chosen.name, PlatformAccessRead);
    int writes = PlatformUserAccess(logs, chosen.name, PlatformAccessWrite);
    /* A day log that does not exist yet is made by the user who writes its first line. */
    int appends = today ? PlatformUserAccess(dayLog, chosen.name, PlatformAccessAppend)
                        : PlatformAccessUnknown;
    if (reads == PlatformAccessUnknown && writes == PlatformAccessUnknown &&
        appends == PlatformAccessUnknown)
        return;
    Finding(FindingNote, 0, "the rights checked are those of user \"%s\", %s", chosen.name,
            chosen.why);
    if (reads == PlatformAccessDenied)
        Finding(FindingError, 0,
                "user \"%s\", as whom the web server runs the program, cannot read this file, so "
                "the program loads no configuration and sends no mail",
                chosen.name);
    if (writes == PlatformAccessDenied)
        Finding(FindingError, 0,
                "user \"%s\", as whom the web server runs the program, cannot write in %s/, so "
                "the program writes no log line",
                chosen.name, logs);
    else if (appends == PlatformAccessDenied)
        Finding(FindingError, 0,
                "user \"%s\", as whom the web server runs the program, cannot write to today's "
                "log %s, so the program writes no log line today; another user made it (the "
                "program run by hand, as root?): give it to \"%s\"",
                chosen.name, dayLog, chosen.name);
}
