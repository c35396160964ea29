/*
 * form-check - an HTML page's forms against the configuration: for each
 * form whose action names the program, the entry that it chooses (as the
 * program's SelectConfigEntry() follows its Config field), the REQUIRED
 * names it has no field for, the placeholders that name none of its
 * fields, a UTF-8 page for an entry without CHARSET, a HONEYPOT trap that
 * it has no field for or that it hides with type="hidden", a file field
 * that the form does not send as multipart/form-data or whose entry has no
 * ATTACH, and its own faults (an "Email" field that takes no address, a
 * DoubleCheck field without its partner, GET with a text area).
 *
 * An action names the program when its last path step is "dovra" or the
 * name of a file in the program's directory.
 *
 * Part of the checker, above html-scan, placeholders, config-text and the
 * findings; it calls those and the program's submission checks, field
 * list, key table, ATTACH rule and e-mail rule.
 */
#ifndef CHECKER_FORM_CHECK_H
#define CHECKER_FORM_CHECK_H

#include "fields.h"
#include "config.h"

/* 0 when the page cannot be read; programDirectory ends in '/' or is empty. */
int CheckForms(const ConfigSet *set, const char *pagePath, const char *programDirectory);
/*
 * The fields that the page's first form for configuration number sends as
 * the page stands (values as written, unchecked boxes left out), after a
 * line that names the form. Null when the page cannot be read or no form
 * for the program chooses that configuration, which is said on standard
 * error with the forms that the page has. FieldListDestroy() releases the
 * list.
 */
FieldList *FormFieldsFor(const ConfigSet *set, const char *pagePath, const char *programDirectory,
                         int number);

#endif
