// fuzz_headers - the header block of one message whose name, subject and
// Reply-To fields hold fuzzed octets (UTF-8, invalid UTF-8, specials,
// quotes, "=?"), through FROM, TO, SUBJECT and REPLYTO templates of the
// kinds site owners write, with and without CHARSET.
//
// The header block is read back as a mail reader does, by models written
// apart from the program: unfolding, RFC 2047 decoding of encoded words and
// an RFC 5322 parse of the address lists. Every line has its "\r\n", none is
// longer than 78 octets with a charset (998 without), and no CR or LF
// stands alone; the headers are the expected ones in their order; each
// address header names exactly the template's mailboxes, with the
// template's addresses, and each decoded name and the subject come back as
// the octets that were filled in. With a charset every octet is ASCII and
// every encoded word holds whole characters of valid UTF-8 text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "email.h"
#include "fake-net.h"
#include "harness.h"
#include "../test-fields.h"
#include "oracles.h"
#include "config.h"

static const char *const FromTemplates[] = {"&n; <web@example.org>", "\"&n;\" <web@example.org>",
                                            "Web site of &n;<web@example.org>",
                                            "\"Sales, Europe\" <web@example.org>"};
static const char *const ToTemplates[] = {"Sales for &n; <sales@example.org>",
                                          "&n; <a@example.org>, Boss <boss@example.org>",
                                          "\"Sales, &n;\" <s@example.org>,&n; <t@example.org>"};
static const char *const ReplyToTemplates[] = {"&n; <&e;>", "\"&n;\" <&e;>", "&e;", ""};
static const char *const SubjectTemplates[] = {"&s;", "Order from &n;: &s;", ""};
/* Reply-To addresses, and whether each is one bare address. */
static const struct {
    const char *address;
    int single;
} Visitors[] = {{"visitor@example.org", 1}, {"a.b+c@x.org", 1},      {"\"q, b\"@x.org", 1},
                {"not an address", 0},      {"a@x.org, b@y.org", 0}, {"a@x.org>", 0}};

template <typename T, size_t N> static const T &Pick(FuzzedDataProvider &input, T (&list)[N]) {
    return list[input.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

struct Header {
    std::string name;
    std::string value; /* unfolded */
};

static int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/* The header block's lines, each judged, and its fields unfolded. */
static std::vector<Header> ReadHeaders(const std::string &block, int charset) {
    std::vector<Header> headers;
    size_t limit = charset ? 78 : 998;

    for (size_t start = 0; start < block.size();) {
        size_t end = block.find("\r\n", start);
        HarnessCheck(end != std::string::npos, "a header line without its line end");
        std::string line = block.substr(start, end - start);
        HarnessCheck(line.find_first_of("\r\n") == std::string::npos, "a lone CR or LF: '%s'",
                     line.c_str());
        HarnessCheck(line.size() <= limit, "a line of %zu octets: '%s'", line.size(), line.c_str());
        if (charset)
            for (unsigned char c : line)
                HarnessCheck(c < 128, "an octet 0x%02X with a charset: '%s'", c, line.c_str());
        if (!line.empty() && IsBlank(line[0])) {
            HarnessCheck(!headers.empty(), "a folded line first");
            HarnessCheck(line.find_first_not_of(" \t") != std::string::npos, "a blank fold");
            headers.back().value += line;
        } else {
            size_t colon = line.find(": ");
            HarnessCheck(colon != std::string::npos, "a line that is no header: '%s'",
                         line.c_str());
            headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        start = end + 2;
    }
    return headers;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int Base64Value(char c) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t at = digits.find(c);
    return at == std::string::npos ? -1 : (int)at;
}

/* The octets of a Q-encoded word (RFC 2047, section 4.2, as in a phrase). */
static std::string DecodeQ(const std::string &word) {
    std::string octets;
    for (size_t i = 0; i < word.size(); i++) {
        if (word[i] == '_') {
            octets += ' ';
        } else if (word[i] == '=') {
            HarnessCheck(i + 2 < word.size() && HexValue(word[i + 1]) >= 0 &&
                             HexValue(word[i + 2]) >= 0,
                         "a broken =XX in '%s'", word.c_str());
            octets += (char)(HexValue(word[i + 1]) * 16 + HexValue(word[i + 2]));
            i += 2;
        } else {
            HarnessCheck(isalnum((unsigned char)word[i]) || strchr("!*+-/", word[i]),
                         "'%c' in a Q word of a header", word[i]);
            octets += word[i];
        }
    }
    return octets;
}

static std::string DecodeB(const std::string &word) {
    std::string octets;
    HarnessCheck(word.size() % 4 == 0, "base64 of %zu characters", word.size());
    for (size_t i = 0; i < word.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; k++) {
            v[k] = word[i + k] == '=' && k >= 2 ? 0 : Base64Value(word[i + k]);
            HarnessCheck(v[k] >= 0, "broken base64 '%s'", word.c_str());
        }
        octets += (char)((v[0] << 2) | (v[1] >> 4));
        if (word[i + 2] != '=')
            octets += (char)(((v[1] & 15) << 4) | (v[2] >> 2));
        if (word[i + 3] != '=')
            octets += (char)(((v[2] & 3) << 6) | v[3]);
    }
    return octets;
}

/* The encoded word (RFC 2047) at text[*at], if one starts there; *at moves behind it. */
static int DecodeWord(const std::string &text, size_t *at, std::string *octets) {
    static const std::string head = "=?utf-8?";
    if (text.compare(*at, head.size(), head) != 0)
        return 0;
    size_t kind = *at + head.size();
    HarnessCheck(kind + 1 < text.size() && (text[kind] == 'Q' || text[kind] == 'B') &&
                     text[kind + 1] == '?',
                 "a broken encoded word in '%s'", text.c_str());
    size_t end = text.find("?=", kind + 2);
    HarnessCheck(end != std::string::npos, "an open encoded word in '%s'", text.c_str());
    HarnessCheck(end + 2 - *at <= 75, "an encoded word of %zu characters", end + 2 - *at);
    std::string word = text.substr(kind + 2, end - kind - 2);
    *octets = text[kind] == 'Q' ? DecodeQ(word) : DecodeB(word);
    *at = end + 2;
    return 1;
}

/*
 * The text with its encoded words decoded, the blanks between two of them
 * dropped (RFC 2047, section 6.2). When what they carry together is valid
 * UTF-8, each of them must carry whole characters.
 */
static std::string DecodeWords(const std::string &text) {
    std::string out, carried;
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        std::string word;
        if (DecodeWord(text, &at, &word)) {
            words.push_back(word);
            carried += word;
            out += word;
            size_t next = text.find_first_not_of(" \t", at);
            if (next != std::string::npos && text.compare(next, 2, "=?") == 0)
                at = next;
            continue;
        }
        out += text[at++];
    }
    if (ValidUtf8Model(carried))
        for (const std::string &word : words)
            HarnessCheck(ValidUtf8Model(word), "an encoded word that parts a character in '%s'",
                         text.c_str());
    return out;
}

static std::string TrimBlanks(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

typedef std::vector<std::pair<std::string, std::string>> Mailboxes;

/*
 * The mailboxes of an address list (RFC 5322, section 3.4): a display name
 * of atoms, quoted-strings and encoded words before an address in angle
 * brackets, or an address alone, separated by commas. A group, or a
 * bracket, a backslash or an "@" out of place, fails.
 */
static Mailboxes ParseMailboxes(const std::string &value, int charset) {
    Mailboxes mailboxes;
    std::string display, plain;
    size_t mailboxStart = 0;
    auto words = [&]() {
        display += charset ? DecodeWords(plain) : plain;
        plain.clear();
    };
    for (size_t i = 0; i <= value.size(); i++) {
        char c = i < value.size() ? value[i] : ',';
        if (c == '"') {
            words();
            for (i++; i < value.size() && value[i] != '"'; i++) {
                if (value[i] == '\\')
                    i++;
                HarnessCheck(i < value.size(), "an open quoted-string in '%s'", value.c_str());
                display += value[i];
            }
            HarnessCheck(i < value.size(), "an open quoted-string in '%s'", value.c_str());
        } else if (c == '<') {
            HarnessCheck(plain.find('@') == std::string::npos, "an '@' in the name of '%s'",
                         value.c_str());
            words();
            size_t close = value.find('>', i);
            HarnessCheck(close != std::string::npos, "an open '<' in '%s'", value.c_str());
            mailboxes.push_back({TrimBlanks(display), value.substr(i + 1, close - i - 1)});
            display.clear();
            i = close;
            size_t next = value.find_first_not_of(" \t", i + 1);
            HarnessCheck(next == std::string::npos || value[next] == ',', "'%s' after an address",
                         value.c_str() + i + 1);
            mailboxStart = std::string::npos;
        } else if (c == ',') {
            if (mailboxStart != std::string::npos)
                mailboxes.push_back({"", TrimBlanks(value.substr(mailboxStart, i - mailboxStart))});
            display.clear(), plain.clear();
            mailboxStart = i + 1;
        } else {
            HarnessCheck(!strchr(":;>[]()\\", c), "'%c' outside quotes in '%s'", c, value.c_str());
            plain += c;
        }
    }
    return mailboxes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    int charset = input.ConsumeBool();
    const char *from = Pick(input, FromTemplates);
    const char *to = Pick(input, ToTemplates);
    const char *replyTo = Pick(input, ReplyToTemplates);
    const char *subject = Pick(input, SubjectTemplates);
    const auto &visitor = Pick(input, Visitors);
    std::string name = UpToNul(input.ConsumeRandomLengthString(400));
    std::string topic = UpToNul(input.ConsumeRemainingBytesAsString());

    ConfigEntry entry;
    ConfigOptional optional;
    memset(&entry, 0, sizeof entry);
    memset(&optional, 0, sizeof optional);
    strcpy(entry.server, "mail.test");
    strcpy(entry.from, from);
    strcpy(entry.to, to);
    strcpy(entry.subject, subject);
    strcpy(ConfigOptionalRoom(&optional, ConfigReplyTo), replyTo);
    strcpy(ConfigOptionalRoom(&optional, ConfigCharset), charset ? "utf-8" : "");
    entry.optional = &optional;
    std::vector<char> body = {'b', '\0'};
    entry.body = body.data();

    TestFields fields({{"n", name}, {"s", topic}, {"e", visitor.address}}, 1000);
    FieldModel model = FieldModelOf(fields.list());
    AddressesModel toModel = AddressesModelOf(model, to, 1);

    std::string sent = FakeNetAcceptedMail(fields.list(), &entry, (int)toModel.recipients.size());
    size_t dataAt = sent.find("\r\nDATA\r\n");
    HarnessCheck(dataAt != std::string::npos, "no DATA");
    size_t start = dataAt + 8, end = sent.find("\r\n\r\n", start);
    HarnessCheck(end != std::string::npos, "no end of the header block");
    std::vector<Header> headers = ReadHeaders(sent.substr(start, end + 2 - start), charset);

    std::vector<std::string> names = {"From", "To"};
    if (subject[0])
        names.push_back("Subject");
    if (replyTo[0] && visitor.single)
        names.push_back("Reply-To");
    if (charset)
        names.insert(names.end(), {"MIME-Version", "Content-Type", "Content-Transfer-Encoding"});
    names.push_back("X-Mailer");
    HarnessCheck(headers.size() == names.size(), "%zu header fields, not %zu", headers.size(),
                 names.size());
    for (size_t i = 0; i < names.size(); i++)
        HarnessCheck(headers[i].name == names[i], "'%s' where '%s' belongs",
                     headers[i].name.c_str(), names[i].c_str());

    for (const Header &header : headers) {
        AddressesModel expected;
        if (header.name == "Subject") {
            std::string line = ExpandLineModel(model, subject, ConfigTextSize);
            std::string read = charset ? DecodeWords(header.value) : header.value;
            HarnessCheck(read == line, "the subject reads '%s', not '%s'", read.c_str(),
                         line.c_str());
            continue;
        }
        if (header.name == "From")
            expected = AddressesModelOf(model, from, 0);
        else if (header.name == "To")
            expected = toModel;
        else if (header.name == "Reply-To")
            expected = AddressesModelOf(model, replyTo, 0);
        else
            continue;
        Mailboxes mailboxes = ParseMailboxes(header.value, charset);
        HarnessCheck(mailboxes.size() == expected.mailboxes.size(), "%s names %zu mailboxes: '%s'",
                     header.name.c_str(), mailboxes.size(), header.value.c_str());
        for (size_t i = 0; i < mailboxes.size(); i++) {
            HarnessCheck(mailboxes[i].second == expected.mailboxes[i].second,
                         "%s gives the address '%s', not '%s'", header.name.c_str(),
                         mailboxes[i].second.c_str(), expected.mailboxes[i].second.c_str());
            HarnessCheck(mailboxes[i].first == expected.mailboxes[i].first,
                         "%s gives the name '%s', not '%s'", header.name.c_str(),
                         mailboxes[i].first.c_str(), expected.mailboxes[i].first.c_str());
        }
    }
    return 0;
}
