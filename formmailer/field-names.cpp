/*
 * field-names - the names that steer the checks (see field-names.h).
 */
#include "field-names.h"

#include "tesk-str.h"

const char FieldConfigName[] = "Config";
static const char EmailNamePart[] = "Email";
static const char DoubleCheckNamePart[] = "DoubleCheck";

// The part may stand anywhere in the name, so "EmailDoubleCheck" counts as an e-mail field too.
int FieldIsEmail(const char *name) {
    const char *found;
    StrFindNoCase(name, EmailNamePart, &found);
    return found != nullptr;
}

// The match's offset is the partner's length: "EmailDoubleCheck" gives 5, while a bare
// "DoubleCheck" gives 0, so callers must test for below zero.
int FieldDoubleCheckPartner(const char *name) {
    const char *found;
    StrFindNoCase(name, DoubleCheckNamePart, &found);
    return found ? (int)(found - name) : -1;
}
