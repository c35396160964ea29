// fuzz_multipart - multipart/form-data bodies through CgiInit() and
// MultipartParse(): boundaries, part headers and bodies.
//
// Most inputs describe a form: the fields (text or file) that a browser
// would send, the boundary and the shape of the parts' headers. The harness
// writes the body, and the fields it gets must equal those that the same
// fields give URL-encoded through FieldListParse(); the files must be the
// contents sent, the text cap and the read bound must hold. The other inputs
// are bodies as they come, under a fuzzed boundary, which must parse or be
// refused without a crash. No run may leave a block of tracked memory.
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "harness.h"
#include "multipart.h"

static const int HeaderSize = 3;
static const char Separator = '\xff';
/* A name that begins with this byte is a file field; its value is the file's name. */
static const char FileMark = '\x01';

enum Flags {
    FlagRaw = 1,         /* the rest is a body as it comes */
    FlagQuoted = 2,      /* the boundary in quotes */
    FlagPreamble = 4,    /* text before the first delimiter, and after the last */
    FlagPadding = 8,     /* blanks after each delimiter */
    FlagHeaders = 16,    /* more part headers, names in other cases */
    FlagBareName = 32,   /* name=value without quotes where the name allows it */
    FlagTightBound = 64, /* a bound one byte below the body */
};

struct FormField {
    std::string name;
    std::string value; /* a file's content for a file field */
    std::string file;  /* the file name as sent, path and all */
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
            field.file = HeaderSafe(colon == std::string::npos ? "" : name.substr(colon + 1));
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
        if (field.isFile)
            body += "; filename=\"" + field.file + "\"\r\nContent-Type: application/x-test";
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

static int TextLength(const std::vector<FormField> &fields) {
    size_t length = fields.size() - 1;

    for (const FormField &field : fields)
        length +=
            field.name.size() + 1 + (field.isFile ? BareName(field.file) : field.value).size();
    return (int)length;
}

static void CheckForm(const FieldList *list, MultipartResult result,
                      const std::vector<FormField> &fields, int tightBound) {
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
        if (!field.isFile || BareName(field.file).empty())
            continue;
        HarnessCheck(files < list->files->count, "file %d not listed", files);
        const FormFile *file = &list->files->items[files++];
        HarnessCheck(file->name == list->items[i].value, "file %d is not its field's value", i);
        HarnessCheck(std::string(file->content, file->length) == field.value,
                     "file %d content differs", i);
    }
    HarnessCheck(files == list->files->count, "%d files listed, %d sent", list->files->count,
                 files);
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
    int before = HarnessLiveBlocks();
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
        CheckForm(list, result, fields, tight);
    FieldListDestroy(&list);
    CgiDone();
    HarnessCheck(HarnessLiveBlocks() == before, "tracked memory leak %d -> %d", before,
                 HarnessLiveBlocks());
    return 0;
}
