/*
 * expand - a configured text filled with the submitted values.
 *
 * Layer: low in the form mailer, just above the field list (fields.h), on
 * it and the core. Every module that fills in a template calls it: the
 * addresses, the message, the dialogue, the request's log line and the
 * checker's view of the placeholders. It calls nothing of the form mailer
 * but the field list.
 *
 * A placeholder is "&", a field's name and ";". ExpandMessageText() writes a
 * copy of a text in which each placeholder that names a field (ASCII case
 * ignored; the first field of that name) is replaced by the field's value,
 * and everything else stays as written:
 *
 *	char line[ConfigTextSize];
 *	int length = 0;
 *	ExpandMessageText(fields, entry->subject, line, sizeof line, &length);
 *
 * ExpandMessageLine() does the same for a text that must stay one line, a
 * header's or a command's.
 */
#ifndef FORMMAILER_EXPAND_H
#define FORMMAILER_EXPAND_H

#include "fields.h"

/*
 * The smallest room of an expansion. The output holds at most size - 2
 * characters, one byte fewer than the room would take besides the
 * terminator, so a room of 2 is the least that holds a text: the empty one.
 */
const int ExpandOutputMin = 2;

/*
 * A placeholder name has at most this many characters, 80 bytes with a
 * terminator. Form field names are short; a longer run behind an "&" is
 * taken for ordinary text, such as an "&" in a letter, and is not looked up.
 */
const int ExpandNameMax = 79;
/* A name ends before a byte of 32 or less, an "&" or a ";". */
int ExpandEndsName(char character);

/* Writes at most size - 2 characters and a terminator; length receives their count. */
int ExpandMessageText(const FieldList *fields, const char *text, char *output, int size,
                      int *length);
/* The same, with every carriage return and line feed of the result dropped. */
int ExpandMessageLine(const FieldList *fields, const char *text, char *output, int size);
/*
 * 1 when text holds a placeholder: a visitor who sends a field of its name
 * decides that part of the text, whatever fields this request has.
 */
int ExpandTakesField(const char *text);

#endif
