// fuzz_multipart - multipart/form-data bodies through CgiInit() and
// MultipartParse(): boundaries, part headers and bodies; then the message
// that carries the files, and a JSON answer that names the fields.
//
// Most inputs describe a form: the fields (text or file) that a browser
// would send, the boundary and the shape of the parts' headers. The harness
// writes the body, and the fields it gets must equal those that the same
// fields give URL-encoded through FieldListParse(); a file's name, given as
// filename or percent-encoded as filename*, must give the same value, and a
// file whose name is empty up to a NUL no file; the files must be the
// contents sent, the text cap and the read bound must hold. The form is then
// mailed with ATTACH to the scripted server of fake-net.cpp: every header
// line of the message is one line of at most 998 octets, each file's name
// and type read back as sent (or as application/octet-stream), each content
// decodes from base64 lines of 76 to the bytes sent. A JSON answer listing
// every field name must be valid JSON whose strings read back as the names,
// broken UTF-8 as U+FFFD. The other inputs are bodies as they come, under a
// fuzzed boundary, which must parse or be refused without a crash. No run
// may leave a block of tracked memory.
#include <regex>
#include <string>
#include <vector>

#include "answer.h"
#include "cgi.h"
#include "fields.h"
#include "email.h"
#include "fake-net.h"
#include "harness.h"
#include "multipart.h"
#include "config.h"

static const int HeaderSize = 3;
static const char Separator = '\xff';
/* A name "\x01name:file:type" is a file field; its value is the file's name, then its type. */
static const char FileMark = '\x01';

enum Flags {
    FlagRaw = 1,         /* the rest is a body as it comes */
    FlagQuoted = 2,      /* the boundary in quotes */
    FlagPreamble = 4,    /* text before the first delimiter, and after the last */
    FlagPadding = 8,     /* blanks after each delimiter */
    FlagHeaders = 16,    /* more part headers, names in other cases, file names as filename* */
    FlagBareName = 32,   /* name=value without quotes where the name allows it */
    FlagTightBound = 64, /* a bound one byte below the body */
    FlagCharset = 128,   /* the entry has a CHARSET: the text part is quoted-printable */
};

/* A server that takes the message: seven replies of seven bytes (op 6) to the dialogue. */
static const char AcceptingServer[] = "\x06"
                                      "220 x\r\n"
                                      "\x06"
                                      "250 a\r\n"
                                      "\x06"
                                      "250 b\r\n"
                                      "\x06"
                                      "250 c\r\n"
                                      "\x06"
                                      "354 d\r\n"
                                      "\x06"
                                      "250 e\r\n"
                                      "\x06"
                                      "221 f\r\n";
/* The longest line SMTP takes, and the longest type and file name that the message carries. */
static const size_t LineMax = 998;
static const size_t TypeMax = 200;
static const size_t NameMax = 255;

struct FormField {
    std::string name;
    std::string value; /* a file's content for a file field */
    std::string file;  /* the file name as sent, path and all */
    std::string type;  /* its Content-Type as sent */
    bool isFile;
};

static std::string Cut(const std::string &text) {
    return text.substr(0, text.find('\0'));
}

static std::string BareName(const std::string &file) {
    size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

static std::string Percent(const std::string &text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;

    for (unsigned char c : text) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* Browsers escape these in a name and a file name; here they are dropped. */
static std::string HeaderSafe(const std::string &text) {
    std::string out;

    for (char c : text)
        if (c != '"' && c != '\r' && c != '\n')
            out += c;
    return out;
}

static std::vector<FormField> Fields(const std::string &rest) {
    std::vector<std::string> segments;
    std::vector<FormField> fields;

    for (size_t start = 0;;) {
        size_t end = rest.find(Separator, start);
        segments.push_back(rest.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < segments.size() || i == 0; i += 2) {
        FormField field;
        std::string name = segments[i];
        field.isFile = !name.empty() && name[0] == FileMark;
        if (field.isFile) {
            size_t colon = name.find(':');
            std::string file = colon == std::string::npos ? "" : name.substr(colon + 1);
            size_t second = file.find(':');
            field.type = second == std::string::npos ? "application/x-test"
                                                     : HeaderSafe(file.substr(second + 1));
            field.file = HeaderSafe(file.substr(0, second));
            name = name.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
        }
        field.name = HeaderSafe(name);
        field.value = i + 1 < segments.size() ? segments[i + 1] : "";
        fields.push_back(field);
    }
    return fields;
}

static bool IsToken(const std::string &text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c <= ' ' || c >= 127 || strchr("()<>@,;:\\\"/[]?=", c))
            return false;
    return true;
}

static std::string Body(const std::vector<FormField> &fields, const std::string &boundary,
                        int flags) {
    std::string body = flags & FlagPreamble ? "preamble\r\n--" + boundary + "x\r\n" : "";
    std::string padding = flags & FlagPadding ? " \t " : "";

    for (const FormField &field : fields) {
        body += "--" + boundary + padding + "\r\n";
        if (flags & FlagHeaders)
            body += "X-Extra: --" + boundary + "\r\n";
        std::string name =
            (flags & FlagBareName) && IsToken(field.name) ? field.name : "\"" + field.name + "\"";
        body += flags & FlagHeaders ? "content-DISPOSITION:form-data;NAME=" + name
                                    : "Content-Disposition: form-data; name=" + name;
        if (field.isFile && (flags & FlagHeaders))
            body += "; filename*=UTF-8''" + Percent(field.file) + "\r\nContent-Type: " + field.type;
        else if (field.isFile)
            body += "; filename=\"" + field.file + "\"\r\nContent-Type: " + field.type;
        body += "\r\n\r\n" + field.value + "\r\n";
    }
    body += "--" + boundary + "--";
    if (flags & FlagPreamble)
        body += "\r\nepilogue\r\n--" + boundary + "\r\n";
    return body;
}

/*
 * The variables live in buffers of their own: setenv() would keep a copy of
 * every value it was given, and a long run would grow by all of them.
 */
static char typeVariable[8192];
static char lengthVariable[64];
static char queryVariable[FieldListTextMax + 64];

static void SetVariable(char *slot, size_t size, const char *name, const std::string &value) {
    snprintf(slot, size, "%s=%s", name, value.c_str());
    putenv(slot);
}

static void SetRequest(const std::string &type, const std::string &body, FILE **in) {
    SetVariable(typeVariable, sizeof typeVariable, "CONTENT_TYPE", type);
    SetVariable(lengthVariable, sizeof lengthVariable, "CONTENT_LENGTH",
                std::to_string(body.size()));
    unsetenv("QUERY_STRING");
    *in = body.empty() ? fopen("/dev/null", "r") : fmemopen((void *)body.data(), body.size(), "r");
    stdin = *in;
}

/* The fields that the same form gives URL-encoded, or an empty list when it is too long. */
static std::vector<std::pair<std::string, std::string>>
UrlEncodedFields(const std::vector<FormField> &fields, int *tooLong) {
    std::vector<std::pair<std::string, std::string>> decoded;
    std::string query;

    for (const FormField &field : fields) {
        if (&field != &fields[0])
            query += '&';
        query +=
            Percent(field.name) + "=" + Percent(field.isFile ? BareName(field.file) : field.value);
    }
    *tooLong = (int)query.size() > FieldListTextMax;
    if (*tooLong)
        return decoded;
    SetVariable(queryVariable, sizeof queryVariable, "QUERY_STRING", query);
    unsetenv("CONTENT_LENGTH");
    unsetenv("CONTENT_TYPE");
    CgiInit();
    FieldList *list;
    FieldListCreate(&list);
    HarnessCheck(FieldListParse(list), "the URL-encoded form was refused");
    for (int i = 0; i < list->count; i++)
        decoded.push_back({list->items[i].name, list->items[i].value});
    FieldListDestroy(&list);
    return decoded;
}

static int HexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static std::string Base64Decoded(const std::string &text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;

    for (char c : text) {
        size_t value = digits.find(c);
        if (c == '=' || value == std::string::npos)
            continue;
        bits = bits << 6 | (unsigned)value;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += (char)(bits >> count & 0xFF);
        }
    }
    return out;
}

/* The name as the message must carry it: cut to NameMax octets before a UTF-8 continuation. */
static std::string ShownName(const std::string &name) {
    size_t length = name.size();

    if (length <= NameMax)
        return name;
    length = NameMax;
    while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80)
        length--;
    return name.substr(0, length);
}

/* The file name of a Content-Disposition: a quoted string or an RFC 2231 value, decoded. */
static std::string DispositionName(const std::string &header) {
    size_t quoted = header.find("filename=\"");
    size_t encoded = header.find("filename*=");
    std::string name;

    if (quoted != std::string::npos) {
        for (size_t at = quoted + 10; at < header.size() && header[at] != '"'; at++)
            name += header[at] == '\\' ? header[++at] : header[at];
        return name;
    }
    HarnessCheck(encoded != std::string::npos, "no file name in '%s'", header.c_str());
    size_t at = header.find("''", encoded);
    HarnessCheck(at != std::string::npos, "no charset in '%s'", header.c_str());
    for (at += 2; at < header.size(); at++) {
        if (header[at] != '%') {
            name += header[at];
            continue;
        }
        HarnessCheck(at + 2 < header.size() && HexValue(header[at + 1]) >= 0 &&
                         HexValue(header[at + 2]) >= 0,
                     "a broken escape in '%s'", header.c_str());
        name += (char)(HexValue(header[at + 1]) * 16 + HexValue(header[at + 2]));
        at += 2;
    }
    return name;
}

/* The header lines of a block, each checked: CR LF only at their ends, short enough. */
static std::vector<std::string> HeaderLines(const std::string &block) {
    std::vector<std::string> lines;

    for (size_t start = 0; start < block.size();) {
        size_t end = block.find("\r\n", start);
        HarnessCheck(end != std::string::npos, "a header block without its line end");
        std::string line = block.substr(start, end - start);
        HarnessCheck(line.size() <= LineMax, "a header line of %zu octets", line.size());
        HarnessCheck(line.find_first_of("\r\n") == std::string::npos, "a bare line end in '%s'",
                     line.c_str());
        if (!line.empty() && line[0] == ' ' && !lines.empty())
            lines.back() += line;
        else
            lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

static std::string HeaderValue(const std::vector<std::string> &lines, const std::string &name) {
    for (const std::string &line : lines)
        if (strncasecmp(line.c_str(), (name + ": ").c_str(), name.size() + 2) == 0)
            return line.substr(name.size() + 2);
    return "";
}

/* The bytes of the DATA section, unstuffed, as the server took them. */
static std::string DataSection(const std::string &sent) {
    size_t start = sent.find("DATA\r\n");
    size_t end = sent.find("\r\n.\r\n", start);
    HarnessCheck(start != std::string::npos && end != std::string::npos, "no message was sent");
    std::string data = sent.substr(start + 6, end + 2 - start - 6), out;
    for (size_t at = 0; at < data.size();) {
        size_t line = data.find("\r\n", at) + 2;
        out += data.substr(at + (data[at] == '.'), line - at - (data[at] == '.'));
        at = line;
    }
    return out;
}

/* RFC 2045: "type/subtype", then parameters whose values are tokens or quoted strings. */
static bool ValidType(const std::string &type) {
    static const std::string token = "[!#$%&'*+.0-9A-Z^_`a-z{|}~-]+";
    static const std::regex grammar(token + "/" + token + "([ \\t]*;[ \\t]*" + token + "=(" +
                                    token + "|\"[ !#-\\[\\]-~]*\"))*[ \\t]*");
    return type.size() <= TypeMax && std::regex_match(type, grammar);
}

/* The form mailed with ATTACH: the message's parts, read back, are the files sent. */
static void CheckMessage(const FieldList *list, int charset) {
    ConfigEntry entry;
    ConfigOptional optional;

    memset(&entry, 0, sizeof entry);
    memset(&optional, 0, sizeof optional);
    strcpy(entry.server, "mail.test");
    strcpy(entry.from, "web@example.org");
    strcpy(entry.to, "sales@example.org");
    strcpy(ConfigOptionalRoom(&optional, ConfigAttach), "10240");
    if (charset)
        strcpy(ConfigOptionalRoom(&optional, ConfigCharset), "utf-8");
    entry.optional = &optional;
    FakeNetReset(std::string(AcceptingServer, sizeof AcceptingServer - 1), -1, 0);
    HarnessCheck(SendMail(list, &entry) == 1, "the message was not taken");
    std::string data = DataSection(FakeNetSent());
    size_t split = data.find("\r\n\r\n");
    std::vector<std::string> head = HeaderLines(data.substr(0, split + 2));
    std::string body = data.substr(split + 4);
    const FieldFiles *files = list->files;
    std::string type = HeaderValue(head, "Content-Type");
    if (files->count == 0) {
        HarnessCheck(type.find("multipart") == std::string::npos, "files where none were sent");
        return;
    }
    std::string delimiter = "--" + type.substr(type.find("boundary=\"") + 10);
    delimiter.pop_back();
    std::vector<std::string> parts;
    HarnessCheck(body.compare(0, delimiter.size() + 2, delimiter + "\r\n") == 0,
                 "the body does not begin with its delimiter");
    for (size_t at = delimiter.size() + 2;;) {
        size_t next = body.find("\r\n" + delimiter, at);
        HarnessCheck(next != std::string::npos, "a part without its end");
        parts.push_back(body.substr(at, next - at));
        at = next + 2 + delimiter.size();
        if (body.compare(at, 2, "--") == 0)
            break;
        HarnessCheck(body.compare(at, 2, "\r\n") == 0, "a delimiter without its line end");
        at += 2;
    }
    HarnessCheck((int)parts.size() == files->count + 1, "%zu parts for %d files", parts.size(),
                 files->count);
    for (int i = 0; i < files->count; i++) {
        const FieldFile *file = &files->items[i];
        const std::string &part = parts[i + 1];
        size_t end = part.find("\r\n\r\n");
        std::vector<std::string> lines = HeaderLines(part.substr(0, end + 2));
        std::string sentType(file->type, file->typeLength);
        HarnessCheck(HeaderValue(lines, "Content-Type") ==
                         (ValidType(sentType) ? sentType : "application/octet-stream"),
                     "file %d has the type '%s'", i, HeaderValue(lines, "Content-Type").c_str());
        HarnessCheck(DispositionName(HeaderValue(lines, "Content-Disposition")) ==
                         ShownName(file->name),
                     "file %d has another name", i);
        std::string encoded = part.substr(end + 4);
        for (size_t at = 0; at < encoded.size(); at = encoded.find("\r\n", at) + 2) {
            size_t lineEnd = encoded.find("\r\n", at);
            size_t length = (lineEnd == std::string::npos ? encoded.size() : lineEnd) - at;
            HarnessCheck(length <= 76, "a base64 line of %zu characters", length);
            if (lineEnd == std::string::npos)
                break;
        }
        HarnessCheck(Base64Decoded(encoded) == std::string(file->content, file->length),
                     "file %d arrived changed", i);
    }
}

/* The text in a JSON string as a browser decodes it: each broken UTF-8 sequence one U+FFFD. */
static std::string Utf8Model(const std::string &text) {
    std::string out;

    for (size_t at = 0; at < text.size();) {
        unsigned char lead = text[at];
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        size_t good = lead < 0x80 ? 1 : 0;
        if (lead >= 0xC2 && lead <= 0xF4 && at + 1 < text.size() &&
            (unsigned char)text[at + 1] >= low && (unsigned char)text[at + 1] <= high) {
            good = 2;
            while (good < length && at + good < text.size() &&
                   ((unsigned char)text[at + good] & 0xC0) == 0x80)
                good++;
        }
        if (good == length) {
            out += text.substr(at, length);
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            at += good > 1 ? good : 1;
        }
    }
    return out;
}

/* The strings of a JSON list of strings, decoded; any other byte there fails the run. */
static std::vector<std::string> JsonStrings(const std::string &json) {
    std::vector<std::string> strings;
    size_t at = 0;

    HarnessCheck(json.size() >= 2 && json[0] == '[' && json.back() == ']', "not a list");
    for (at = 1; at + 1 < json.size();) {
        HarnessCheck(json[at] == '"', "a list item that is no string at %zu", at);
        std::string text;
        for (at++; json[at] != '"'; at++) {
            unsigned char c = json[at];
            HarnessCheck(c >= ' ' && at + 1 < json.size(), "a raw control byte in a string");
            if (c != '\\') {
                text += json[at];
                continue;
            }
            char escape = json[++at];
            if (escape == '"' || escape == '\\') {
                text += escape;
                continue;
            }
            HarnessCheck(escape == 'u', "the escape \\%c", escape);
            unsigned code = (unsigned)strtoul(json.substr(at + 1, 4).c_str(), nullptr, 16);
            at += 4;
            HarnessCheck(code < 0x20 || code == 0xFFFD, "the escape of %x", code);
            text += code < 0x20 ? std::string(1, (char)code) : "\xEF\xBF\xBD";
        }
        strings.push_back(text);
        at++;
        if (json[at] == ',')
            at++;
    }
    return strings;
}

/* The field names in a JSON answer, written into memory instead of standard output. */
static void CheckJson(const FieldList *list) {
    char *written = nullptr;
    size_t size = 0;
    FILE *saved = stdout;

    stdout = open_memstream(&written, &size);
    AnswerJson answer;
    AnswerJsonStart(&answer, AnswerStatusUnprocessable, 0);
    AnswerJsonListStart(&answer, "names");
    for (int i = 0; i < list->count; i++)
        AnswerJsonListItem(&answer, list->items[i].name, (int)strlen(list->items[i].name));
    AnswerJsonListEnd(&answer);
    AnswerJsonEnd(&answer);
    fclose(stdout);
    stdout = saved;
    std::string text(written, size);
    free(written);
    const std::string head = "Status: 422\nContent-Type: application/json; charset=utf-8\n\n"
                             "{\"ok\":false,\"names\":";
    HarnessCheck(text.compare(0, head.size(), head) == 0 && text.size() >= head.size() + 2 &&
                     text.compare(text.size() - 2, 2, "}\n") == 0,
                 "the answer is framed as '%s'", text.c_str());
    std::vector<std::string> names =
        JsonStrings(text.substr(head.size(), text.size() - head.size() - 2));
    HarnessCheck((int)names.size() == list->count, "%zu names in the answer", names.size());
    for (int i = 0; i < list->count; i++)
        HarnessCheck(names[i] == Utf8Model(list->items[i].name), "name %d reads back changed", i);
}

static int TextLength(const std::vector<FormField> &fields) {
    size_t length = fields.size() - 1;

    for (const FormField &field : fields)
        length +=
            field.name.size() + 1 + (field.isFile ? BareName(field.file) : field.value).size();
    return (int)length;
}

static void CheckForm(const FieldList *list, MultipartResult result,
                      const std::vector<FormField> &fields, int tightBound, int flags) {
    int tooLongUrl = 0;
    auto expected = UrlEncodedFields(fields, &tooLongUrl);

    if (tightBound) {
        HarnessCheck(result == MultipartTooLarge, "a body over its bound gave %d", result);
        return;
    }
    if (TextLength(fields) > FieldListTextMax) {
        HarnessCheck(result == MultipartTooLong, "text of %d bytes gave %d", TextLength(fields),
                     result);
        return;
    }
    HarnessCheck(result == MultipartRead, "a well-formed body gave %d", result);
    HarnessCheck(list->count == (int)fields.size(), "%d fields of %zu", list->count, fields.size());
    HarnessCheck(tooLongUrl || expected.size() == fields.size(),
                 "the URL-encoded form has %zu fields", expected.size());
    int files = 0;
    for (int i = 0; i < list->count; i++) {
        const FormField &field = fields[i];
        std::string value = Cut(field.isFile ? BareName(field.file) : field.value);
        HarnessCheck(Cut(field.name) == list->items[i].name, "field %d name '%s'", i,
                     list->items[i].name);
        HarnessCheck(value == list->items[i].value, "field %d value '%s'", i, list->items[i].value);
        if (!tooLongUrl) {
            HarnessCheck(expected[i].first == list->items[i].name, "field %d name differs", i);
            HarnessCheck(expected[i].second == list->items[i].value, "field %d value differs", i);
        }
        /* A NUL ends the name: one that it leaves empty is no file. */
        if (!field.isFile || value.empty())
            continue;
        HarnessCheck(files < list->files->count, "file %d not listed", files);
        const FieldFile *file = &list->files->items[files++];
        HarnessCheck(file->name == list->items[i].value, "file %d is not its field's value", i);
        HarnessCheck(std::string(file->content, file->length) == field.value,
                     "file %d content differs", i);
    }
    HarnessCheck(files == list->files->count, "%d files listed, %d sent", list->files->count,
                 files);
    CheckJson(list);
    CheckMessage(list, flags & FlagCharset);
}

/* A body as it comes: it parses or is refused; what parses is laid out in the buffer. */
static void CheckRaw(const FieldList *list, MultipartResult result) {
    if (result != MultipartRead) {
        HarnessCheck(list->count == 0 && !list->files, "a refused body left fields");
        return;
    }
    HarnessCheck(list->count >= 1, "a body read without fields");
    for (int i = 0; i < list->count; i++) {
        const Field *field = &list->items[i];
        HarnessCheck(field->name >= list->buffer && field->value > field->name &&
                         field->value < list->buffer + list->bufferSize,
                     "field %d outside the buffer", i);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size < (size_t)HeaderSize)
        return 0;
    int flags = data[0];
    int boundaryLength = data[1] % MultipartBoundaryMax + 1;
    std::string rest((const char *)data + HeaderSize, size - HeaderSize);
    std::string boundary, body, type;
    std::vector<FormField> fields;

    if (flags & FlagRaw) {
        size_t end = rest.find(Separator);
        boundary = Cut(rest.substr(0, end));
        body = end == std::string::npos ? "" : rest.substr(end + 1);
        type = "multipart/form-data; boundary=" + boundary;
    } else {
        fields = Fields(rest);
        boundary = std::string("----FuzzBoundary" + std::to_string(data[2]) +
                               std::string(MultipartBoundaryMax, 'z'))
                       .substr(0, boundaryLength);
        for (const FormField &field : fields)
            if ((field.value + "\r\n").find("\r\n--" + boundary) != std::string::npos)
                return 0;
        body = Body(fields, boundary, flags);
        type = flags & FlagQuoted ? "multipart/form-data; boundary=\"" + boundary + "\""
                                  : "multipart/form-data; boundary=" + boundary;
    }
    int before = LiveBlocks();
    FILE *saved = stdin, *in = nullptr;
    SetRequest(type, body, &in);
    CgiInit();
    FieldList *list;
    FieldListCreate(&list);
    int tight = !(flags & FlagRaw) && (flags & FlagTightBound) && !body.empty();
    int bound = tight ? (int)body.size() - 1 : (int)body.size() + 1000;
    HarnessCheck(body.empty() || MultipartRequested(), "the request is not taken as multipart");
    MultipartResult result = body.empty() ? MultipartMalformed : MultipartParse(list, bound);
    fclose(in);
    stdin = saved;
    if (flags & FlagRaw)
        CheckRaw(list, result);
    else
        CheckForm(list, result, fields, tight, flags);
    FieldListDestroy(&list);
    CgiDone();
    HarnessCheck(LiveBlocks() == before, "tracked memory leak %d -> %d", before, LiveBlocks());
    return 0;
}
