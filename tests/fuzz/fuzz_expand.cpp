// fuzz_expand - ExpandMessageText() and ExpandMessageLine() with a fuzzed
// template, fuzzed fields and a fuzzed room, into output buffers of exactly
// that room; the results are compared with the model of oracles.cpp.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fields.h"
#include "expand.h"
#include "harness.h"
#include "oracles.h"
#include "../test-fields.h"

static const int RoomMax = 700;
static const int FieldsMax = 6;
static const size_t NameMax = 100;
static const size_t ValueMax = 400;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    int room = input.ConsumeIntegralInRange<int>(2, RoomMax);
    int count = input.ConsumeIntegralInRange<int>(0, FieldsMax);
    FieldModel model;
    for (int i = 0; i < count; i++) {
        std::string name = UpToNul(input.ConsumeRandomLengthString(NameMax));
        model.push_back({name, UpToNul(input.ConsumeRandomLengthString(ValueMax))});
    }
    std::string text = UpToNul(input.ConsumeRemainingBytesAsString());

    /* A FieldList as FieldListParse() builds it: every name and value in one buffer. */
    TestFields fields(model);
    const FieldList &list = *fields.list();

    std::vector<char> out(room);
    int length = -1;
    ExpandMessageText(&list, text.c_str(), out.data(), room, &length);
    HarnessCheck(length >= 0 && length <= room - 2 && (int)strnlen(out.data(), room) == length,
                 "length %d in a room of %d", length, room);
    std::string expected = ExpandModel(model, text, room);
    HarnessCheck(expected == std::string(out.data(), length), "expanded '%s', the model '%s'",
                 out.data(), expected.c_str());

    ExpandMessageLine(&list, text.c_str(), out.data(), room);
    size_t lineLength = strnlen(out.data(), room);
    HarnessCheck(lineLength < (size_t)room, "the line is not terminated");
    std::string line(out.data(), lineLength);
    HarnessCheck(line == ExpandLineModel(model, text, room), "the line '%s' differs from the model",
                 line.c_str());
    return 0;
}
