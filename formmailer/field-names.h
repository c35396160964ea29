/*
 * field-names - the form field names that steer the checks: the field
 * "Config" chooses the configuration, a field whose name holds "Email"
 * must hold an e-mail address, and a field whose name holds "DoubleCheck"
 * must repeat its partner, the field named by the part of its name before
 * "DoubleCheck" ("EmailDoubleCheck" repeats "Email"). Names are compared
 * without regard to ASCII case. The program's checks and dovra-check's
 * look at a form both ask here; the checks ask for every field of a
 * request, so the tests are inline.
 */
#ifndef FORMMAILER_FIELD_NAMES_H
#define FORMMAILER_FIELD_NAMES_H

#include "tesk-str.h"

const char FieldConfigName[] = "Config";
const char FieldEmailPart[] = "Email";
const char FieldDoubleCheckPart[] = "DoubleCheck";

inline int FieldIsEmail(const char *name) {
    const char *found;
    StrFindNoCase(name, FieldEmailPart, &found);
    return found != nullptr;
}

/* The length of the partner's name, which name begins with; -1 when name is no DoubleCheck. */
inline int FieldDoubleCheckPartner(const char *name) {
    const char *found;
    StrFindNoCase(name, FieldDoubleCheckPart, &found);
    return found ? (int)(found - name) : -1;
}

#endif
