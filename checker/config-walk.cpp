/*
 * config-walk - the loader's reading, followed line by line (see config-walk.h).
 */
#include "config-walk.h"

#include <stdio.h>
#include <string.h>

#include "cgi.h"
#include "findings.h"
#include "keys.h"
#include "template.h"
#include "tesk-core.h"
#include "tesk-str.h"
#include "value-checks.h"

/* Lines go nowhere while the current entry is this (CONFIGCOUNT dropped it). */
static const int NoEntry = 0;

/* Far beyond any site's needs; a larger CONFIGCOUNT is followed as if it were this. */
static const int WalkCountMax = 100000;

struct Walker {
    ConfigWalk *walk;
    const CheckText *text;
    LineCounter lines;
    const char *position;
    int current;
    int markerGone;
};

static int IsBlank(char character) {
    return (unsigned char)character >= 1 && (unsigned char)character <= ' ';
}

static int EntryBytes(int count) {
    return count * (int)sizeof(EntryLines);
}

static void Resize(ConfigWalk *walk, int count) {
    EntryLines *entries = (EntryLines *)MemAlloc(EntryBytes(count), __FILE__, __LINE__);
    int kept = count < walk->count ? count : walk->count;

    if (walk->count > 0) {
        memcpy(entries, walk->entries, (size_t)EntryBytes(kept));
        MemFree(&walk->entries, EntryBytes(walk->count), __FILE__, __LINE__);
    }
    walk->entries = entries;
    walk->count = count;
}

void ConfigWalkRelease(ConfigWalk *walk) {
    if (walk->count > 0)
        MemFree(&walk->entries, EntryBytes(walk->count), __FILE__, __LINE__);
    walk->count = 0;
}

/* Where the lines that follow go, for the end of a finding. */
static void DescribeCurrent(const Walker *walker, char *text, int size) {
    if (walker->current == NoEntry)
        snprintf(text, size, "the lines after it go nowhere until a valid CONFIG line");
    else
        snprintf(text, size, "the lines after it go on filling configuration %d", walker->current);
}

static void WalkConfigCount(Walker *walker, int line, const char *value) {
    ConfigWalk *walk = walker->walk;
    int count = CgiParseDecimal(value);
    char rest[FindingTextSize];

    if (count <= 0) {
        Finding(FindingWarning, line, "CONFIGCOUNT \"%s\" is ignored: it is no number above 0",
                value);
        return;
    }
    if (count > WalkCountMax)
        count = WalkCountMax;
    if (count == walk->count)
        return;
    int before = walk->count;
    Resize(walk, count);
    if (count > before)
        return;
    if (walker->current > count)
        walker->current = NoEntry;
    DescribeCurrent(walker, rest, sizeof rest);
    if (before == count + 1)
        Finding(FindingError, line, "CONFIGCOUNT %d drops configuration %d and all set in it%s%s",
                count, before, walker->current == NoEntry ? "; " : "",
                walker->current == NoEntry ? rest : "");
    else
        Finding(FindingError, line,
                "CONFIGCOUNT %d drops configurations %d to %d and all set in them%s%s", count,
                count + 1, before, walker->current == NoEntry ? "; " : "",
                walker->current == NoEntry ? rest : "");
}

static void WalkConfig(Walker *walker, int line, const char *value) {
    ConfigWalk *walk = walker->walk;
    int number = CgiParseDecimal(value);
    char rest[FindingTextSize];

    if (number >= 1 && number <= walk->count) {
        walker->current = number;
        if (walk->entries[number - 1].chosen == 0)
            walk->entries[number - 1].chosen = line;
        return;
    }
    DescribeCurrent(walker, rest, sizeof rest);
    if (number < 1)
        Finding(FindingError, line,
                "CONFIG \"%s\" is ignored: configurations are numbered from 1; %s", value, rest);
    else
        Finding(FindingError, line,
                "CONFIG %d is ignored: there %s only %d configuration%s here (CONFIGCOUNT must "
                "come first); %s",
                number, walk->count == 1 ? "is" : "are", walk->count, walk->count == 1 ? "" : "s",
                rest);
}

/* A marker with text before it on its line cuts that line in two. */
static int MarkerStartsLine(const Walker *walker, const char *marker) {
    const char *at = marker;

    while (at > walker->position && IsBlank(at[-1]) && at[-1] != '\n' && at[-1] != '\r')
        at--;
    return at == walker->position || at[-1] == '\n' || at[-1] == '\r';
}

static void CheckBodyLines(Walker *walker, const char *body, const char *end) {
    LineCounter lines = walker->lines;
    const char *start = body;

    for (const char *at = body; at <= end; at++) {
        if (at < end && *at != '\n' && *at != '\r')
            continue;
        CheckPlaceholderLengths(LineCounterAt(&lines, start), start, at);
        start = at + 1;
    }
}

static void WalkBody(Walker *walker, int line) {
    const char *marker = nullptr;

    if (!walker->markerGone)
        StrFindNoCase(walker->position, ConfigBodyMarker, &marker);
    if (!marker) {
        walker->markerGone = 1;
        Finding(FindingError, line,
                "BODY without a \":BODY\" after it: the BODY line is ignored, and the lines "
                "after it are read as settings");
        return;
    }
    CheckBodyLines(walker, walker->position, marker);
    if (!MarkerStartsLine(walker, marker)) {
        LineCounter lines = walker->lines;
        Finding(FindingWarning, LineCounterAt(&lines, marker),
                "\":BODY\" inside a text line ends the BODY here, in the middle of the line, "
                "and the rest of the line is dropped");
    }
    const char *resume = marker + ConfigBodyMarkerLength;
    while ((unsigned char)*resume >= ' ')
        resume++;
    walker->position = resume;
}

static void WalkUnknownKey(int line, const char *key, int hasColon) {
    if (key[0] == '#')
        return;
    if (!hasColon) {
        char word[ConfigTextSize];
        int length = 0;
        while (key[length] && !IsBlank(key[length]))
            length++;
        snprintf(word, sizeof word, "%.*s", length, key);
        if (key[length] && KnownKey(word)) {
            Finding(FindingWarning, line, "no ':' after %s, so the line is ignored", word);
            return;
        }
    }
    const char *known = CloseKey(key);
    if (known)
        Finding(FindingWarning, line, "unknown key \"%s\" is ignored; did you mean %s?", key,
                known);
}

static void WalkTextKey(Walker *walker, int line, int index, const char *value) {
    const char *name = ConfigKeyName(index);

    if (walker->current == NoEntry)
        return;
    if (StrEqualNoCase(name, "SERVER"))
        walker->walk->entries[walker->current - 1].server = line;
    if (StrEqualNoCase(name, "HONEYPOT"))
        walker->walk->entries[walker->current - 1].trap = line;
    CheckKeyValue(name, line, value);
    /* The submission keys are used as written; a finding would show a piece of the password. */
    if (!KeyOfSubmission(name))
        CheckPlaceholderLengths(line, value, value + strlen(value));
}

/* The key is the text before the first ':'; the value follows it, leading blanks skipped. */
static void WalkLine(Walker *walker, int line, char *text) {
    char *colon = strchr(text, ':');
    char *value = text + strlen(text);

    if (colon) {
        *colon = '\0';
        for (value = colon + 1; IsBlank(*value); value++) {
        }
    }
    int index = TextKeyIndex(text);
    if (StrEqualNoCase(text, KeyConfigCount))
        WalkConfigCount(walker, line, value);
    else if (StrEqualNoCase(text, KeyConfig))
        WalkConfig(walker, line, value);
    else if (StrEqualNoCase(text, KeyBody))
        WalkBody(walker, line);
    else if (StrEqualNoCase(text, KeyRequired)) {
        if (walker->current != NoEntry)
            CheckKeyValue(KeyRequired, line, value);
    } else if (index >= 0)
        WalkTextKey(walker, line, index, value);
    else
        WalkUnknownKey(line, text, colon != nullptr);
}

/* The loader stops at a line that does not fit; nothing after it is read. */
static void ReportLongLine(Walker *walker) {
    const char *start = walker->position;
    const char *end;
    int line;

    while (IsBlank(*start))
        start++;
    for (end = start; *end && *end != '\r' && *end != '\n'; end++) {
    }
    line = LineCounterAt(&walker->lines, start);
    int last = CheckTextLineCount(walker->text);
    int length = (int)(end - start) + (*end == '\0' && walker->text->lost != '\r' &&
                                       walker->text->lost != '\n' && walker->text->lost != 0);
    if (last > line)
        Finding(FindingError, line,
                "a line of %d characters: lines hold at most %d, so the reading ends here and "
                "lines %d to %d are never read",
                length, ConfigTextSize - 1, line, last);
    else
        Finding(FindingError, line,
                "a line of %d characters: lines hold at most %d, so the reading ends here and "
                "this line is never read",
                length, ConfigTextSize - 1);
}

void ConfigWalkRun(ConfigWalk *walk, const CheckText *text) {
    Walker walker = {walk, text, {}, text->lines, 1, 0};
    char line[ConfigTextSize];

    walk->entries = nullptr;
    walk->count = 0;
    Resize(walk, 1);
    LineCounterStart(&walker.lines, text);
    for (;;) {
        const char *before = walker.position;
        if (!ConfigReadLine(&walker.position, line, sizeof line)) {
            if (*walker.position)
                ReportLongLine(&walker);
            return;
        }
        while (IsBlank(*before))
            before++;
        WalkLine(&walker, LineCounterAt(&walker.lines, before), line);
    }
}
