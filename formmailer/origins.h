/*
 * origins - the sites whose pages may post to an entry (ORIGINS), and the
 * CORS answer that lets a script of such a page read what it gets back.
 *
 * The module stands above the configuration and the answers, and reads the
 * request's headers through the CGI module. The request's stages call it:
 *
 *	if (OriginsPreflightAsked() && OriginsPreflight(config))
 *	    ... answered: an OPTIONS request of a browser's script ...
 *	int allowed = OriginsAllow(entry);   right after the entry is chosen
 *	...
 *	if (!allowed) { AnswerForbidden(); ... }   after the trap
 *
 * The request's origin is its Origin header, else the origin of its
 * Referer; an entry with ORIGINS refuses a request with neither. Origins
 * are compared whole, ASCII case ignored: scheme, host and any port, as a
 * browser writes them ("https://www.example.com"). An entry without ORIGINS
 * allows every request and adds no header, as before.
 */
#ifndef FORMMAILER_ORIGINS_H
#define FORMMAILER_ORIGINS_H

#include "config.h"

/* 1 when the request is a CORS preflight's OPTIONS. */
int OriginsPreflightAsked(void);
/*
 * Answers an OPTIONS request when some entry of config has ORIGINS: 204
 * with the method and headers that a script may use, for an origin that one
 * of them lists, else 403. 0, with nothing written, when no entry has
 * ORIGINS: the request then goes on as any other.
 */
int OriginsPreflight(const ConfigSet *config);
/*
 * 1 when the entry lets the request go on: it has no ORIGINS, or lists the
 * request's origin, which every answer from now on then names as allowed.
 */
int OriginsAllow(const ConfigEntry *entry);

#endif
