// fuzz_small - the small checks: CgiValidEmail() against the model of its six
// rules; GetCommandArgument() against a model of the command line's quoting;
// ProgramPathToDirectory() against a model of the directory cut. Capacities
// are fuzzed, and each buffer is exactly as large as its capacity.
#include <string>
#include <vector>

#include "cgi.h"
#include "harness.h"
#include "oracles.h"
#include "program-directory.h"

static const int HeaderSize = 3;
static const int ArgumentIndexes = 5;

enum Target { TargetEmail, TargetArgument, TargetDirectory, TargetCount };

/* Argument index of a command line, Windows style; 0 when there is none. */
static int ArgumentModel(const std::string &line, int index, std::string *argument) {
    size_t i = 0;
    int counter = 0, quoted = 0;

    argument->clear();
    while (i < line.size() && (unsigned char)line[i] <= ' ')
        i++;
    for (; i < line.size(); i++) {
        unsigned char c = line[i];
        if (c == '"')
            quoted = !quoted;
        if (quoted || c > ' ') {
            if (counter == index)
                break;
            continue;
        }
        while (i < line.size() && (unsigned char)line[i] <= ' ')
            i++;
        if (i == line.size())
            break;
        counter++;
        i--;
    }
    if (counter != index || i >= line.size())
        return 0;
    quoted = 0;
    for (; i < line.size(); i++) {
        unsigned char c = line[i];
        if (c < ' ')
            break;
        if (c == '"') {
            quoted = !quoted;
            if (!quoted)
                break;
            continue;
        }
        if (!quoted && c == ' ')
            break;
        *argument += (char)c;
    }
    return 1;
}

/* The path up to its last separator, "/" made "\"; a drive colon gets a "\" behind it. */
static std::string DirectoryModel(const std::string &path) {
    std::string directory = path;

    for (char &c : directory)
        if (c == '/')
            c = '\\';
    size_t end = directory.find_last_of("\\:");
    if (end == std::string::npos)
        return "";
    directory.resize(end + 1);
    if (directory.back() == ':')
        directory += '\\';
    return directory;
}

static void CheckCommandArgument(const std::string &text, int index, int capacity) {
    std::vector<char> dest(capacity, 'Z');
    std::string expected;
    int found = ArgumentModel(text, index, &expected);
    int fits = found && expected.size() < (size_t)capacity;

    int result = GetCommandArgument(text.c_str(), index, dest.data(), capacity);
    HarnessCheck(memchr(dest.data(), 0, capacity) != nullptr, "the argument is not terminated");
    HarnessCheck(result == fits, "argument %d of '%s': result %d, the model %d ('%s')", index,
                 text.c_str(), result, fits, expected.c_str());
    HarnessCheck(result ? expected == dest.data() : dest[0] == '\0',
                 "argument %d of '%s' is '%s', the model '%s'", index, text.c_str(), dest.data(),
                 expected.c_str());
}

static void CheckDirectory(std::string path, int capacity) {
    if ((int)path.size() >= capacity)
        path.resize(capacity - 1);
    std::vector<char> buffer(path.begin(), path.end());
    buffer.resize(capacity, '\0');
    std::string expected = DirectoryModel(path);
    int fits = expected.size() < (size_t)capacity;

    int result = ProgramPathToDirectory(buffer.data(), capacity);
    HarnessCheck(memchr(buffer.data(), 0, capacity) != nullptr, "the directory is not terminated");
    HarnessCheck(result == fits && (result ? expected == buffer.data() : buffer[0] == '\0'),
                 "directory of '%s' in %d bytes: %d '%s', the model '%s'", path.c_str(), capacity,
                 result, buffer.data(), expected.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size < (size_t)HeaderSize)
        return 0;
    int target = data[0] % TargetCount;
    int capacity = data[1] % 64 + (data[2] & 1 ? 0 : data[2]);
    if (capacity < 1)
        capacity = 1;
    std::string text((const char *)data + HeaderSize, size - HeaderSize);
    text = text.substr(0, text.find('\0'));
    if (target == TargetEmail) {
        int valid = CgiValidEmail(text.c_str());
        HarnessCheck(valid == EmailModel(text), "CgiValidEmail('%s') = %d", text.c_str(), valid);
    } else if (target == TargetArgument) {
        CheckCommandArgument(text, data[2] % ArgumentIndexes, capacity);
    } else {
        CheckDirectory(text, capacity);
    }
    return 0;
}
