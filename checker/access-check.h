/*
 * access-check - whether the user that the web server runs the program as
 * may read config.txt, write in the logs/ folder beside it, and write to the
 * day's log file there, which a run by hand as another user (root) leaves
 * behind owned by that user. The checker itself usually runs as root, who
 * may do all of it; the web server's user is named with --as. Else, for an
 * installed site (the program file lies in the program's directory), it is
 * www-data where the system has that user, and the program file's owner
 * where not. A note names the user whose rights were checked. Where the
 * system cannot tell (no such user or file, or Windows' access lists),
 * nothing is said.
 *
 * Part of the checker; calls the platform layer's user lookups
 * (platform-user.h), the log module's day file name and the findings.
 */
#ifndef CHECKER_ACCESS_CHECK_H
#define CHECKER_ACCESS_CHECK_H

/* user may be null; programDirectory ends in '/' or is empty. */
void CheckAccess(const char *configPath, const char *programDirectory, const char *user);

#endif
