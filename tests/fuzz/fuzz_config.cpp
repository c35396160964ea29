// fuzz_config - the bytes of a configuration file through ConfigSetLoad() (a
// file in /dev/shm), then every entry read: texts terminated inside their 320
// bytes, bodies inside the set's text, REQUIRED lists ending in ",".
// A second pass drives ConfigReadLine() alone with a fuzzed capacity over a
// line buffer of exactly that size.
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "template.h"

static const int LineCapacityMax = 400;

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
    int before = HarnessLiveBlocks();
    ConfigSet *set;
    ConfigSetCreate(&set);
    ConfigSetLoad(set, path);
    HarnessCheck(set->count >= 1, "%d entries", set->count);
    for (int i = 0; i < set->count; i++)
        CheckEntry(set, i);
    ConfigSetDestroy(&set);
    HarnessCheck(HarnessLiveBlocks() == before, "tracked memory leak %d -> %d", before,
                 HarnessLiveBlocks());
}

static void CheckReadLine(const std::string &text, int capacity) {
    std::vector<char> copy(text.begin(), text.end());
    std::vector<char> line(capacity);

    copy.push_back('\0');
    const char *position = copy.data();
    size_t lines = 0;
    while (ConfigReadLine(&position, line.data(), capacity)) {
        HarnessCheck(memchr(line.data(), 0, capacity) != nullptr, "a line not terminated");
        HarnessCheck(position > copy.data() && position <= copy.data() + text.size(),
                     "the position left the text");
        HarnessCheck(++lines <= text.size(), "no progress");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char path[64];

    HarnessInit();
    if (!path[0]) {
        snprintf(path, sizeof path, "/dev/shm/dovra-fuzz-config-%d.txt", (int)getpid());
        atexit([] { unlink(path); });
    }
    std::string text((const char *)data, size);
    if (HarnessHugeConfigCount(text))
        return 0;
    CheckLoad(text, path);
    if (size > 1)
        CheckReadLine(std::string((const char *)data + 1, size - 1), 1 + data[0] % LineCapacityMax);
    return 0;
}
