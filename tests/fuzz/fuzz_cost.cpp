// fuzz_cost - the cost of the largest inputs the program takes: a
// configuration file of a fuzzed head and a fuzzed unit repeated up to
// 1,024,000 bytes, loaded with ConfigSetLoad() (a file in the working
// directory), and a POST body of a fuzzed unit repeated up to 51,200 bytes with a fuzzed tail,
// decoded and checked against the entry that it selects, as a request is.
//
// Any such file must load, and any such request be checked, in well under a
// second here: the program's own bounds are 50 ms and 100 ms, and the
// sanitizers and the coverage make this build several times slower.
#include <fuzzer/FuzzedDataProvider.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "cgi.h"
#include "fields.h"
#include "submission-checks.h"
#include "harness.h"
#include "config.h"

static const size_t ConfigFileMax = 1024000;
static const size_t PartMax = 300;
static const double LoadSecondsMax = 1.0;
static const double CheckSecondsMax = 1.0;

static double Seconds(void) {
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

static std::string Repeated(const std::string &head, const std::string &unit,
                            const std::string &tail, size_t limit) {
    std::string text = head;

    while (!unit.empty() && text.size() + unit.size() + tail.size() <= limit)
        text += unit;
    return (text + tail).substr(0, limit);
}

static ConfigSet *LoadConfig(const std::string &text) {
    static char path[64];

    if (!path[0]) {
        snprintf(path, sizeof path, "fuzz_cost-%d.txt", (int)getpid());
        atexit([] { unlink(path); });
    }
    FILE *file = fopen(path, "wb");
    HarnessCheck(file && fwrite(text.data(), 1, text.size(), file) == text.size() && !fclose(file),
                 "cannot write %s", path);
    ConfigSet *config;
    ConfigSetCreate(&config);
    double start = Seconds();
    ConfigSetLoad(config, path);
    double seconds = Seconds() - start;
    HarnessCheck(seconds < LoadSecondsMax, "a file of %zu bytes took %.3f s to load", text.size(),
                 seconds);
    return config;
}

static void CheckRequest(const std::string &body, const ConfigSet *config) {
    FILE *saved = stdin;

    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    unsetenv("QUERY_STRING");
    stdin = fmemopen((void *)body.data(), body.size(), "r");
    CgiInit();
    FieldList *fields;
    FieldListCreate(&fields);
    double start = Seconds();
    if (FieldListParse(fields))
        CheckSubmission(fields, &config->entries[SelectConfigEntry(fields, config)]);
    double seconds = Seconds() - start;
    HarnessCheck(seconds < CheckSecondsMax, "a request of %zu bytes took %.3f s to check",
                 body.size(), seconds);
    FieldListDestroy(&fields);
    CgiDone();
    fclose(stdin);
    stdin = saved;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    std::string head = input.ConsumeRandomLengthString(PartMax);
    std::string unit = input.ConsumeRandomLengthString(PartMax);
    std::string requestUnit = input.ConsumeRandomLengthString(PartMax);
    std::string tail = input.ConsumeRemainingBytesAsString().substr(0, PartMax);
    std::string config = Repeated(head, unit, "", ConfigFileMax);
    if (HarnessHugeConfigCount(config))
        return 0;
    std::string request = Repeated("", requestUnit, tail, FieldListTextMax);
    if (request.empty())
        request = "x";

    int before = LiveBlocks();
    ConfigSet *set = LoadConfig(config);
    CheckRequest(request, set);
    ConfigSetDestroy(&set);
    HarnessCheck(LiveBlocks() == before, "tracked memory leak %d -> %d", before, LiveBlocks());
    return 0;
}
