/*
 * access-check - whether the user that the web server runs the program as
 * may read config.txt and write in the logs/ folder beside it. The checker
 * itself usually runs as root, who may do both; the web server's user is
 * named with --as, or else taken to be the owner of the program file (as
 * suEXEC and its kind run a CGI program). Where the system cannot tell (no
 * such user or file, or Windows' access lists), nothing is said.
 */
#ifndef CHECKER_ACCESS_CHECK_H
#define CHECKER_ACCESS_CHECK_H

/* user may be null; programDirectory ends in '/' or is empty. */
void CheckAccess(const char *configPath, const char *programDirectory, const char *user);

#endif
