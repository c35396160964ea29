// fuzz_lines - the long-line breaker of the message body: a body text built
// from runs of letters, blanks, tabs, dots, multi-byte characters of every
// length, octets that are no UTF-8 and line ends of every kind, so that the
// limit of 998 octets falls at each of them, sent without CHARSET.
//
// The body as the fake server received it is judged apart from the code:
// every line has at most 998 octets; removing the dot that starts a line and
// each inserted line end and blank gives back the text, its line ends made
// "\r\n", exactly; a line is broken only where it was too long, and in text
// that is UTF-8 never inside a character.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "email.h"
#include "fake-net.h"
#include "harness.h"
#include "../test-fields.h"
#include "oracles.h"
#include "config.h"

static const size_t TextMax = 40000;
static const size_t LineMax = 998;
static const char Inserted[] = "\r\n ";

/* The text made of runs: each pair of input octets is a kind and a count. */
static std::string BodyText(FuzzedDataProvider &input) {
    static const char *const runs[] = {
        "x",    " ",    "\t",   ".",  "\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9D\x84\x9E",
        "\x80", "\xFF", "\r\n", "\n", "\r"};
    const size_t kinds = sizeof runs / sizeof runs[0];
    std::string text;

    while (input.remaining_bytes() > 0 && text.size() < TextMax) {
        unsigned kind = input.ConsumeIntegral<uint8_t>();
        unsigned count = input.ConsumeIntegral<uint8_t>();
        if (kind % (kinds + 1) == kinds) {
            text += (char)(count ? count : 'y'); /* any octet but NUL */
            continue;
        }
        const char *run = runs[kind % (kinds + 1)];
        /* Letters come in long runs, so that lines reach the limit. */
        size_t times = run[0] == 'x' ? count * 8 + 1 : count % 4 + 1;
        for (size_t i = 0; i < times && text.size() < TextMax; i++)
            text += run;
    }
    return text;
}

/* The logical line of text around position at: its length, and whether it begins with a dot. */
static size_t LineLength(const std::string &text, size_t at, int *dotted) {
    size_t start = at == 0 ? 0 : text.rfind("\r\n", at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 2;
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end;
    *dotted = start < text.size() && text[start] == '.';
    return end - start;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    std::string text = BodyText(input);

    ConfigEntry entry;
    memset(&entry, 0, sizeof entry);
    strcpy(entry.server, "mail.test");
    strcpy(entry.from, "web@example.org");
    strcpy(entry.to, "sales@example.org");
    std::vector<char> body = {'&', 'b', ';', '\0'};
    entry.body = body.data();
    TestFields fields({{"b", text}}, (int)TextMax);

    std::string sent = FakeNetAcceptedMail(fields.list(), &entry, 1);
    size_t start = sent.find("\r\n\r\n");
    size_t end = sent.rfind("\r\n.\r\nQUIT\r\n");
    HarnessCheck(start != std::string::npos && end != std::string::npos && end >= start + 4,
                 "no body in what was sent");
    std::string wire = sent.substr(start + 4, end - start - 4);

    /* The lines as sent, each within the limit, and without the dots put before them. */
    std::string unstuffed;
    for (size_t at = 0;;) {
        size_t next = wire.find("\r\n", at);
        std::string line = wire.substr(at, next == std::string::npos ? next : next - at);
        HarnessCheck(line.size() <= LineMax, "a line of %zu octets", line.size());
        HarnessCheck(line.find_first_of("\r\n") == std::string::npos, "a lone CR or LF");
        unstuffed += line[0] == '.' ? line.substr(1) : line;
        if (next == std::string::npos)
            break;
        unstuffed += "\r\n";
        at = next + 2;
    }

    /* The text comes back when each inserted break is taken out again. */
    std::string expected =
        CrLfModel(ExpandModel(FieldModelOf(fields.list()), "&b;", 4 * (int)TextMax));
    int utf8 = ValidUtf8Model(expected);
    size_t i = 0, j = 0;
    while (i < unstuffed.size() || j < expected.size()) {
        if (i < unstuffed.size() && j < expected.size() && unstuffed[i] == expected[j]) {
            i++, j++;
            continue;
        }
        HarnessCheck(unstuffed.compare(i, 3, Inserted) == 0,
                     "the body differs from the text at octet %zu of %zu", j, expected.size());
        int dotted = 0;
        HarnessCheck(LineLength(expected, j, &dotted) + dotted > LineMax,
                     "a break in a line that fits, at octet %zu", j);
        HarnessCheck(!utf8 || j >= expected.size() || ((unsigned char)expected[j] >> 6) != 2,
                     "a break inside a character, at octet %zu", j);
        i += 3;
    }
    return 0;
}
