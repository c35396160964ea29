// fuzz_small - the small checks: CgiValidEmail() against the model of its six
// rules; GetCommandArgument() against a model of the command line's quoting;
// ProgramPathToDirectory() against a model of the directory cut;
// PlatformTlsNameMatches() against a model of the names a certificate's
// subjectAltName entry can carry, label by label. Capacities are fuzzed, and
// each buffer is exactly as large as its capacity.
#include <algorithm>
#include <string>
#include <vector>

#include "cgi.h"
#include "harness.h"
#include "oracles.h"
#include "platform-tls-name.h"
#include "program-directory.h"

// The three leading bytes choose the target, the capacity and, through the third, the argument
// index or the kind of TLS name; the rest is the text under test.
static const int HeaderSize = 3;
static const int ArgumentIndexes = 5;

enum Target { TargetEmail, TargetArgument, TargetDirectory, TargetTlsName, TargetCount };

/* Argument index of a command line, Windows style; 0 when there is none. */
static int ArgumentModel(const std::string &line, int index, std::string *argument) {
    size_t i = 0;
    int counter = 0, quoted = 0;

    argument->clear();
    while (i < line.size() && (unsigned char)line[i] <= ' ')
        i++;
    // Finds where argument number index starts. Blanks inside quotes don't separate, so in `a "b
    // c" d` argument 1 starts at the quote, and i stops on that quote, not behind it.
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
        // Trailing blanks start no further argument: "a " has an argument 0 but no argument 1.
        if (i == line.size())
            break;
        counter++;
        // The loop's own i++ would otherwise skip the first character of the next argument.
        i--;
    }
    if (counter != index || i >= line.size())
        return 0;
    // The search has already toggled this for an opening quote at i; the copy reads that quote
    // again, so it has to start unquoted.
    quoted = 0;
    for (; i < line.size(); i++) {
        unsigned char c = line[i];
        // A control character ends the argument even inside quotes, where a space is kept.
        if (c < ' ')
            break;
        // Quotes are never copied, and a closing one ends the argument: `a"b c"d` gives `ab c`,
        // and `""` gives an empty argument that still counts as found.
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
    // "C:prog.exe" is cut to "C:" and then becomes "C:\", while a bare "prog.exe" has no directory
    // and gives "".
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
    // Strictly less, as the NUL needs a place too: "abc" fits from capacity 4 on. An argument that
    // is absent and one that is too long both expect 0.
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
    // The path is passed in the buffer that receives the result, so it must leave room for its
    // NUL; the resize below then pads with at least one.
    if ((int)path.size() >= capacity)
        path.resize(capacity - 1);
    std::vector<char> buffer(path.begin(), path.end());
    buffer.resize(capacity, '\0');
    std::string expected = DirectoryModel(path);
    // Only the "\" added behind a drive colon can make the result longer than the path: "C:" fits
    // in 3 bytes, but "C:\" needs 4.
    int fits = expected.size() < (size_t)capacity;

    int result = ProgramPathToDirectory(buffer.data(), capacity);
    HarnessCheck(memchr(buffer.data(), 0, capacity) != nullptr, "the directory is not terminated");
    HarnessCheck(result == fits && (result ? expected == buffer.data() : buffer[0] == '\0'),
                 "directory of '%s' in %d bytes: %d '%s', the model '%s'", path.c_str(), capacity,
                 result, buffer.data(), expected.c_str());
}

static std::vector<std::string> Labels(const std::string &name) {
    // Starting with one empty label keeps back() valid and makes empty labels visible: "" gives
    // one, and "a." gives "a" and "".
    std::vector<std::string> labels(1);

    for (char c : name)
        if (c == '.')
            labels.emplace_back();
        else
            labels.back() += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return labels;
}

/* The four bytes of four labels of one to three digits, none with a leading zero, each <= 255. */
static int AddressModel(const std::string &host, std::string *bytes) {
    std::vector<std::string> labels = Labels(host);

    bytes->clear();
    if (labels.size() != 4)
        return 0;
    for (const std::string &label : labels) {
        // The order matters: std::stoi() throws on text without digits, so it runs only after the
        // length and digit tests have passed.
        if (label.empty() || label.size() > 3 || (label.size() > 1 && label[0] == '0') ||
            label.find_first_not_of("0123456789") != std::string::npos || std::stoi(label) > 255)
            return 0;
        *bytes += (char)std::stoi(label);
    }
    return 1;
}

static int NameModel(const std::string &host, PlatformTlsNameKind kind, const std::string &entry) {
    std::string address;
    std::vector<std::string> hostLabels = Labels(host);
    std::vector<std::string> entryLabels = Labels(entry);
    const std::string &last = hostLabels.back();

    if (host.empty() || entry.empty() || host.find('*') != std::string::npos)
        return 0;
    if (AddressModel(host, &address))
        return kind == PlatformTlsNameAddress && entry == address;
    if (kind != PlatformTlsNameDns || host.find(':') != std::string::npos ||
        (!last.empty() && last[0] >= '0' && last[0] <= '9'))
        return 0;
    // Without a leading "*" label, a star anywhere in the entry rules out a match, and the labels
    // must be equal, ignoring ASCII case.
    if (entryLabels[0] != "*")
        return entry.find('*') == std::string::npos && hostLabels == entryLabels;
    std::vector<std::string> rest(entryLabels.begin() + 1, entryLabels.end());
    for (const std::string &label : rest)
        if (label.empty() || label.find('*') != std::string::npos)
            return 0;
    return rest.size() >= 2 && hostLabels.size() == rest.size() + 1 && !hostLabels[0].empty() &&
           std::equal(rest.begin(), rest.end(), hostLabels.begin() + 1);
}

/* The host up to the first line feed (a C text: up to a NUL), the entry's bytes after it. */
static void CheckTlsName(const std::string &input, PlatformTlsNameKind kind) {
    size_t cut = input.find('\n');
    std::string host = input.substr(0, cut);
    std::string entry = cut == std::string::npos ? "" : input.substr(cut + 1);
    std::vector<unsigned char> bytes(entry.begin(), entry.end());

    // The model must see the same host as the callee, which gets a C string. The entry is passed
    // with its length and keeps its NULs.
    host = host.substr(0, host.find('\0'));
    int matches = PlatformTlsNameMatches(host.c_str(), kind, bytes.data(), (int)bytes.size());
    HarnessCheck(matches == NameModel(host, kind, entry), "host '%s', entry '%s' of kind %d: %d",
                 host.c_str(), entry.c_str(), (int)kind, matches);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size < (size_t)HeaderSize)
        return 0;
    int target = data[0] % TargetCount;
    // An odd third byte leaves a small capacity of 0 to 63; an even one is added, giving up to 63
    // + 254 = 317.
    int capacity = data[1] % 64 + (data[2] & 1 ? 0 : data[2]);
    // The checks rely on at least one byte: they read the first one and cut the path to capacity -
    // 1.
    if (capacity < 1)
        capacity = 1;
    std::string text((const char *)data + HeaderSize, size - HeaderSize);
    // Handled before the cut at the first NUL below, because a certificate entry may contain NUL
    // bytes.
    if (target == TargetTlsName) {
        CheckTlsName(text, (PlatformTlsNameKind)(data[2] % (PlatformTlsNameOther + 1)));
        return 0;
    }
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
