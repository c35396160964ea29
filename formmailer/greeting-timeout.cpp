/*
 * greeting-timeout - how long SendMail() waits for the server's greeting.
 *
 * Layer: a value of the dialogue (email.h), calling nothing. This file
 * holds nothing else: a test build links a file of its own that defines a
 * shorter SmtpGreetingTimeout, and then this one is left out.
 */
#include "email.h"

const int SmtpGreetingTimeout = 300000;
