// fuzz_archive - the archive's one reader, ArchiveLineRead(), on any line,
// and its writer on records of any bytes.
//
// The first byte chooses. Even: the rest is a line. A model JSON parser of
// this harness's own (RFC 8259, strings of UTF-8, base64 decoded by its own
// rule) must take every line that the reader takes, and agree with it on
// the id, the time, the numbers, every field's name and value and the
// outcome; a line that the model refuses the reader must refuse. A line the
// reader takes is then written again: the writing is one line of UTF-8 with
// no control byte, it reads back equal, and it writes again to the same
// bytes. Odd: the rest is cut at 0xFF bytes into names and values of a
// record, which is written, read back and compared byte for byte.
#include <string>
#include <utility>
#include <vector>

#include "archive-format.h"
#include "harness.h"

namespace {

// ---- The model: a JSON value ------------------------------------------------

struct Json {
    // Null and Bool keep the word itself in text. The members stay in the order of the line, and a
    // repeated key is kept as a second member.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text; // a string's bytes, or a number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
};

// A recursive-descent parser: the methods share the position at, which moves forward only. After a
// false, both the position and the output may be left halfway, so the whole parse has to be given
// up, as the callers here do.
struct Model {
    // A reference, not a copy: the line has to outlive the model.
    const std::string &in;
    size_t at = 0;

    void space() {
        // strchr() also finds the NUL that ends its string, so without the last test a NUL byte in
        // the line would pass for a blank.
        while (at < in.size() && strchr(" \t\r\n", in[at]) && in[at])
            at++;
    }
    // The blanks before c are skipped even when c is not there; the position then rests on the
    // next octet that is no blank, or at the end.
    bool take(char c) {
        space();
        if (at < in.size() && in[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    // Expects a code point up to 0x10FFFF that is no surrogate; string() sees to that before it
    // calls. For example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    static void utf8(std::string &out, unsigned long code) {
        if (code < 0x80) {
            out += (char)code;
        } else if (code < 0x800) {
            out += (char)(0xC0 | code >> 6);
            out += (char)(0x80 | (code & 63));
        } else if (code < 0x10000) {
            out += (char)(0xE0 | code >> 12);
            out += (char)(0x80 | (code >> 6 & 63));
            out += (char)(0x80 | (code & 63));
        } else {
            out += (char)(0xF0 | code >> 18);
            out += (char)(0x80 | (code >> 12 & 63));
            out += (char)(0x80 | (code >> 6 & 63));
            out += (char)(0x80 | (code & 63));
        }
    }
    // One character of raw UTF-8 by its code point's ranges; false for bytes that are none.
    bool raw(std::string &out) {
        unsigned char lead = in[at];
        // The count of continuation bytes that the lead byte announces. 0x80 to 0xBF cannot lead,
        // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass 0x10FFFF.
        int more = lead < 0x80                   ? 0
                   : lead >= 0xC2 && lead < 0xE0 ? 1
                   : lead >= 0xE0 && lead < 0xF0 ? 2
                   : lead >= 0xF0 && lead < 0xF5 ? 3
                                                 : -1;
        // at + more is the index of the character's last byte, so a character cut off by the end
        // of the line is refused before anything past it is read.
        if (more < 0 || at + more >= in.size())
            return false;
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three more
        // bytes.
        unsigned long code = more == 0 ? lead : lead & (0x3F >> more);
        for (int i = 1; i <= more; i++) {
            unsigned char next = in[at + i];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 63);
        }
        // The smallest code point that needs each length. E0 80 80 decodes to 0, below 0x800, and
        // is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        out.append(in, at, more + 1);
        at += more + 1;
        return true;
    }
    // Four hex digits as a value from 0 to 0xFFFF, or -1 when the line ends too soon or a
    // character is no digit. It never moves the position past the end of the line, which the
    // compare() in string() relies on.
    long hex4() {
        if (at + 4 > in.size())
            return -1;
        long value = 0;
        for (int i = 0; i < 4; i++) {
            char c = in[at++];
            int digit = isdigit((unsigned char)c) ? c - '0'
                        : c >= 'a' && c <= 'f'    ? c - 'a' + 10
                        : c >= 'A' && c <= 'F'    ? c - 'A' + 10
                                                  : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }
    // Appends the decoded bytes to out without clearing it, so callers pass an empty string.
    // Blanks before the opening quote are skipped by take(), which is what lets a key follow "{"
    // or a comma with blanks between.
    bool string(std::string &out) {
        if (!take('"'))
            return false;
        while (at < in.size()) {
            unsigned char c = in[at];
            if (c == '"') {
                at++;
                return true;
            }
            // Control bytes below 0x20 must be escaped in JSON; 0x7F may stand raw.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                if (!raw(out))
                    return false;
                continue;
            }
            if (++at >= in.size())
                return false;
            char e = in[at++];
            // The place of the letter in this list is its place in the list of results below: "n"
            // is at 5, and so is the line feed. The test of e keeps a NUL from matching the end of
            // the list.
            const char *simple = strchr("\"\\/bfnrt", e);
            if (e && simple) {
                out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
                continue;
            }
            if (e != 'u')
                return false;
            long code = hex4();
            // Refuses bad digits, and a low surrogate that no high one came before.
            if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
                return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                // At the very end of the line compare() sees an empty piece and reports a
                // difference, so a lone high surrogate is refused there as well.
                if (in.compare(at, 2, "\\u") != 0)
                    return false;
                at += 2;
                long low = hex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                // The pair carries 20 bits above 0x10000. D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8(out, (unsigned long)code);
        }
        return false;
    }
    // Checks the grammar only and keeps the number as written, with no conversion, so no size can
    // overflow. "-0" and "1e5" pass; "01", "1." and "-" do not.
    bool number(std::string &out) {
        size_t start = at;
        if (at < in.size() && in[at] == '-')
            at++;
        size_t digits = at;
        while (at < in.size() && isdigit((unsigned char)in[at]))
            at++;
        // Also the place where a value that starts with any unknown character ends: value() sends
        // it here, and no digit is found.
        if (at == digits || (in[digits] == '0' && at - digits > 1))
            return false;
        if (at < in.size() && in[at] == '.') {
            size_t fraction = ++at;
            while (at < in.size() && isdigit((unsigned char)in[at]))
                at++;
            if (at == fraction)
                return false;
        }
        if (at < in.size() && (in[at] == 'e' || in[at] == 'E')) {
            at++;
            if (at < in.size() && (in[at] == '+' || in[at] == '-'))
                at++;
            size_t exponent = at;
            while (at < in.size() && isdigit((unsigned char)in[at]))
                at++;
            if (at == exponent)
                return false;
        }
        out = in.substr(start, at - start);
        return true;
    }
    bool value(Json &out) {
        space();
        if (at >= in.size())
            return false;
        char c = in[at];
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        // Only the beginning is compared. "truex" gets through here, and the x then fails as
        // neither a comma, a closing bracket nor the end of the line.
        for (const char *word : {"true", "false", "null"})
            if (in.compare(at, strlen(word), word) == 0) {
                at += strlen(word);
                out.kind = word[0] == 'n' ? Json::Null : Json::Bool;
                out.text = word;
                return true;
            }
        if (c == '[') {
            at++;
            out.kind = Json::Array;
            // The empty array is settled before the loop, because the loop wants a value after
            // every comma; so "[]" passes and "[1,]" does not.
            if (take(']'))
                return true;
            do {
                out.items.emplace_back();
                if (!value(out.items.back()))
                    return false;
            } while (take(','));
            return take(']');
        }
        if (c == '{') {
            at++;
            out.kind = Json::Object;
            if (take('}'))
                return true;
            do {
                out.members.emplace_back();
                // The key goes through string(), not value(), so that only a quoted key is taken.
                if (!string(out.members.back().first) || !take(':') ||
                    !value(out.members.back().second))
                    return false;
            } while (take(','));
            return take('}');
        }
        out.kind = Json::Number;
        return number(out.text);
    }
};

// True only when the line is one value with nothing but blanks around it; top should come in
// fresh, since the parser adds to it.
bool ModelRead(const std::string &line, Json &top) {
    Model model{line};
    if (!model.value(top))
        return false;
    model.space();
    return model.at == line.size();
}

// The first member of that name, or null. A value that is no object has no members, so it gives
// null too and callers need not test the kind first.
const Json *Member(const Json &object, const char *key) {
    for (const auto &member : object.members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// The model's base64: decoded, then written again, which must give the digits back.
bool Base64(const std::string &digits, std::string &bytes) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (digits.size() % 4)
        return false;
    unsigned long bits = 0;
    int count = 0;
    // Each digit adds six bits, and a byte is taken out as soon as eight are there. "TQ==" gives
    // 19 and 16, twelve bits: the byte 0x4D and four zero bits over. Older bits stay in the
    // variable, but the mask of 255 drops them.
    for (char c : digits) {
        if (c == '=')
            break;
        size_t value = alphabet.find(c);
        if (value == std::string::npos)
            return false;
        bits = bits << 6 | value;
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += (char)(bits >> count & 255);
        }
    }
    // Writing the bytes again catches what the loop lets by: "TR==" also decodes to 0x4D but is
    // written again as "TQ==", and "TQ=A" differs after its first "=".
    std::string again;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned long group = 0;
        for (size_t k = 0; k < 3; k++)
            group = group << 8 | (k < count ? (unsigned char)bytes[i + k] : 0);
        // A group of n bytes takes n + 1 digits, and "=" fills up the four.
        for (size_t d = 0; d < 4; d++)
            again += d <= count ? alphabet[group >> (18 - 6 * d) & 63] : '=';
    }
    return again == digits;
}

// A text of the line as the model reads it: a string, or {"base64": ...}.
bool ModelText(const Json &value, std::string &bytes) {
    if (value.kind == Json::String) {
        bytes = value.text;
        return true;
    }
    // Exactly one member, so an object with a further key or a repeated "base64" is no text.
    return value.kind == Json::Object && value.members.size() == 1 &&
           value.members[0].first == "base64" && value.members[0].second.kind == Json::String &&
           Base64(value.members[0].second.text, bytes);
}

// Gives an empty string for null bytes as well, so where absent and empty must be told apart,
// SameText() compares the pointers too.
std::string Bytes(ArchiveText text) {
    return text.bytes ? std::string(text.bytes, (size_t)text.length) : std::string();
}

void AgreeText(const Json *member, ArchiveText text, const char *what) {
    std::string bytes;
    HarnessCheck(member && ModelText(*member, bytes), "the model finds no text %s", what);
    HarnessCheck(bytes == Bytes(text), "%s differs from the model's", what);
}

// Compares the written digits, not the values: for 10 the line must say "10", and "1e1", "10.0"
// or, for zero, "-0" counts as a disagreement.
void AgreeNumber(const Json *member, int number, const char *what) {
    HarnessCheck(member && member->kind == Json::Number && member->text == std::to_string(number),
                 "%s %d, the model's %s", what, number, member ? member->text.c_str() : "none");
}

// Holds what the reader gave against the model's tree. The mark, the refusal, the resend and a
// file's other members are not compared here; Same() compares them between two readings.
void Agree(const Json &top, const ArchiveLine &line) {
    HarnessCheck(top.kind == Json::Object, "the reader took no object");
    const Json *id = Member(top, "id");
    HarnessCheck(id && id->kind == Json::String && id->text == line.id, "the id differs");
    const Json *time = Member(top, "time");
    HarnessCheck(time && time->kind == Json::String && time->text == line.time, "the time differs");
    if (line.outcome.bytes)
        AgreeText(Member(top, "outcome"), line.outcome, "the outcome");
    if (line.kind != ArchiveRecordLine) {
        HarnessCheck(!Member(top, "fields"), "an outcome with fields");
        return;
    }
    AgreeText(Member(top, "address"), line.address, "the address");
    AgreeNumber(Member(top, "configuration"), line.configuration, "the configuration");
    AgreeNumber(Member(top, "length"), line.length, "the length");
    const Json *fields = Member(top, "fields");
    // The count is compared before the loop below, which indexes the model's items by the reader's
    // count.
    HarnessCheck(fields && fields->kind == Json::Array &&
                     (int)fields->items.size() == line.fieldCount,
                 "%d fields, the model's differ", line.fieldCount);
    for (int i = 0; i < line.fieldCount; i++) {
        AgreeText(Member(fields->items[i], "name"), line.fields[i].name, "a field's name");
        AgreeText(Member(fields->items[i], "value"), line.fields[i].value, "a field's value");
    }
    const Json *files = Member(top, "files");
    HarnessCheck(files && (int)files->items.size() == line.fileCount, "the files differ");
    for (int i = 0; i < line.fileCount; i++) {
        AgreeNumber(Member(files->items[i], "size"), line.files[i].size, "a file's size");
        AgreeText(Member(files->items[i], "type"), line.files[i].type, "a file's type");
    }
}

// ---- The writer's side ------------------------------------------------------

std::string Write(const ArchiveLine &line) {
    // The first call, with no buffer, only asks for the length; the second must fill exactly that
    // many bytes. The length includes the line feed, which is why callers hand the reader one byte
    // less.
    int length = ArchiveLineFormat(&line, nullptr, 0);
    std::string text((size_t)length, '\0');
    HarnessCheck(ArchiveLineFormat(&line, &text[0], length) == length, "the length changed");
    HarnessCheck(text.back() == '\n' && text.find('\n') == text.size() - 1, "not one line");
    for (size_t i = 0; i + 1 < text.size(); i++)
        HarnessCheck((unsigned char)text[i] >= ' ' && text[i] != 0x7F, "a control byte at %zu", i);
    // The model refuses malformed UTF-8 in strings, so this also covers the bytes from 0x80 up
    // that the loop above lets through.
    Json top;
    HarnessCheck(ModelRead(text.substr(0, text.size() - 1), top), "the writing is no JSON");
    return text;
}

// An absent text (null bytes) and an empty one are different, and a round trip has to keep them
// so.
bool SameText(ArchiveText a, ArchiveText b) {
    return (a.bytes == nullptr) == (b.bytes == nullptr) && Bytes(a) == Bytes(b);
}

void Same(const ArchiveLine &a, const ArchiveLine &b) {
    HarnessCheck(a.kind == b.kind && !strcmp(a.id, b.id) && !strcmp(a.time, b.time) &&
                     SameText(a.outcome, b.outcome) && SameText(a.refused, b.refused) &&
                     a.resend == b.resend,
                 "the head differs");
    // An outcome line has no record part to compare.
    if (a.kind != ArchiveRecordLine)
        return;
    HarnessCheck(SameText(a.address, b.address) && SameText(a.mark, b.mark) &&
                     a.configuration == b.configuration && a.length == b.length &&
                     a.fieldCount == b.fieldCount && a.fileCount == b.fileCount,
                 "the record differs");
    for (int i = 0; i < a.fieldCount; i++)
        HarnessCheck(SameText(a.fields[i].name, b.fields[i].name) &&
                         SameText(a.fields[i].value, b.fields[i].value),
                     "field %d differs", i);
    for (int i = 0; i < a.fileCount; i++)
        HarnessCheck(a.files[i].field == b.files[i].field && a.files[i].size == b.files[i].size &&
                         a.files[i].at == b.files[i].at &&
                         SameText(a.files[i].type, b.files[i].type) &&
                         !strcmp(a.files[i].sha256, b.files[i].sha256),
                     "file %d differs", i);
}

void ReadLine(const std::string &line) {
    ArchiveLine read;
    Json top;
    int taken = ArchiveLineRead(&read, line.data(), (int)line.size());
    // The check goes one way: what the model refuses the reader must refuse, but the reader may
    // refuse good JSON that is no archive line.
    if (!ModelRead(line, top)) {
        HarnessCheck(!taken, "the reader took what is no JSON");
        return;
    }
    // Nothing is released for a refused line, so a block that the reader kept on refusal shows up
    // in the count at the end of the run.
    if (!taken)
        return;
    Agree(top, read);
    std::string written = Write(read);
    ArchiveLine again;
    HarnessCheck(ArchiveLineRead(&again, written.data(), (int)written.size() - 1),
                 "its own writing does not read: %s", written.c_str());
    Same(read, again);
    HarnessCheck(Write(again) == written, "a second writing differs");
    ArchiveLineRelease(&again);
    ArchiveLineRelease(&read);
}

// Names and values cut at 0xFF; a file for every third field.
void RoundTrip(const std::string &data) {
    // One piece is there from the start, so pieces[0] exists even for empty data; n cuts give n +
    // 1 pieces.
    std::vector<std::string> pieces(1);
    for (char c : data)
        if ((unsigned char)c == 0xFF)
            pieces.emplace_back();
        else
            pieces.back() += c;
    std::vector<ArchiveField> fields;
    std::vector<ArchiveFile> files;
    // The fields point into the pieces, which must not change from here on. A last piece without a
    // partner goes into no field: of three pieces, the first two make one field.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        fields.push_back({{pieces[i].data(), (int)pieces[i].size()},
                          {pieces[i + 1].data(), (int)pieces[i + 1].size()}});
        if (fields.size() % 3 == 0) {
            // The file belongs to the field just added. At the third field i is 4, so the file
            // gets field index 2 and the numbers 4 and 3.
            ArchiveFile file = {(int)fields.size() - 1, fields.back().name, (int)i, {}, (int)i - 1};
            memset(file.sha256, 'f', Sha256TextSize - 1);
            files.push_back(file);
        }
    }
    // Zeroed, so the outcome, the refusal and the mark start out absent, and Same() checks that
    // they read back absent.
    ArchiveLine line = {};
    line.kind = ArchiveRecordLine;
    strcpy(line.id, "01022027-110213-22597-5f60");
    strcpy(line.time, "2027-01-02T11:02:13Z");
    // The first piece serves twice, as the address and as the first field's name. When it is empty
    // its pointer is still not null, so it must read back as an empty text, not an absent one.
    line.address = {pieces[0].data(), (int)pieces[0].size()};
    line.configuration = 1 + (int)pieces.size();
    line.length = (int)data.size();
    line.fields = fields.data();
    line.fieldCount = (int)fields.size();
    line.files = files.data();
    line.fileCount = (int)files.size();
    // Only an odd number of pieces sets the mark, so records with and without one both come up.
    if (pieces.size() % 2)
        line.mark = line.address;
    std::string written = Write(line);
    ArchiveLine read;
    HarnessCheck(ArchiveLineRead(&read, written.data(), (int)written.size() - 1),
                 "a record does not read back");
    Same(line, read);
    // Only the reader's record is released; the arrays of the written one belong to the vectors
    // above.
    ArchiveLineRelease(&read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size == 0)
        return 0;
    std::string rest((const char *)data + 1, size - 1);
    MemoryStats before, after;
    // Counted after HarnessInit(), so that blocks it may set up do not look like a leak of this
    // input.
    MemoryGetStats(&before);
    if (data[0] % 2 == 0)
        ReadLine(rest);
    else
        RoundTrip(rest);
    MemoryGetStats(&after);
    HarnessCheck(before.count == after.count, "%d blocks left", after.count - before.count);
    return 0;
}
