// fuzz_fields - the request text through CgiInit() (QUERY_STRING, or a POST
// body on standard input with an exact or a fuzzed CONTENT_LENGTH),
// FieldListParse() and its URL decoding, then the form checks.
//
// The fields are compared with a model that splits the text at "&" and at
// the last "=" of each field and decodes "%XX" and "+".
#include <string>
#include <vector>

#include "cgi.h"
#include "fields.h"
#include "submission-checks.h"
#include "harness.h"
#include "config.h"

// One byte for the mode and four for the announced length; the rest of the input is the request
// text.
static const int HeaderSize = 5;
static const int AnnouncedMax = 60000;

// ModeCount has to stay last, as the mode is taken modulo it.
enum Mode { ModeGet, ModePost, ModeAnnounced, ModeCount };

static int Hex(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static std::string Decode(const std::string &text) {
    std::string out;

    for (size_t i = 0; i < text.size();) {
        // A "%" without two hex digits behind it is copied as it stands: "%41" gives "A" (4 * 16 +
        // 1 = 65), "%4" stays "%4" and "%%41" gives "%A".
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
            Hex(text[i + 2]) >= 0) {
            out += (char)(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 3;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
            i++;
        }
    }
    // A decoded "%00" ends the text, because the program's names and values are compared as C
    // strings: "a%00b" is "a".
    return out.substr(0, out.find('\0'));
}

static void CheckFields(const FieldList *fields, const std::string &text) {
    std::string upTo = text.substr(0, text.find('\0'));
    std::vector<std::string> segments;

    // There is always one segment more than there are "&", so an empty text is one empty field and
    // "a&&b" is three fields.
    for (size_t start = 0;;) {
        size_t amp = upTo.find('&', start);
        segments.push_back(upTo.substr(start, amp == std::string::npos ? amp : amp - start));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    HarnessCheck((int)segments.size() == fields->count, "%d fields, the model has %zu",
                 fields->count, segments.size());
    for (int i = 0; i < fields->count; i++) {
        const std::string &segment = segments[i];
        // The name ends at the first "=", the value starts after the last: "a=b=c" is "a" with
        // "c". Without "=" the whole segment is the name.
        size_t first = segment.find('='), last = segment.rfind('=');
        std::string name = Decode(segment.substr(0, first));
        std::string value = first == std::string::npos ? "" : Decode(segment.substr(last + 1));
        HarnessCheck(name == fields->items[i].name, "field %d name '%s', the model's '%s'", i,
                     fields->items[i].name, name.c_str());
        HarnessCheck(value == fields->items[i].value, "field %d value '%s', the model's '%s'", i,
                     fields->items[i].value, value.c_str());
    }
}

/* The checks against a few fixed entries. */
static void RunChecks(const FieldList *fields, const ConfigSet *config) {
    // Mixed case, an empty item and a name with a blank, each closed by a comma as the loader
    // writes them.
    char required[] = "name,Email,,x y,";
    ConfigEntry entry;

    memset(&entry, 0, sizeof entry);
    SelectConfigEntry(fields, config);
    entry.required = required;
    CheckSubmission(fields, &entry);
    // The same entry once more, now without a list of required fields.
    entry.required = nullptr;
    CheckSubmission(fields, &entry);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size < (size_t)HeaderSize)
        return 0;
    int mode = data[0] % ModeCount;
    int32_t announced;
    // Copied bytewise, since data + 1 need not be aligned for an int32_t.
    memcpy(&announced, data + 1, sizeof announced);
    std::string body((const char *)data + HeaderSize, size - HeaderSize);
    std::string text; /* the request text that the program should see */
    int length = 0;
    FILE *saved = stdin, *in = nullptr;
    if (mode == ModeGet) {
        // An environment variable ends at the first NUL, so the expected text is cut there too.
        text = body.substr(0, body.find('\0'));
        if (text.empty())
            text = "x";
        setenv("QUERY_STRING", text.c_str(), 1);
        // The environment outlives a run, so each mode removes the variable that the other one
        // sets.
        unsetenv("CONTENT_LENGTH");
    } else {
        // A fuzzed length is used as it is from 1 to AnnouncedMax. Otherwise it becomes the body's
        // size plus 0 to 7, which announces a little more than arrives: -1 with a body of 10 bytes
        // gives 17.
        length = mode == ModeAnnounced ? announced : (int)body.size();
        if (mode == ModeAnnounced && (length <= 0 || length > AnnouncedMax))
            length = (int)body.size() + (announced & 7);
        if (length <= 0)
            length = 1;
        setenv("CONTENT_LENGTH", std::to_string(length).c_str(), 1);
        unsetenv("QUERY_STRING");
        in = body.empty() ? fopen("/dev/null", "r")
                          : fmemopen((void *)body.data(), body.size(), "r");
        stdin = in;
        // The program can read no more than was announced and no more than arrived. Above
        // FieldListTextMax the text must be refused, and the empty text makes the check below fail
        // if it is parsed.
        text = body.substr(0, (size_t)length < body.size() ? length : body.size());
        if (length > FieldListTextMax)
            text = "";
    }
    // Counted before CgiInit() and again after CgiDone(), so the request's own memory is included.
    int before = LiveBlocks();
    CgiInit();
    const char *query;
    int queryLength;
    int has = CgiGetQuery(&query, &queryLength);
    FieldList *fields;
    ConfigSet *config;
    FieldListCreate(&fields);
    ConfigSetCreate(&config);
    if (has && FieldListParse(fields)) {
        /* A deferred body (over 512 bytes announced) is parsed from what arrived, even nothing. */
        HarnessCheck(!text.empty() || (mode != ModeGet && length > CgiBodyAtOnceMax),
                     "parsed a text that should be refused");
        CheckFields(fields, text);
        RunChecks(fields, config);
    } else if (has) {
        // Too great a length is the only accepted reason for a refusal.
        HarnessCheck(queryLength > FieldListTextMax, "refused a text of %d bytes", queryLength);
    }
    ConfigSetDestroy(&config);
    FieldListDestroy(&fields);
    CgiDone();
    HarnessCheck(LiveBlocks() == before, "tracked memory leak %d -> %d", before, LiveBlocks());
    // Null for a GET, where standard input was left alone.
    if (in) {
        fclose(in);
        stdin = saved;
    }
    return 0;
}
