/*
 * platform-user - what another user of the system may do with a file, for
 * tools that check a site before the web server's user runs the program.
 *
 *	if (PlatformUserAccess("logs/", "www-data", PlatformAccessWrite) == PlatformAccessDenied)
 *...
 *
 * The answer follows the owner, group and other rights of the file and of
 * every directory above it. Where the system keeps rights that this cannot
 * read (Windows' access lists), or the user or the file is unknown, the
 * answer is PlatformAccessUnknown. Nothing of this is used by the program
 * itself, which never looks at another user.
 *
 * Layer: the platform's; it calls the system alone.
 */
#ifndef TESKCORE_PLATFORM_USER_H
#define TESKCORE_PLATFORM_USER_H

const int PlatformAccessRead = 1;   /* read the file */
const int PlatformAccessWrite = 2;  /* create and write files in the directory */
const int PlatformAccessAppend = 3; /* write to the file */

const int PlatformAccessDenied = 0;
const int PlatformAccessAllowed = 1;
const int PlatformAccessUnknown = -1;

int PlatformUserAccess(const char *path, const char *user, int access);
/* The name of the user who owns the file at path; 0 when it cannot be told. */
int PlatformFileOwner(const char *path, char *name, int size);
/* 1 when the system has a user of this name; 0 when not, or where users are not looked up. */
int PlatformUserExists(const char *user);

#endif
