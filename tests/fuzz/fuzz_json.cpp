// fuzz_json - the JSON reader (json-read.h) and the reading of a SASL error
// challenge (sasl-oauth.h) against models of their own.
//
// The first byte chooses the case:
//  - 0: the rest is a document. The model below (a tree built by a
//    recursive reader that decodes UTF-8 to code points) must agree on
//    whether it is valid; for a valid object every member that the model
//    finds once must be found with the same value (strings decoded, whole
//    numbers, booleans), and every member named twice must not be found;
//    an array's elements must come in the model's order.
//  - 1: the rest makes an object of names and string values, written with
//    escapes chosen by the input; the reader must give back each value.
//  - 2: the rest is a 334 challenge; SaslErrorStatus() must find the
//    status exactly when the model decodes the base64 to an object whose
//    "status" is a string of printable ASCII.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "json-read.h"
#include "sasl-oauth.h"

namespace {

const size_t DocumentMax = 4096;
const int MembersMax = 8;
const size_t TextMax = 64;

// ---- The model: a tree of the document --------------------------------------

struct Node {
    // The type stays JsonNone when the text ends before a value starts. Members are kept as a list
    // in document order, repeats included, because CheckMembers() must count how often a name
    // occurs.
    JsonType type = JsonNone;
    std::string text; // a string's code points as UTF-8, a number's digits
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> members;
    std::vector<std::unique_ptr<Node>> elements;
};

// A recursive reader over one text, held by reference, so the text must outlive it. at is the next
// octet to read. ok only ever goes from true to false; after a failure the position and the nodes
// built so far mean nothing.
struct Model {
    const std::string &s;
    size_t at = 0;
    bool ok = true;

    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            at++;
    }
    bool Eat(char c) {
        if (at < s.size() && s[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    void Fail() {
        ok = false;
    }
    static void PutUtf8(std::string &out, long point) {
        if (point < 0x80) {
            out += (char)point;
        } else if (point < 0x800) {
            out += (char)(0xC0 | (point >> 6));
            out += (char)(0x80 | (point & 63));
        } else if (point < 0x10000) {
            out += (char)(0xE0 | (point >> 12));
            out += (char)(0x80 | ((point >> 6) & 63));
            out += (char)(0x80 | (point & 63));
        } else {
            out += (char)(0xF0 | (point >> 18));
            out += (char)(0x80 | ((point >> 12) & 63));
            out += (char)(0x80 | ((point >> 6) & 63));
            out += (char)(0x80 | (point & 63));
        }
    }
    // One UTF-8 sequence to its code point, or -1; the shortest form only.
    long Utf8Point() {
        // The caller makes sure that at lies within the text. at moves only on success.
        unsigned char lead = (unsigned char)s[at];
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0x80 && lead < 0xC0)
            return -1;
        if (lead >= 0xF8)
            return -1;
        // The mask drops the length marks of the lead octet: 0x1F, 0x0F or 0x07 for one, two or
        // three octets to follow. E2 82 AC gives 2, then 130, then 0x20AC.
        long point = more == 0 ? lead : lead & (0x3F >> more);
        if (at + more >= s.size())
            return -1;
        for (int i = 1; i <= more; i++) {
            unsigned char c = (unsigned char)s[at + i];
            if ((c & 0xC0) != 0x80)
                return -1;
            point = point << 6 | (c & 0x3F);
        }
        // The least code point for each length, which catches overlong forms: C0 80 decodes to 0,
        // below 0x80, and is refused. Surrogates and points above 0x10FFFF are refused as well.
        static const long least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return -1;
        at += more + 1;
        return point;
    }
    long Hex4() {
        if (at + 4 > s.size())
            return -1;
        long value = 0;
        for (int i = 0; i < 4; i++) {
            char c = s[at + i];
            int digit = isdigit((unsigned char)c) ? c - '0'
                        : (c >= 'a' && c <= 'f')  ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')  ? c - 'A' + 10
                                                  : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        at += 4;
        return value;
    }
    // Must be called with at on the opening quote. A failure returns what was decoded so far, and
    // the caller has to look at ok before using it.
    std::string String() {
        std::string out;
        at++; // the quote
        for (;;) {
            if (at >= s.size())
                return Fail(), out;
            unsigned char c = (unsigned char)s[at];
            if (c == '"') {
                at++;
                return out;
            }
            // Control characters must be escaped in a JSON string; a raw line feed or tab makes
            // the document invalid.
            if (c < 0x20)
                return Fail(), out;
            if (c != '\\') {
                long point = Utf8Point();
                if (point < 0)
                    return Fail(), out;
                PutUtf8(out, point);
                continue;
            }
            if (++at >= s.size())
                return Fail(), out;
            char e = s[at++];
            // The two strings run in parallel: the character at a place in shorts stands for the
            // one at the same place in meant.
            const std::string shorts = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            size_t found = shorts.find(e);
            if (e != 'u' && found != std::string::npos) {
                out += meant[found];
                continue;
            }
            if (e != 'u')
                return Fail(), out;
            long unit = Hex4();
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return Fail(), out;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (!Eat('\\') || !Eat('u'))
                    return Fail(), out;
                long low = Hex4();
                // This also catches the -1 of a failed Hex4(). The pair D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                if (low < 0xDC00 || low > 0xDFFF)
                    return Fail(), out;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            PutUtf8(out, unit);
        }
    }
    // Returns the number as it is spelt, without working out its value. CheckValue() needs the
    // spelling to tell "100" from "1e2".
    std::string Number() {
        size_t start = at;
        Eat('-');
        // Nothing more is read after a leading zero. In "01" the 1 stays behind, and the caller
        // refuses it because neither a comma, a closing bracket nor the end follows.
        if (Eat('0')) {
        } else if (at < s.size() && s[at] >= '1' && s[at] <= '9') {
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
        } else {
            Fail();
        }
        if (Eat('.')) {
            size_t digits = at;
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
            if (at == digits)
                Fail();
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            at++;
            if (!Eat('+'))
                Eat('-');
            size_t digits = at;
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
            if (at == digits)
                Fail();
        }
        return s.substr(start, at - start);
    }
    // Marks the document as invalid and hands the unfinished node back, so that Value() can fail
    // in a single return.
    std::unique_ptr<Node> Failed(std::unique_ptr<Node> node) {
        ok = false;
        return node;
    }
    std::unique_ptr<Node> Value(int depth) {
        auto node = std::make_unique<Node>();
        Blanks();
        if (at >= s.size())
            return Failed(std::move(node));
        char c = s[at];
        if (c == '{' || c == '[') {
            node->type = c == '{' ? JsonObject : JsonArray;
            // The root has depth 0, so JsonDepthMax containers may be nested, and one more fails.
            // Plain values are still allowed inside the innermost. The limit also bounds the
            // recursion of this model.
            if (depth >= JsonDepthMax)
                return Failed(std::move(node));
            at++;
            Blanks();
            // An empty container can end only here. After a comma a further entry is required, so
            // "[1,]" fails: the "]" is taken for the start of a value and is no number.
            if (Eat(c == '{' ? '}' : ']'))
                return node;
            for (;;) {
                std::string name;
                if (c == '{') {
                    Blanks();
                    if (at >= s.size() || s[at] != '"')
                        return Failed(std::move(node));
                    name = String();
                    Blanks();
                    if (!ok || !Eat(':'))
                        return Failed(std::move(node));
                }
                // ok must be looked at before the child is stored, since a failed child ends every
                // level above it too.
                auto child = Value(depth + 1);
                if (!ok)
                    return node;
                if (c == '{')
                    node->members.emplace_back(name, std::move(child));
                else
                    node->elements.push_back(std::move(child));
                Blanks();
                if (Eat(c == '{' ? '}' : ']'))
                    return node;
                if (!Eat(','))
                    return Failed(std::move(node));
            }
        }
        if (c == '"') {
            node->type = JsonString;
            node->text = String();
            return node;
        }
        for (auto word : {std::make_pair("true", JsonTrue), std::make_pair("false", JsonFalse),
                          std::make_pair("null", JsonNull)}) {
            // compare() clips at the end of the text, so a cut-off "tru" does not match. In
            // "trueish" the word matches, and the "ish" left over is refused by the caller.
            if (s.compare(at, strlen(word.first), word.first) == 0) {
                at += strlen(word.first);
                node->type = word.second;
                return node;
            }
        }
        // Whatever starts none of the other kinds is tried as a number, and Number() fails for
        // stray characters.
        node->type = JsonNumber;
        node->text = Number();
        return node;
    }
};

// Valid means that one value was read and that only blanks follow it, so "1 2" is refused. The
// tree holds copies and does not depend on the text.
std::unique_ptr<Node> ModelParse(const std::string &text, bool *valid) {
    Model model{text};
    auto root = model.Value(0);
    model.Blanks();
    *valid = model.ok && model.at == text.size();
    return root;
}

// ---- Case 0: any document ----------------------------------------------------

void CheckValue(const JsonValue &value, const Node &node);

void CheckMembers(const JsonValue &object, const Node &node) {
    std::map<std::string, int> counts;
    for (const auto &member : node.members)
        counts[member.first]++;
    for (const auto &member : node.members) {
        const std::string &name = member.first;
        // JsonMember() takes the name as a C string, which would end at the NUL and ask for
        // another name.
        if (name.find('\0') != std::string::npos)
            continue;
        JsonValue found;
        int got = JsonMember(&object, name.c_str(), &found);
        HarnessCheck(got == (counts[name] == 1), "member '%s' found %d, named %d times",
                     name.c_str(), got, counts[name]);
        // A member found was named exactly once, so this entry of the list is the one to compare
        // with.
        if (got)
            CheckValue(found, *member.second);
    }
}

void CheckElements(const JsonValue &array, const Node &node) {
    JsonCursor cursor = {nullptr};
    JsonValue element;
    size_t index = 0;
    while (JsonArrayNext(&array, &cursor, &element)) {
        // Checked before the model's element is used, so a reader that returns too many elements
        // fails here and does not run past the vector. The check after the loop catches too few.
        HarnessCheck(index < node.elements.size(), "more elements than %zu", node.elements.size());
        CheckValue(element, *node.elements[index++]);
    }
    HarnessCheck(index == node.elements.size(), "%zu elements of %zu", index, node.elements.size());
}

// Compares the type first, then reads the value by the function for that type, and goes down
// through members and elements. For null there is nothing beyond the type.
void CheckValue(const JsonValue &value, const Node &node) {
    HarnessCheck(value.type == node.type, "type %d, the model's %d", value.type, node.type);
    if (node.type == JsonString) {
        // Exactly enough for the text and its terminator. For "abc" a room of 4 must do, and the
        // room of 3 tried below must be refused.
        std::vector<char> room(node.text.size() + 1);
        int length = -1;
        int got = JsonStringValue(&value, room.data(), (int)room.size(), &length);
        // A string with a NUL inside must be refused, because a C string could not show where it
        // ends.
        bool nul = node.text.find('\0') != std::string::npos;
        HarnessCheck(got == !nul, "a string read %d, holding a NUL %d", got, nul);
        if (got)
            HarnessCheck(std::string(room.data(), length) == node.text, "string differs");
        if (!nul && !node.text.empty())
            HarnessCheck(!JsonStringValue(&value, room.data(), (int)node.text.size(), &length),
                         "a string read into a room one byte short");
        if (!nul)
            HarnessCheck(JsonStringIs(&value, node.text.c_str()), "the string is not itself");
    } else if (node.type == JsonNumber) {
        int number = 0;
        bool whole = node.text.find_first_of(".eE") == std::string::npos;
        // Below 15 characters atoll() cannot overflow. Longer numbers get 2^40, which stands for
        // "does not fit", and their result is not judged.
        long long expected = whole && node.text.size() < 15 ? atoll(node.text.c_str()) : 1LL << 40;
        bool fits = expected >= -2147483648LL && expected <= 2147483647LL;
        int got = JsonIntegerValue(&value, &number);
        // Only the spelling without fraction and exponent counts as whole, so "1.0" and "1e2" must
        // be refused. 2147483647 must be read, and 2147483648 must not.
        if (node.text.size() < 15)
            HarnessCheck(got == (whole && fits), "integer read %d of '%s'", got, node.text.c_str());
        if (got && node.text.size() < 15)
            HarnessCheck(number == expected, "integer %d of '%s'", number, node.text.c_str());
    } else if (node.type == JsonTrue || node.type == JsonFalse) {
        int truth = -1;
        HarnessCheck(JsonBooleanValue(&value, &truth) && truth == (node.type == JsonTrue),
                     "boolean");
    } else if (node.type == JsonObject) {
        CheckMembers(value, node);
    } else if (node.type == JsonArray) {
        CheckElements(value, node);
    }
}

void CheckDocument(const std::string &text) {
    bool valid = false;
    auto root = ModelParse(text, &valid);
    JsonValue value;
    int got = JsonParse(text.data(), (int)text.size(), &value);
    // Both ways of disagreeing fail: a valid document refused and an invalid one accepted. The
    // values are compared only when both accept it.
    HarnessCheck(got == valid, "parse %d, the model %d", got, valid);
    if (got)
        CheckValue(value, *root);
}

// ---- Case 1: values written with chosen escapes ------------------------------

std::string Escaped(FuzzedDataProvider &input, const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        // The input is asked only where escaping is a matter of choice; control characters, quotes
        // and backslashes are always escaped.
        bool escape = c < 0x20 || c == '"' || c == '\\' || input.ConsumeBool();
        if (!escape || c >= 0x80) {
            out += (char)c; // bytes above 127 stay raw: the text is made of valid UTF-8
            continue;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\u%04x", c);
        out += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : hex;
    }
    return out + "\"";
}

// Letters and digits, and bytes below 128: text whose raw bytes are always valid UTF-8.
std::string AsciiText(FuzzedDataProvider &input) {
    std::string text = input.ConsumeRandomLengthString(TextMax);
    // Clearing the top bit turns 0x80 into a NUL, so the text may hold NULs; CheckWritten() allows
    // for them in names and in values.
    for (char &c : text)
        c = (char)((unsigned char)c & 0x7F);
    return text;
}

void CheckWritten(FuzzedDataProvider &input) {
    std::map<std::string, std::string> values;
    std::string document = "{";
    int count = input.ConsumeIntegralInRange<int>(0, MembersMax);
    for (int i = 0; i < count; i++) {
        std::string name = AsciiText(input), value = AsciiText(input);
        // A repeated name would make JsonMember() find nothing, and a name with a NUL cannot be
        // asked for, so both are left out of the document.
        if (name.find('\0') != std::string::npos || values.count(name))
            continue;
        // Stored before the text is added, so a size of 1 means the first member, which gets no
        // comma before it.
        values[name] = value;
        document +=
            (values.size() > 1 ? ", " : "") + Escaped(input, name) + ":" + Escaped(input, value);
    }
    document += "}";
    JsonValue object, member;
    HarnessCheck(JsonParse(document.data(), (int)document.size(), &object), "own document '%s'",
                 document.c_str());
    for (const auto &pair : values) {
        HarnessCheck(JsonMember(&object, pair.first.c_str(), &member), "member '%s'",
                     pair.first.c_str());
        std::vector<char> room(pair.second.size() + 1);
        int length = 0;
        int got = JsonStringValue(&member, room.data(), (int)room.size(), &length);
        bool nul = pair.second.find('\0') != std::string::npos;
        // A value with a NUL must be refused, and its text is then not compared; each other value
        // must come back unchanged.
        HarnessCheck(got == !nul && (nul || std::string(room.data(), length) == pair.second),
                     "value of '%s'", pair.first.c_str());
    }
}

// ---- Case 2: a SASL error challenge ------------------------------------------

std::string ModelBase64(const std::string &text, bool *ok) {
    // Decodes groups of four digits into three octets each. *ok turns false for a length that is
    // no multiple of four or for a character that is no digit, and the output must then be
    // ignored.
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    *ok = text.size() % 4 == 0;
    for (size_t at = 0; *ok && at < text.size(); at += 4) {
        std::string group = text.substr(at, 4);
        bool last = at + 4 == text.size();
        // Padding counts only at the end of the last group. Elsewhere, as in "TW=E", the "=" is
        // looked up as a digit, is not found and makes the text invalid.
        size_t fill = last && group[3] == '=' ? (group[2] == '=' ? 2 : 1) : 0;
        unsigned bits = 0;
        for (size_t i = 0; i < 4; i++) {
            size_t value = i < 4 - fill ? digits.find(group[i]) : 0;
            if (value == std::string::npos || (i < 4 - fill && group[i] == '\0'))
                *ok = false;
            bits = bits << 6 | (unsigned)(value == std::string::npos ? 0 : value);
        }
        // Each "=" takes one octet away: "TWE=" gives the two octets of "Ma". Bits left over below
        // them are ignored, so "TWF=" decodes to the same.
        for (size_t i = 0; i < 3 - fill; i++)
            out += (char)(bits >> (16 - 8 * i) & 0xFF);
    }
    return out;
}

void CheckChallenge(const std::string &challenge) {
    // Only the first line counts. The length 3 is needed so that the NUL belongs to the set of
    // characters that end it.
    std::string line = challenge.substr(0, challenge.find_first_of(std::string("\r\n\0", 3)));
    bool decoded = false, valid = false;
    std::string json = ModelBase64(line, &decoded);
    std::string expected;
    // A longer text counts as holding no status, as does one that is not base64. expected stays
    // empty in each of these cases.
    if (decoded && json.size() <= 1024) {
        auto root = ModelParse(json, &valid);
        if (valid && root->type == JsonObject) {
            // A "status" named more than once is ambiguous, so it counts as missing even when one
            // of the two is a good string.
            int named = 0;
            for (const auto &member : root->members)
                if (member.first == "status") {
                    named++;
                    if (member.second->type == JsonString)
                        expected = member.second->text;
                }
            if (named != 1)
                expected.clear();
        }
    }
    bool printable = true;
    for (unsigned char c : expected)
        printable = printable && c >= 0x20 && c != 0x7F;
    // An empty status counts as none. 63 characters are the most that fit in the buffer below with
    // a terminator; a longer status must be refused and not cut.
    bool wanted = !expected.empty() && printable && expected.size() < 64;
    char status[64];
    std::string terminated = UpToNul(challenge);
    int got = SaslErrorStatus(terminated.c_str(), status, sizeof status);
    HarnessCheck(got == wanted, "status found %d, the model '%s'", got, expected.c_str());
    if (got)
        HarnessCheck(expected == status, "status '%s', the model's '%s'", status, expected.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size == 0 || size > DocumentMax)
        return 0;
    // The first byte only chooses the case. The provider serves the written objects; the other two
    // cases take the remaining bytes as they are.
    FuzzedDataProvider input(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        CheckDocument(std::string((const char *)data + 1, size - 1));
        break;
    case 1:
        CheckWritten(input);
        break;
    default:
        CheckChallenge(std::string((const char *)data + 1, size - 1));
        break;
    }
    // Checked after every case, so memory that the readers leave behind is noticed even when their
    // results were right.
    HarnessCheck(LiveBlocks() == 0, "tracked memory left");
    return 0;
}
