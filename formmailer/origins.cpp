/*
 * origins - the sites that may post to an entry, and CORS (see origins.h).
 *
 * An origin is "scheme://host[:port]": the Origin header is one as it
 * stands, and a Referer's is its text up to the first "/", "?" or "#"
 * after the "://". The answer names the request's own text, which equals
 * a listed origin but for ASCII case: a browser compares the header with
 * its origin byte for byte, and the configured text holds no line end.
 */
#include "origins.h"

#include <string.h>

#include "answer.h"
#include "cgi.h"
#include "tesk-str.h"

static const char PreflightMethod[] = "OPTIONS";
static const char SchemeEnd[] = "://";

/*
 * What a script of a listed site may send: a POST, with the headers that
 * ask for JSON and name the body's type. A browser keeps the answer for
 * ten minutes, so that a changed ORIGINS takes effect within them.
 */
static const char PreflightLines[] = "Access-Control-Allow-Methods: POST\n"
                                     "Access-Control-Allow-Headers: Accept, Content-Type\n"
                                     "Access-Control-Max-Age: 600\n";
static const int StatusNoContent = 204;

/* A Referer's origin lives until the process ends: the answer's header names it. */
static char refererOrigin[ConfigTextSize];

/* The origin of a Referer into refererOrigin; null when it has none or a longer one. */
static const char *RefererOrigin(const char *referer) {
    const char *scheme = strstr(referer, SchemeEnd);
    if (!scheme || scheme == referer)
        return nullptr;
    const char *host = scheme + StrLength(SchemeEnd);
    int length = (int)(host - referer) + (int)strcspn(host, "/?#");
    if (length >= ConfigTextSize)
        return nullptr;
    memcpy(refererOrigin, referer, (size_t)length);
    refererOrigin[length] = '\0';
    return refererOrigin;
}

/* The request's origin, or null when it gives none. */
static const char *RequestOrigin(void) {
    const char *origin = CgiOrigin();
    if (origin && origin[0])
        return origin;
    const char *referer = CgiReferer();
    return referer ? RefererOrigin(referer) : nullptr;
}

static int IsSeparator(char character) {
    return StrIsBlankOrTab(character) || character == ',';
}

/* Whether the list of origins, separated by blanks or commas, holds origin. */
static int Listed(const char *list, const char *origin) {
    int length = StrLength(origin);

    while (*list) {
        while (IsSeparator(*list))
            list++;
        const char *start = list;
        while (*list && !IsSeparator(*list))
            list++;
        if (list - start == length && length > 0 && StrEqualNoCaseN(start, origin, length))
            return 1;
    }
    return 0;
}

static const char *OriginsOf(const ConfigEntry *entry) {
    return ConfigOptionalText(entry, ConfigOrigins);
}

int OriginsPreflightAsked(void) {
    const char *method = CgiMethod();
    return method && StrEqual(method, PreflightMethod);
}

int OriginsPreflight(const ConfigSet *config) {
    const char *origin = RequestOrigin();
    int anyList = 0;
    int listed = 0;

    for (int index = 0; index < config->count && !listed; index++) {
        const char *list = OriginsOf(&config->entries[index]);
        anyList |= list[0] != '\0';
        listed = origin && Listed(list, origin);
    }
    if (!anyList)
        return 0;
    if (!listed) {
        AnswerForbidden();
        return 1;
    }
    CgiAllowOrigin(origin);
    CgiEmptyAnswer(StatusNoContent, PreflightLines);
    return 1;
}

int OriginsAllow(const ConfigEntry *entry) {
    const char *list = OriginsOf(entry);
    if (!list[0])
        return 1;
    const char *origin = RequestOrigin();
    if (!origin || !Listed(list, origin))
        return 0;
    CgiAllowOrigin(origin);
    return 1;
}
