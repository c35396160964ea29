/*
 * field-names - the form field names that steer the checks: the field
 * "Config" chooses the configuration, a field whose name holds "Email"
 * must hold an e-mail address, and a field whose name holds "DoubleCheck"
 * must repeat its partner, the field named by the part of its name before
 * "DoubleCheck" ("EmailDoubleCheck" repeats "Email"). Names are compared
 * without regard to ASCII case. The program's checks and dovra-check's
 * look at a form both ask here.
 */
#ifndef FORMMAILER_FIELD_NAMES_H
#define FORMMAILER_FIELD_NAMES_H

extern const char FieldConfigName[];

int FieldIsEmail(const char *name);
/* The length of the partner's name, which name begins with; -1 when name is no DoubleCheck. */
int FieldDoubleCheckPartner(const char *name);

#endif
