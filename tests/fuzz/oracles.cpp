// oracles - independent models of the program's rules (see oracles.h).
#include "oracles.h"

#include <ctype.h>

FieldModel FieldModelOf(const FieldList *fields) {
    FieldModel model;

    for (int i = 0; i < fields->count; i++)
        model.push_back({fields->items[i].name, fields->items[i].value});
    return model;
}

static const size_t PlaceholderNameMax = 79;

static int EndsName(unsigned char c) {
    return c <= ' ' || c == '&' || c == ';';
}

static int SameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        if (x < 128 && y < 128 && tolower(x) != tolower(y))
            return 0;
        if ((x >= 128 || y >= 128) && x != y)
            return 0;
    }
    return 1;
}

static const std::string *FindValue(const FieldModel &fields, const std::string &name) {
    for (const auto &field : fields)
        if (SameNoCase(field.first, name))
            return &field.second;
    return nullptr;
}

std::string ExpandModel(const FieldModel &fields, const std::string &text, int size) {
    size_t room = size - 2;
    std::string out;

    for (size_t i = 0; out.size() < room && i < text.size();) {
        if (text[i] == '&') {
            size_t n = 0;
            while (n <= PlaceholderNameMax && i + 1 + n < text.size() && !EndsName(text[i + 1 + n]))
                n++;
            const std::string *value = nullptr;
            if (n <= PlaceholderNameMax && i + 1 + n < text.size() && text[i + 1 + n] == ';')
                value = FindValue(fields, text.substr(i + 1, n));
            if (value) {
                out += value->substr(0, room - out.size());
                i += n + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string ExpandLineModel(const FieldModel &fields, const std::string &text, int size) {
    std::string line;

    for (char c : ExpandModel(fields, text, size))
        if (c != '\r' && c != '\n')
            line += c;
    return line;
}

std::string CrLfModel(const std::string &text) {
    std::string out;

    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

static int EmailCharacter(unsigned char c) {
    return (c < 128 && isalnum(c)) || c == '-' || c == '+' || c == '_' || c == '@' || c == '.';
}

int EmailModel(const std::string &text) {
    size_t at = text.find('@');

    if (text.empty() || at == 0 || at == std::string::npos ||
        text.find('@', at + 1) != std::string::npos)
        return 0;
    for (unsigned char c : text)
        if (!EmailCharacter(c))
            return 0;
    if (text.find("..") != std::string::npos)
        return 0;
    std::string domain = text.substr(at + 1);
    return domain[0] != '.' && domain.find('.') != std::string::npos && domain.size() >= 4;
}
