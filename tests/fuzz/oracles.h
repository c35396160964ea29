// oracles - the program's rules written down a second time, apart from its
// code, so that the fuzz harnesses can judge what it did: the expansion of
// placeholders, line ends and the e-mail address check.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config.h"

typedef std::vector<std::pair<std::string, std::string>> FieldModel;

FieldModel FieldModelOf(const FieldList *fields);

// "&name;" (a name of at most 79 characters) replaced by the value of the
// first field of that name, ASCII case ignored; at most size - 2 characters.
std::string ExpandModel(const FieldModel &fields, const std::string &text, int size);
// The same without carriage returns and line feeds: one line.
std::string ExpandLineModel(const FieldModel &fields, const std::string &text, int size);
// Carriage returns, line feeds and their pairs made "\r\n".
std::string CrLfModel(const std::string &text);

// The six rules of the e-mail address check.
int EmailModel(const std::string &text);
