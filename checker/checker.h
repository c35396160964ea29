/*
 * checker - dovra-check, the site owner's check before going live: the
 * configuration as the program sees it, a page's forms against it, and a
 * test delivery.
 *
 *	dovra-check [PATH] [--as USER]           the entries and the findings
 *	dovra-check [PATH] --form PAGE.html      the page's forms against them
 *	dovra-check [PATH] --send N [--form PAGE.html] [--field NAME=VALUE]...
 *	dovra-check [PATH] --undelivered [DAY]   the archive's undelivered submissions
 *	dovra-check [PATH] --resend ID|DAY       them delivered again
 *	dovra-check [PATH] --export csv|json [DAY]...
 *	dovra-check [PATH] --authorize N | --refresh-token N   (authorize.h)
 *	dovra-check --help
 *
 * PATH is the program's directory or a config.txt; without it, the
 * dovradata/config.txt of the current directory. Every mode reports the
 * file's findings first; USER is the web server's user, whose rights on the
 * files are checked. CheckerMain() returns the exit status: 0 nothing found
 * (and the message taken), 1 something found (or the message not taken),
 * 2 an unreadable file or wrong arguments.
 *
 * The checker's top: it calls its modes (check-config, entries, form-check,
 * access-check, test-send), the findings, and the program's loader and
 * field list; nothing calls it but main().
 */
#ifndef CHECKER_CHECKER_H
#define CHECKER_CHECKER_H

#include "exit-status.h"

int CheckerMain(int argc, const char *const *argv);

#endif
