// fuzz_config - the bytes of a configuration file through ConfigSetLoad() (a
// file in the working directory); every entry is compared with a model of the
// file format written apart from the loader, and its texts and body must lie
// inside their memory. A second pass loads the same bytes with a listener,
// whose every line must lie inside the text, after the line before it, with
// its key and value terminated within a line's room.
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "config.h"

/* ---- the file format, written down again ---- */

static const size_t LineMax = ConfigTextSize - 1;
// In lower case because it is looked up in the lowered copy of the text, so ":BODY" and ":Body"
// end a body as well.
static const char BodyMarker[] = ":body";

// What one entry should hold after the load. The two flags tell a REQUIRED or BODY that never came
// (a null pointer in the loader's entry) from one that came empty.
struct EntryModel {
    std::string texts[6]; /* SERVER, LOG, TO, FROM, SUBJECT, SUCCESS */
    int hasRequired = 0;
    std::string required;
    int hasBody = 0;
    std::string body;
};

// The order is shared with EntryModel::texts and with the array of pointers in CompareWithModel();
// all three must change together.
static const char *const TextKeys[] = {"SERVER", "LOG", "TO", "FROM", "SUBJECT", "SUCCESS"};

// Line ends count as blanks too, NUL does not. The unsigned parameter keeps bytes above 127 from
// passing as negative values.
static int Blank(unsigned char c) {
    return c >= 1 && c <= ' ';
}

/* Decimal text: blanks, a sign, digits; held at the limits of int. */
static long long Decimal(const std::string &text) {
    // Text without digits gives 0, which both CONFIGCOUNT and CONFIG then ignore.
    size_t i = 0;
    long long value = 0;
    int negative = 0;

    while (i < text.size() && isspace((unsigned char)text[i]))
        i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Stopping once the value has passed INT_MAX keeps the long long from overflowing:
    // "99999999999" stops at 9999999999 and is returned as 2147483647.
    for (; i < text.size() && isdigit((unsigned char)text[i]) && value <= INT_MAX; i++)
        value = value * 10 + (text[i] - '0');
    value = negative ? -value : value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

/* The next line from at, which moves behind its line end; 0 at the end or at a line too long. */
static int ModelLine(const std::string &text, size_t *at, std::string *line) {
    size_t i = *at;

    // Blanks include CR and LF, so empty lines are passed over here and a returned line is never
    // empty.
    while (i < text.size() && Blank(text[i]))
        i++;
    if (i == text.size()) {
        *at = i;
        return 0;
    }
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos)
        end = text.size();
    // The length runs from the first character that is not blank and still includes the blanks at
    // the end. A line too long ends the whole load, since ModelLoad() stops at the first 0.
    if (end - i > LineMax)
        return 0;
    *line = text.substr(i, end - i);
    while (!line->empty() && Blank(line->back()))
        line->pop_back();
    // Two different line end characters are one line end, two equal ones are two. This decides
    // where a body starts: after "BODY:" CR LF CR LF "Hi:body" the body is CR LF "Hi", with only
    // the first pair taken off.
    if (end < text.size()) {
        char first = text[end];
        end++;
        if (end < text.size() && (text[end] == '\r' || text[end] == '\n') && text[end] != first)
            end++;
    }
    *at = end;
    return 1;
}

// Reads the file line by line as the loader is expected to. There is one entry from the start, so
// lines before any CONFIG or CONFIGCOUNT go to entry 1.
static std::vector<EntryModel> ModelLoad(const std::string &file) {
    std::vector<EntryModel> entries(1);
    // The last byte of the file is dropped and the text then ends at the first NUL: a file of just
    // "LOG:ab" sets LOG to "a".
    std::string text = file.substr(0, file.empty() ? 0 : file.size() - 1);
    text = text.substr(0, text.find('\0'));
    // Same length as the text, so a position found in one holds in the other.
    std::string lower = text;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    // The current entry counts from 1; 0 means that none is selected and that values are dropped.
    size_t at = 0, current = 1;
    std::string line;

    while (ModelLine(text, &at, &line)) {
        // The first colon divides the line, so a value may hold more of them. Without a colon the
        // whole line is the key and the value is empty. Blanks before the colon stay in the key,
        // and "LOG :" matches nothing.
        size_t colon = line.find(':');
        std::string key = line.substr(0, colon), value;
        if (colon != std::string::npos) {
            size_t start = colon + 1;
            while (start < line.size() && Blank(line[start]))
                start++;
            value = line.substr(start);
        }
        // Looked up anew for each line, because resize() below can move the entries.
        EntryModel *entry =
            current >= 1 && current <= entries.size() ? &entries[current - 1] : nullptr;
        if (!strcasecmp(key.c_str(), "CONFIGCOUNT")) {
            // A count of 0 or less changes nothing. A smaller count drops the last entries: with
            // entry 3 current, "CONFIGCOUNT: 2" leaves none selected until a CONFIG line names 1
            // or 2.
            long long count = Decimal(value);
            if (count > 0 && (size_t)count != entries.size())
                entries.resize(count);
            if (current > entries.size())
                current = 0;
        } else if (!strcasecmp(key.c_str(), "CONFIG")) {
            long long number = Decimal(value);
            if (number >= 1 && (size_t)number <= entries.size())
                current = number;
        } else if (!strcasecmp(key.c_str(), "BODY")) {
            // The search starts behind the BODY line, so a marker on that line itself does not
            // count. Without a marker the line is ignored and the next ones are read as ordinary
            // lines.
            size_t marker = lower.find(BodyMarker, at);
            if (marker == std::string::npos)
                continue;
            if (entry) {
                entry->hasBody = 1;
                entry->body = text.substr(at, marker - at);
            }
            // The body is passed over even when no entry takes it. What follows the marker is
            // skipped up to the first control character, which may be a tab: in ":body x", tab,
            // "LOG: a" the LOG part is read as a line of its own.
            at = marker + strlen(BodyMarker);
            while (at < text.size() && (unsigned char)text[at] >= ' ')
                at++;
        } else if (!strcasecmp(key.c_str(), "REQUIRED") && entry) {
            // Repeated lines add up, each value with its own comma: "a" and then "b" give "a,b,".
            // The other texts keep the last value only.
            entry->hasRequired = 1;
            entry->required += value + ",";
        } else if (entry) {
            for (int k = 0; k < 6; k++)
                if (!strcasecmp(key.c_str(), TextKeys[k]))
                    entry->texts[k] = value;
        }
    }
    return entries;
}

static void CompareWithModel(const ConfigSet *set, const std::string &file) {
    std::vector<EntryModel> model = ModelLoad(file);

    // Compared first, because the loop indexes the model with the loader's count.
    HarnessCheck((size_t)set->count == model.size(), "%d entries, the model %zu", set->count,
                 model.size());
    for (int i = 0; i < set->count; i++) {
        const ConfigEntry *entry = &set->entries[i];
        const char *texts[] = {entry->server, entry->log,     entry->to,
                               entry->from,   entry->subject, entry->success};
        for (int k = 0; k < 6; k++)
            HarnessCheck(model[i].texts[k] == texts[k], "entry %d %s '%s', the model '%s'", i + 1,
                         TextKeys[k], texts[k], model[i].texts[k].c_str());
        HarnessCheck(model[i].hasRequired == (entry->required != nullptr) &&
                         (!entry->required || model[i].required == entry->required),
                     "entry %d REQUIRED '%s', the model '%s'", i + 1,
                     entry->required ? entry->required : "(none)", model[i].required.c_str());
        HarnessCheck(model[i].hasBody == (entry->body != nullptr) &&
                         (!entry->body || model[i].body == entry->body),
                     "entry %d BODY '%s', the model '%s'", i + 1,
                     entry->body ? entry->body : "(none)", model[i].body.c_str());
    }
}

// Checks bounds and terminators with memchr(), which stays within the known sizes. It has to run
// before CompareWithModel(), which reads the same texts as C strings.
static void CheckEntry(const ConfigSet *set, int index) {
    const ConfigEntry *entry = &set->entries[index];

    for (const char *text :
         {entry->server, entry->log, entry->to, entry->from, entry->subject, entry->success})
        HarnessCheck(memchr(text, 0, ConfigTextSize) != nullptr, "entry %d: a text not terminated",
                     index);
    if (entry->required) {
        size_t length = strlen(entry->required);
        HarnessCheck(length > 0 && entry->required[length - 1] == ',', "entry %d: REQUIRED '%s'",
                     index, entry->required);
    }
    if (entry->body)
        HarnessCheck(set->text && entry->body >= set->text && entry->body < set->text + set->size &&
                         memchr(entry->body, 0, set->text + set->size - entry->body),
                     "entry %d: the body lies outside the text", index);
}

static void CheckLoad(const std::string &text, const char *path) {
    FILE *file = fopen(path, "wb");

    HarnessCheck(file && fwrite(text.data(), 1, text.size(), file) == text.size() && !fclose(file),
                 "cannot write %s", path);
    // Taken before the set is created, so that after ConfigSetDestroy() the number must be the
    // same again.
    int before = LiveBlocks();
    ConfigSet *set;
    ConfigSetCreate(&set);
    ConfigSetLoad(set, path);
    HarnessCheck(set->count >= 1, "%d entries", set->count);
    for (int i = 0; i < set->count; i++)
        CheckEntry(set, i);
    CompareWithModel(set, text);
    ConfigSetDestroy(&set);
    HarnessCheck(LiveBlocks() == before, "tracked memory leak %d -> %d", before, LiveBlocks());
}

// What SeeLine() keeps between two calls; it lives on the stack of CheckReportedLines() for the
// length of one load.
struct LinesSeen {
    const std::string *text;
    int end; /* where the line before ended */
    size_t lines;
};

static void SeeLine(void *context, const ConfigLineReport *report) {
    LinesSeen *seen = (LinesSeen *)context;
    int size = (int)seen->text->size();

    // The end must stay below the size, not just reach it: in 10 bytes a line at 4 may have a
    // length of 5, but not 6.
    HarnessCheck(report->offset >= seen->end && report->length >= 0 &&
                     report->offset + report->length < size,
                 "a line at %d+%d, after %d, in %d bytes", report->offset, report->length,
                 seen->end, size);
    HarnessCheck(memchr(report->key, 0, ConfigTextSize) && memchr(report->value, 0, ConfigTextSize),
                 "a key or value not terminated");
    // The check above accepts an empty line at the same place again and again; the number of lines
    // is what limits that.
    HarnessCheck(++seen->lines <= seen->text->size(), "no progress");
    seen->end = report->offset + report->length;
}

static void CheckReportedLines(const std::string &text) {
    LinesSeen seen = {&text, 0, 0};
    ConfigListener listener = {SeeLine, &seen};
    ConfigSet *set;

    ConfigSetCreate(&set);
    ConfigSetLoadText(set, text.data(), (int)text.size(), &listener);
    ConfigSetDestroy(&set);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char path[64];

    HarnessInit();
    // One file name for the life of the process, with its number in it so that parallel runs in
    // one directory do not overwrite each other's file.
    if (!path[0]) {
        snprintf(path, sizeof path, "fuzz_config-%d.txt", (int)getpid());
        atexit([] { unlink(path); });
    }
    std::string text((const char *)data, size);
    // ModelLoad() makes as many entries as CONFIGCOUNT asks for, so such texts are left out before
    // either pass.
    if (HarnessHugeConfigCount(text))
        return 0;
    CheckLoad(text, path);
    CheckReportedLines(text);
    return 0;
}
