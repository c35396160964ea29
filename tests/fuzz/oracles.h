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

// The addresses of a FROM, TO or REPLYTO (several: a list, TO) as the
// template shapes them: its own commas make the pieces and its own <...>
// holds an address; each address and display part filled in within 318
// characters; an address whose template holds an "&" must be one address.
// Gives the envelope's addresses and the header's text without a charset
// (name: the header's, for the length of its line).
struct AddressesModel {
    int refused = 0; // the message is not sent (a Reply-To is left out)
    int tooMany = 0; // more than 32
    int mailbox = 0; // one mailbox, as a Reply-To must be
    std::vector<std::string> recipients;
    std::string header;
    // What a reader finds in the header: each display name (blanks around
    // it dropped; empty for an address without brackets) and its address.
    std::vector<std::pair<std::string, std::string>> mailboxes;
};
AddressesModel AddressesModelOf(const FieldModel &fields, const std::string &text, int several,
                                const std::string &name, int charset);
// The parts of a list between its commas, outside quotes and angle brackets.
std::vector<std::string> SplitAddressesModel(const std::string &text);
// local-part@domain (dot-atoms, a quoted-string, a domain literal) with no
// "<", ">", control or "=?" in it: what an address filled in must be.
int OneAddressModel(const std::string &address);
