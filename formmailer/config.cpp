/*
 * config - the site owner's configuration file, dovradata\config.txt.
 *
 * ConfigSetLoad() reads the file whole into the set's text and applies its
 * lines in order to the current entry: "KEY: value" settings, CONFIG to
 * choose the entry, CONFIGCOUNT to resize the set, and BODY blocks, which
 * stay in the text and are cut off there at their ":BODY" marker. The six
 * texts of an entry are fixed fields; the entry array with its written bits,
 * the text, the REQUIRED lists and the optional keys' texts are allocated.
 */
#include "config.h"

#include <limits.h>
#include <string.h>

#include "cgi.h"
#include "tesk-core.h"
#include "tesk-str.h"

/*
 * A larger file is refused rather than read. Every request reads the whole
 * file into memory, so this bounds what a request pays for it; a thousand KB
 * hold about 650 entries with bodies of twenty lines (the benchmark's
 * file of 200 such entries has 305 KB).
 */
static const int ConfigFileMax = 1024000;

/*
 * The largest CONFIGCOUNT whose array size an int can express. A larger one
 * is held here, far beyond any memory limit, so that the tracked memory
 * refuses it with its own report instead of being handed a size that overflowed.
 */
static const int ConfigCountMax = INT_MAX / (int)sizeof(ConfigEntry);

/* Entry numbers count from 1, as in the file; 0 means that lines go nowhere. */
static const int NoEntry = 0;

/* The loader's place while it applies the lines of one file. */
struct ConfigReader {
    ConfigSet *set;
    const char *position;
    int current;
    /* Once a search finds no marker, none lies further on: later BODY lines need no search. */
    int markerGone;
    /* No entry from this index on has been written, so a shrink need look no further. */
    int writtenEnd;
    /* Told of each line; null for none, as for every request. */
    const ConfigListener *listener;
    /* Where the last BODY block found ends: its marker. */
    const char *bodyEnd;
};

int ConfigSetCreate(ConfigSet **set) {
    CheckArgument(set);
    *set = (ConfigSet *)MemAlloc(sizeof(ConfigSet), __FILE__, __LINE__);
    return 1;
}

static int EntryArrayBytes(int count) {
    return count * (int)sizeof(ConfigEntry);
}

/*
 * The written bits: one per entry, in words of 64, followed by one bit per
 * word that is not 0, so that a look for the next written entry passes over
 * 4096 unwritten ones in one step.
 */
static const int WordBits = 8 * (int)sizeof(unsigned long long);

static int WordsFor(int bits) {
    return (bits + WordBits - 1) / WordBits;
}

static int WrittenWords(int capacity) {
    return WordsFor(capacity);
}

static int WrittenBytes(int capacity) {
    int words = WrittenWords(capacity) + WordsFor(WrittenWords(capacity));
    return words * (int)sizeof(unsigned long long);
}

static unsigned long long *WrittenSummary(const ConfigSet *set) {
    return set->written + WrittenWords(set->capacity);
}

static unsigned long long Bit(int index) {
    return 1ULL << (index % WordBits);
}

static void MarkWritten(ConfigSet *set, int index) {
    int word = index / WordBits;
    set->written[word] |= Bit(index);
    WrittenSummary(set)[word / WordBits] |= Bit(word);
}

static void UnmarkWritten(ConfigSet *set, int index) {
    int word = index / WordBits;
    set->written[word] &= ~Bit(index);
    if (set->written[word] == 0)
        WrittenSummary(set)[word / WordBits] &= ~Bit(word);
}

static int LowestBit(unsigned long long bits) {
    int index = 0;
    for (; (bits & 1) == 0; bits >>= 1)
        index++;
    return index;
}

/* The first bit set in the words from index on, or end when there is none below it. */
static int NextBit(const unsigned long long *words, int index, int end) {
    if (index >= end)
        return end;
    int word = index / WordBits;
    int lastWord = (end - 1) / WordBits;
    unsigned long long bits = words[word] & ~(Bit(index) - 1);
    while (bits == 0) {
        if (++word > lastWord)
            return end;
        bits = words[word];
    }
    int found = word * WordBits + LowestBit(bits);
    return found < end ? found : end;
}

/*
 * The first written entry from index on, or end when there is none below it.
 * The entries themselves are not looked at: in a large array most of them
 * were never touched, and reading them would bring in all of its pages.
 */
static int NextWritten(const ConfigSet *set, int index, int end) {
    while (index < end) {
        int word = index / WordBits;
        unsigned long long bits = set->written[word] & ~(Bit(index) - 1);
        if (bits != 0) {
            int found = word * WordBits + LowestBit(bits);
            return found < end ? found : end;
        }
        index = NextBit(WrittenSummary(set), word + 1, WordsFor(end)) * WordBits;
    }
    return end;
}

static void ReleaseRequired(ConfigEntry *entry) {
    if (entry->requiredSize > 0)
        MemFree(&entry->required, entry->requiredSize, __FILE__, __LINE__);
    entry->requiredSize = 0;
    entry->requiredLength = 0;
}

/* What an entry's lines allocated: its REQUIRED list and its optional texts. */
static void ReleaseEntry(ConfigEntry *entry) {
    ReleaseRequired(entry);
    if (entry->optional)
        MemFree(&entry->optional, sizeof(ConfigOptional), __FILE__, __LINE__);
}

static void AllocateArray(ConfigSet *set, int capacity) {
    set->entries = (ConfigEntry *)MemAlloc(EntryArrayBytes(capacity), __FILE__, __LINE__);
    set->written = (unsigned long long *)MemAlloc(WrittenBytes(capacity), __FILE__, __LINE__);
    set->capacity = capacity;
}

static void ReleaseArray(ConfigSet *set) {
    MemFree(&set->entries, EntryArrayBytes(set->capacity), __FILE__, __LINE__);
    MemFree(&set->written, WrittenBytes(set->capacity), __FILE__, __LINE__);
    set->capacity = 0;
}

/* The set as ConfigSetCreate() made it: all it held is released. */
static void ClearSet(ConfigSet *set) {
    if (set->size > 0)
        MemFree(&set->text, set->size, __FILE__, __LINE__);
    if (set->capacity > 0) {
        for (int index = NextWritten(set, 0, set->count); index < set->count;
             index = NextWritten(set, index + 1, set->count))
            ReleaseEntry(&set->entries[index]);
        ReleaseArray(set);
    }
    set->entries = nullptr;
    set->count = 0;
    set->text = nullptr;
    set->size = 0;
}

int ConfigSetDestroy(ConfigSet **set) {
    CheckArgument(set);
    CheckArgument(*set);
    ClearSet(*set);
    MemFree(set, sizeof(ConfigSet), __FILE__, __LINE__);
    return 1;
}

/*
 * The next line from position into line (capacity bytes), its blanks at
 * both ends dropped; start receives where it begins. position moves behind
 * the line's end: a carriage return, a line feed, or a pair of the two in
 * either order. 0 at the end of the text, and at a line that does not fit.
 */
static int ReadLine(const char **position, char *line, int capacity, const char **start) {
    const char *next = *position;
    while (StrIsBlank(*next))
        next++;
    *start = next;
    if (!*next) {
        *position = next;
        return 0;
    }
    int length = 0;
    for (; *next && *next != '\r' && *next != '\n'; next++) {
        if (length >= capacity - 1)
            return 0;
        line[length++] = *next;
    }
    if ((next[0] == '\r' && next[1] == '\n') || (next[0] == '\n' && next[1] == '\r'))
        next += 2;
    else if (*next)
        next++;
    while (length > 0 && StrIsBlank(line[length - 1]))
        length--;
    line[length] = '\0';
    *position = next;
    return 1;
}

static ConfigEntry *CurrentEntry(ConfigReader *reader) {
    if (reader->current == NoEntry)
        return nullptr;
    return &reader->set->entries[reader->current - 1];
}

/* The current entry, marked as written, for a line that sets something in it. */
static ConfigEntry *WrittenEntry(ConfigReader *reader) {
    if (reader->current == NoEntry)
        return nullptr;
    int index = reader->current - 1;
    MarkWritten(reader->set, index);
    if (reader->writtenEnd <= index)
        reader->writtenEnd = index + 1;
    return &reader->set->entries[index];
}

/* A dropped entry is left empty, as the room for an entry that a later CONFIGCOUNT adds. */
static void DropEntries(ConfigReader *reader, int count) {
    ConfigSet *set = reader->set;
    int end = reader->writtenEnd < set->count ? reader->writtenEnd : set->count;
    for (int index = NextWritten(set, count, end); index < end;
         index = NextWritten(set, index + 1, end)) {
        ReleaseEntry(&set->entries[index]);
        memset(&set->entries[index], 0, sizeof(ConfigEntry));
        UnmarkWritten(set, index);
    }
    if (reader->writtenEnd > count)
        reader->writtenEnd = count;
}

/* Whether an array of capacity entries fits in what the tracked memory can still give. */
static int ArrayFits(int capacity) {
    /* The tracked memory counts a block of n bytes as (n + 11) & ~3: for two blocks, rounded up. */
    static const int BlockOverhead = 32;
    MemoryStats stats;
    MemoryGetStats(&stats);
    long long needed =
        (long long)EntryArrayBytes(capacity) + WrittenBytes(capacity) + BlockOverhead;
    return needed <= (long long)stats.limit - stats.bytes;
}

/* The entries move to an array of capacity entries, which holds every written one. */
static void MoveArray(ConfigSet *set, int capacity) {
    ConfigSet moved = *set;
    AllocateArray(&moved, capacity);
    /* An entry that no line wrote to is empty, as the new array's entries already are. */
    for (int index = NextWritten(set, 0, set->count); index < set->count;
         index = NextWritten(set, index + 1, set->count))
        moved.entries[index] = set->entries[index];
    int words = WrittenWords(capacity < set->capacity ? capacity : set->capacity);
    memcpy(moved.written, set->written, (size_t)words * sizeof *set->written);
    memcpy(WrittenSummary(&moved), WrittenSummary(set),
           (size_t)WordsFor(words) * sizeof *set->written);
    ReleaseArray(set);
    *set = moved;
}

/*
 * The new room is count entries, or twice the room so far while the tracked
 * memory has that: a file of rising counts then copies the entries a few
 * times in all rather than once per line. Near the memory's limit the room
 * beyond the kept entries is given back first, so that any count is
 * refused only when it would not fit beside those entries alone.
 */
static void GrowArray(ConfigSet *set, int count) {
    if (set->capacity > set->count && !ArrayFits(count))
        MoveArray(set, set->count);
    int doubled = set->capacity <= ConfigCountMax / 2 ? set->capacity * 2 : ConfigCountMax;
    MoveArray(set, doubled > count && ArrayFits(doubled) ? doubled : count);
}

/*
 * Entries keep their numbers, texts, lists and bodies; dropped ones take
 * their lists along. The array keeps its room when the set shrinks, and
 * the entries past count stay empty, so that only growing past the room
 * allocates and copies.
 */
static void ResizeSet(ConfigReader *reader, int count) {
    ConfigSet *set = reader->set;
    if (count < set->count)
        DropEntries(reader, count);
    else if (count > set->capacity)
        GrowArray(set, count);
    set->count = count;
    if (reader->current > count) {
        /* The current entry is gone; its lines must not land in another one. */
        reader->current = NoEntry;
    }
}

static ConfigLineResult ApplyConfigCount(ConfigReader *reader, const char *value) {
    int count = CgiParseDecimal(value);
    if (count > ConfigCountMax)
        count = ConfigCountMax;
    if (count > 0 && count != reader->set->count)
        ResizeSet(reader, count);
    DebugPrint("Config Count %d\n", reader->set->count);
    return count > 0 ? ConfigLineTaken : ConfigLineCountTooSmall;
}

static ConfigLineResult ApplyConfig(ConfigReader *reader, const char *value) {
    int number = CgiParseDecimal(value);
    if (number < 1 || number > reader->set->count)
        return ConfigLineOutOfRange;
    reader->current = number;
    DebugPrint("Select Config %d\n", number);
    return ConfigLineTaken;
}

/*
 * Each REQUIRED line adds its value and one ',' to the list. The list's room
 * at least doubles when it grows, so that a file of many REQUIRED lines costs
 * in proportion to its size instead of a copy of the whole list per line.
 */
static void AppendRequired(ConfigEntry *entry, const char *value) {
    int oldLength = entry->requiredLength;
    int valueLength = StrLength(value);
    int needed = oldLength + valueLength + 2;
    if (needed > entry->requiredSize) {
        int size = entry->requiredSize * 2 > needed ? entry->requiredSize * 2 : needed;
        char *list = (char *)MemAlloc(size, __FILE__, __LINE__);
        if (oldLength > 0)
            memcpy(list, entry->required, (size_t)oldLength);
        ReleaseRequired(entry);
        entry->required = list;
        entry->requiredSize = size;
    }
    memcpy(entry->required + oldLength, value, (size_t)valueLength);
    entry->required[oldLength + valueLength] = ',';
    entry->requiredLength = oldLength + valueLength + 1;
}

/*
 * The body runs from the line after BODY up to the first marker, found in any
 * case and anywhere. The marker's first byte ends the body; the rest of the
 * marker's line, up to a control byte, is skipped.
 */
static ConfigLineResult ApplyBody(ConfigReader *reader) {
    const char *marker = nullptr;
    if (!reader->markerGone)
        StrFindNoCase(reader->position, ConfigBodyMarker, &marker);
    if (!marker) {
        reader->markerGone = 1;
        return ConfigLineNoMarker;
    }
    char *text = reader->set->text;
    char *body = text + (reader->position - text);
    char *end = text + (marker - text);
    const char *resume = marker + ConfigBodyMarkerLength;
    while ((unsigned char)*resume >= 32)
        resume++;
    *end = '\0';
    reader->bodyEnd = end;
    ConfigEntry *entry = WrittenEntry(reader);
    if (entry)
        entry->body = body;
    reader->position = resume;
    return entry ? ConfigLineTaken : ConfigLineNowhere;
}

static void SetOptional(ConfigEntry *entry, ConfigKeyId key, const char *value) {
    if (!entry->optional)
        entry->optional = (ConfigOptional *)MemAlloc(sizeof(ConfigOptional), __FILE__, __LINE__);
    StrCopy(ConfigOptionalRoom(entry->optional, key), value);
}

/* What a line was: its kind, its text key (or -1), and what became of it. */
struct LineAction {
    ConfigLineKind kind;
    int textKey;
    ConfigLineResult result;
};

/* A line that sets something in the current entry: a text, or a part of its REQUIRED list. */
static LineAction ApplyEntryKey(ConfigReader *reader, int key, const char *value) {
    const ConfigKey *row = ConfigKeyAt(key);
    int required = row->place == ConfigInRequired;
    LineAction action = {required ? ConfigLineRequired : ConfigLineText, required ? -1 : key,
                         ConfigLineTaken};
    if (!CurrentEntry(reader))
        action.result = ConfigLineNowhere;
    else if (required)
        AppendRequired(WrittenEntry(reader), value);
    else if (row->place == ConfigInEntry)
        StrCopy(WrittenEntry(reader)->*row->text, value);
    else
        SetOptional(WrittenEntry(reader), (ConfigKeyId)key, value);
    return action;
}

/* The key's row says where its text goes, or what else the line does. */
static LineAction ApplyKey(ConfigReader *reader, const char *name, const char *value) {
    int key = ConfigKeyFind(name);
    if (key < 0)
        return {ConfigLineUnknown, -1, ConfigLineIgnored};
    switch (ConfigKeyAt(key)->place) {
    case ConfigSizesSet:
        return {ConfigLineConfigCount, -1, ApplyConfigCount(reader, value)};
    case ConfigChoosesEntry:
        return {ConfigLineConfig, -1, ApplyConfig(reader, value)};
    case ConfigInBody:
        return {ConfigLineBody, -1, ApplyBody(reader)};
    default:
        return ApplyEntryKey(reader, key, value);
    }
}

static int TextOffset(const ConfigReader *reader, const char *at) {
    return (int)(at - reader->set->text);
}

/*
 * The listener's report of a line, from what before holds and what the line
 * did; after is where the line ended, and a BODY block's text begins.
 */
static void ReportLine(ConfigReader *reader, const ConfigLineReport *before, LineAction action,
                       const char *after) {
    ConfigLineReport report = *before;
    report.kind = action.kind;
    report.textKey = action.textKey;
    report.result = action.result;
    if (action.kind == ConfigLineConfig || action.kind == ConfigLineConfigCount)
        report.number = CgiParseDecimal(report.value);
    if (action.kind == ConfigLineBody && action.result != ConfigLineNoMarker) {
        report.bodyStart = TextOffset(reader, after);
        report.bodyEnd = TextOffset(reader, reader->bodyEnd);
        report.resume = TextOffset(reader, reader->position);
    }
    report.countAfter = reader->set->count;
    report.current = reader->current;
    reader->listener->line(reader->listener->context, &report);
}

/* The key is the text before the first ':'; the value follows it, leading blanks skipped. */
static void ApplyLine(ConfigReader *reader, char *line, const char *start) {
    char *value = line + StrLength(line);
    char *colon = strchr(line, ':');
    if (colon) {
        *colon = '\0';
        for (value = colon + 1; StrIsBlank(*value); value++) {
        }
    }
    if (!reader->listener) {
        ApplyKey(reader, line, value);
        return;
    }
    ConfigLineReport before = {};
    before.offset = TextOffset(reader, start);
    before.length = (int)strcspn(start, "\r\n");
    before.key = line;
    before.value = value;
    before.hasColon = colon != nullptr;
    before.countBefore = reader->set->count;
    before.entry = reader->current;
    const char *after = reader->position;
    ReportLine(reader, &before, ApplyKey(reader, line, value), after);
}

/* The line that ends the reading, for the listener. */
static void ReportTooLong(ConfigReader *reader, const char *start) {
    ConfigLineReport report = {};
    report.offset = TextOffset(reader, start);
    report.length = (int)strcspn(start, "\r\n");
    report.key = "";
    report.value = "";
    report.kind = ConfigLineUnknown;
    report.textKey = -1;
    report.result = ConfigLineTooLong;
    report.countBefore = report.countAfter = reader->set->count;
    report.current = reader->current;
    reader->listener->line(reader->listener->context, &report);
}

/* Windows editors begin a UTF-8 file with a byte order mark; it is no part of the first key. */
const char *ConfigTextStart(const char *text) {
    CheckArgument(text);
    return StrEqualN(text, ConfigByteOrderMark, ConfigByteOrderMarkLength)
               ? text + ConfigByteOrderMarkLength
               : text;
}

static void ApplyLines(ConfigSet *set, const ConfigListener *listener) {
    ConfigReader reader = {set, ConfigTextStart(set->text), 1, 0, 0, listener, nullptr};
    char line[ConfigTextSize];
    const char *start;
    while (ReadLine(&reader.position, line, ConfigTextSize, &start))
        ApplyLine(&reader, line, start);
    if (listener && *start)
        ReportTooLong(&reader, start);
}

/* The file's last byte, normally the line end of its last line, is not part of the text. */
static int ReadText(ConfigSet *set, FILE *file, int size) {
    set->text = (char *)MemAlloc(size, __FILE__, __LINE__);
    set->size = size;
    int read = 0;
    FileRead(file, set->text, size - 1, &read);
    set->text[size - 1] = '\0';
    if (read != size - 1) {
        CgiComment("Unable to read Config (%d != %d)\n", read, size);
        return 0;
    }
    return 1;
}

/* A load begins with one empty entry, also when it fails. */
static void StartLoad(ConfigSet *set) {
    ClearSet(set);
    set->count = 1;
    AllocateArray(set, 1);
}

static int SizeAccepted(int size) {
    if (size <= ConfigFileMax)
        return 1;
    CgiComment("Config too large (%d)\n", size);
    return 0;
}

int ConfigSetLoad(ConfigSet *set, const char *path) {
    CheckArgument(set);
    CheckArgument(path);
    StartLoad(set);

    FILE *file = nullptr;
    int size = 0;
    if (!FileOpen(&file, path, &size, "rb")) {
        CgiComment("Unable to load config file '%s'\n", path);
        return 0;
    }
    if (!SizeAccepted(size)) {
        FileClose(&file);
        return 0;
    }
    if (size == 0) {
        /* An empty file has no lines to apply and needs no text. */
        FileClose(&file);
        return 1;
    }
    int complete = ReadText(set, file, size);
    FileClose(&file);
    if (!complete)
        return 0;
    ApplyLines(set, nullptr);
    return 1;
}

int ConfigSetLoadText(ConfigSet *set, const char *bytes, int size, const ConfigListener *listener) {
    CheckArgument(set);
    CheckArgument(bytes);
    StartLoad(set);
    if (!SizeAccepted(size))
        return 0;
    if (size == 0)
        return 1;
    set->text = (char *)MemAlloc(size, __FILE__, __LINE__);
    set->size = size;
    memcpy(set->text, bytes, (size_t)(size - 1));
    set->text[size - 1] = '\0';
    ApplyLines(set, listener);
    return 1;
}
