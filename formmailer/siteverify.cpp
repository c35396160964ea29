/*
 * siteverify - the exchange with a provider's siteverify endpoint (see
 * siteverify.h).
 *
 * This build has no HTTPS client yet: every exchange reports that no
 * answer came, so that an entry with CAPTCHA refuses its forms as not
 * verified, the safe side, until the client takes this module's place.
 */
#include "siteverify.h"

#include <stdio.h>
#include <string.h>

#include "tesk-core.h"

static const char NoClientReason[] = "this build has no HTTPS client";

int SiteverifyAsk(const char *url, const char *form, int formLength, SiteverifyAnswer *answer,
                  char *reason, int reasonSize) {
    CheckArgument(url);
    CheckArgument(form);
    CheckArgument(answer);
    CheckArgument(reason);
    memset(answer, 0, sizeof *answer);
    (void)formLength;
    snprintf(reason, (size_t)reasonSize, "%s", NoClientReason);
    return 0;
}
