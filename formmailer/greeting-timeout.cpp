/*
 * greeting-timeout - how long SendMail() waits for the server's greeting.
 *
 * This file holds nothing else: a test build links a file of its own that
 * defines a shorter SmtpGreetingTimeout, and then this one is left out.
 */
#include "email.h"

const int SmtpGreetingTimeout = 300000;
