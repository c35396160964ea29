/*
 * formmail - the life of one form submission, from the entry point to the
 * exit: the stages of the request in their order.
 *
 * It is the form mailer's top layer: it calls the modules below it (the
 * fields and their readers, the configuration, the submission checks, the
 * log line, the delivery and the answers) and none of them calls it.
 * main() hands its arguments to FormMailMain() and returns what it returns.
 */
#ifndef FORMMAILER_FORMMAIL_H
#define FORMMAILER_FORMMAIL_H

int FormMailMain(int argc, const char *const *argv);

#endif
