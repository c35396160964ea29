/*
 * config-walk - findings from the loader's reports of its lines (see config-walk.h).
 */
#include "config-walk.h"

#include <stdio.h>
#include <string.h>

#include "findings.h"
#include "keys.h"
#include "tesk-core.h"
#include "tesk-str.h"
#include "value-checks.h"

// Turns the loader's report of each configuration line into findings, and into a record per
// configuration of the lines that set it. ConfigWalkRun() hands WalkLine() to ConfigSetLoadText()
// as listener; WalkLine() works out the line number, fits the records to the loader's count, then
// passes the report to the function for its kind. The Walker carried through the listener's
// context holds the text, the records and one line counter, which only moves forward, so reports
// must come in file order. The records stay with the caller until ConfigWalkRelease().
struct Walker {
    ConfigWalk *walk;
    const CheckText *text;
    LineCounter lines;
};

static int EntryBytes(int count) {
    return count * (int)sizeof(EntryLines);
}

/* The records follow the loader's count: kept entries keep their lines, new ones have none. */
static void Resize(ConfigWalk *walk, int count) {
    // Nothing here clears the records past the kept ones, so they must come zeroed from
    // MemAlloc(): WalkConfig() takes a chosen of 0 to mean no line yet.
    EntryLines *entries = (EntryLines *)MemAlloc(EntryBytes(count), __FILE__, __LINE__);
    int kept = count < walk->count ? count : walk->count;

    if (walk->count > 0) {
        memcpy(entries, walk->entries, (size_t)EntryBytes(kept));
        // The size given must be that of the old allocation, so walk->count changes only after
        // this.
        MemFree(&walk->entries, EntryBytes(walk->count), __FILE__, __LINE__);
    }
    walk->entries = entries;
    walk->count = count;
}

// Needed after a refused load too, since ConfigWalkRun() allocates before loading. The count of 0
// left behind makes a second call do nothing.
void ConfigWalkRelease(ConfigWalk *walk) {
    if (walk->count > 0)
        MemFree(&walk->entries, EntryBytes(walk->count), __FILE__, __LINE__);
    walk->count = 0;
}

// Offsets in a report count from the first byte of the file, not from text->lines, so a byte order
// mark is included.
static const char *At(const Walker *walker, int offset) {
    return walker->text->bytes + offset;
}

/* Where the lines that follow go, for the end of a finding. */
static void DescribeCurrent(const ConfigLineReport *report, char *text, int size) {
    if (report->current == 0)
        snprintf(text, size, "the lines after it go nowhere until a valid CONFIG line");
    else
        snprintf(text, size, "the lines after it go on filling configuration %d", report->current);
}

static void WalkConfigCount(int line, const ConfigLineReport *report) {
    char rest[FindingTextSize];
    int count = report->countAfter;
    int before = report->countBefore;

    if (report->result == ConfigLineCountTooSmall) {
        Finding(FindingWarning, line, "CONFIGCOUNT \"%s\" is ignored: it is no number above 0",
                report->value);
        return;
    }
    // Raising or repeating the count loses no configuration, so only a lower one is reported. From
    // 5 down to 2 names configurations 3 to 5; from 3 down to 2 names just 3.
    if (count >= before)
        return;
    // Where the following lines go is told only when the cut leaves no current configuration;
    // otherwise they go on as before.
    const char *nowhere = report->current == 0 ? "; " : "";
    DescribeCurrent(report, rest, sizeof rest);
    if (before == count + 1)
        Finding(FindingError, line, "CONFIGCOUNT %d drops configuration %d and all set in it%s%s",
                count, before, nowhere, report->current == 0 ? rest : "");
    else
        Finding(FindingError, line,
                "CONFIGCOUNT %d drops configurations %d to %d and all set in them%s%s", count,
                count + 1, before, nowhere, report->current == 0 ? rest : "");
}

static void WalkConfig(Walker *walker, int line, const ConfigLineReport *report) {
    char rest[FindingTextSize];
    int number = report->number;
    int count = report->countAfter;

    if (report->result == ConfigLineTaken) {
        // Only the first CONFIG line that chooses an entry is kept; later ones for the same number
        // leave it. The index is in range because WalkLine() has already resized the records.
        if (walker->walk->entries[number - 1].chosen == 0)
            walker->walk->entries[number - 1].chosen = line;
        return;
    }
    DescribeCurrent(report, rest, sizeof rest);
    if (number < 1)
        Finding(FindingError, line,
                "CONFIG \"%s\" is ignored: configurations are numbered from 1; %s", report->value,
                rest);
    else
        Finding(FindingError, line,
                "CONFIG %d is ignored: there %s only %d configuration%s here (CONFIGCOUNT must "
                "come first); %s",
                number, count == 1 ? "is" : "are", count, count == 1 ? "" : "s", rest);
}

/* A marker with text before it on its line cuts that line in two. */
static int MarkerStartsLine(const char *body, const char *marker) {
    // Steps back over blanks but never past a line end. In "\n  :BODY" it stops just after the
    // line feed and gives 1; in "bye :BODY" it stops after the "e" and gives 0.
    const char *at = marker;

    while (at > body && StrIsBlank(at[-1]) && at[-1] != '\n' && at[-1] != '\r')
        at--;
    return at == body || at[-1] == '\n' || at[-1] == '\r';
}

static void CheckBodyLines(const Walker *walker, const char *body, const char *end) {
    // Counts on a copy, so the walker's own counter stays at the BODY line and WalkBody() can
    // start again from there for the marker.
    LineCounter lines = walker->lines;
    const char *start = body;

    // The pass with at == end checks the last piece, which no line end closes. CR LF yields an
    // extra empty piece between its two bytes, still counted on the same line.
    for (const char *at = body; at <= end; at++) {
        if (at < end && *at != '\n' && *at != '\r')
            continue;
        CheckPlaceholderLengths(LineCounterAt(&lines, start), start, at);
        start = at + 1;
    }
}

static void WalkBody(const Walker *walker, int line, const ConfigLineReport *report) {
    if (report->result == ConfigLineNoMarker) {
        Finding(FindingError, line,
                "BODY without a \":BODY\" after it: the BODY line is ignored, and the lines "
                "after it are read as settings");
        return;
    }
    // The body's offsets are used only once a missing marker has been ruled out.
    const char *body = At(walker, report->bodyStart);
    const char *marker = At(walker, report->bodyEnd);
    CheckBodyLines(walker, body, marker);
    if (!MarkerStartsLine(body, marker)) {
        LineCounter lines = walker->lines;
        Finding(FindingWarning, LineCounterAt(&lines, marker),
                "\":BODY\" inside a text line ends the BODY here, in the middle of the line, "
                "and the rest of the line is dropped");
    }
}

/* A key that the loader does not know: a note, a known key and more without ':', or a typo. */
static void WalkUnknownKey(int line, const ConfigLineReport *report) {
    const char *key = report->key;

    // A key that starts with '#' is taken as a note and gets no finding.
    if (key[0] == '#')
        return;
    if (!report->hasColon) {
        char word[ConfigTextSize];
        int length = 0;
        while (key[length] && !StrIsBlank(key[length]))
            length++;
        snprintf(word, sizeof word, "%.*s", length, key);
        // Something must follow the word: "KEY value" without a colon is reported here if KEY is
        // known, while a lone word goes on to the search for a similar key.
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

static void WalkTextKey(Walker *walker, int line, const ConfigLineReport *report) {
    int key = report->textKey;
    EntryLines *lines = &walker->walk->entries[report->entry - 1];

    // Unlike chosen, these keep the last line that sets the key, as each later one overwrites the
    // number.
    if (key == ConfigServer)
        lines->server = line;
    if (key == ConfigHoneypot)
        lines->trap = line;
    if (!report->hasColon)
        Finding(FindingWarning, line, "no ':' after %s, so the line empties %s of configuration %d",
                report->key, ConfigKeyName(key), report->entry);
    CheckKeyValue(key, line, report->value);
    /* The submission keys are used as written; a finding would show a piece of the password. */
    if (!(ConfigKeyAt(key)->flags & ConfigKeySubmission))
        CheckPlaceholderLengths(line, report->value, report->value + strlen(report->value));
}

/* The loader stops at a line that does not fit; nothing after it is read. */
static void ReportLongLine(const Walker *walker, int line, const ConfigLineReport *report) {
    const CheckText *text = walker->text;
    int last = CheckTextLineCount(text);
    char lost = text->lost;
    /* The file's last byte, which the loader never reads, still belongs to the line. */
    int atEnd = *At(walker, report->offset + report->length) == '\0';
    int length = report->length + (atEnd && lost != '\r' && lost != '\n' && lost != 0);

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

static void WalkLine(void *context, const ConfigLineReport *report) {
    Walker *walker = (Walker *)context;
    // Done for every report, before any return, so the shared counter advances in step with the
    // loader.
    int line = LineCounterAt(&walker->lines, At(walker, report->offset));

    // Must come before the switch: WalkConfig() and WalkTextKey() index the records by the
    // loader's numbers.
    if (report->countAfter != walker->walk->count)
        Resize(walker->walk, report->countAfter);
    if (report->result == ConfigLineTooLong) {
        ReportLongLine(walker, line, report);
        return;
    }
    switch (report->kind) {
    case ConfigLineConfigCount:
        WalkConfigCount(line, report);
        break;
    case ConfigLineConfig:
        WalkConfig(walker, line, report);
        break;
    case ConfigLineBody:
        WalkBody(walker, line, report);
        break;
    case ConfigLineRequired:
        if (report->result == ConfigLineTaken)
            CheckKeyValue(ConfigRequired, line, report->value);
        break;
    case ConfigLineText:
        // Lines the loader did not take are passed over, as WalkTextKey() needs a valid entry
        // number.
        if (report->result == ConfigLineTaken)
            WalkTextKey(walker, line, report);
        break;
    case ConfigLineUnknown:
        WalkUnknownKey(line, report);
        break;
    }
}

int ConfigWalkRun(ConfigWalk *walk, ConfigSet *set, const CheckText *text) {
    Walker walker = {walk, text, {}};
    ConfigListener listener = {WalkLine, &walker};

    walk->entries = nullptr;
    // The caller's walk may be uninitialised; a count of 0 keeps Resize() from copying and freeing
    // a stray pointer.
    walk->count = 0;
    Resize(walk, 1);
    LineCounterStart(&walker.lines, text);
    return ConfigSetLoadText(set, text->bytes, text->size, &listener);
}
