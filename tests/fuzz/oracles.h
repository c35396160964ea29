// oracles - the program's rules written down a second time, apart from its
// code, so that the fuzz harnesses can judge what it did: the expansion of
// placeholders, line ends, the e-mail address check and the address headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fields.h"

typedef std::vector<std::pair<std::string, std::string>> FieldModel;

FieldModel FieldModelOf(const FieldList *fields);

// "&name;" (a name of at most 79 characters) replaced by the value of the
// first field of that name, ASCII case ignored; at most size - 2 characters.
std::string ExpandModel(const FieldModel &fields, const std::string &text, int size);
// The same without carriage returns and line feeds: one line.
std::string ExpandLineModel(const FieldModel &fields, const std::string &text, int size);
// Carriage returns, line feeds and their pairs made "\r\n".
std::string CrLfModel(const std::string &text);

// A lead octet and as many continuation octets as it announces, throughout.
int ValidUtf8Model(const std::string &text);

// The six rules of the e-mail address check.
int EmailModel(const std::string &text);

// The addresses of a FROM or TO (several: a list) as filled in: the bare
// addresses of the envelope, and the header's text without a charset.
struct AddressesModel {
    std::vector<std::string> recipients;
    std::string header;
    // What a reader finds in the header: each display name (blanks around
    // it dropped; empty for an address without brackets) and its address.
    std::vector<std::pair<std::string, std::string>> mailboxes;
    int tooMany = 0; // more than 32
};
AddressesModel AddressesModelOf(const FieldModel &fields, const std::string &text, int several);
// The parts of a list between its commas, outside quotes and angle brackets.
std::vector<std::string> SplitAddressesModel(const std::string &text);
