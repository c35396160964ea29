/*
 * config - the decoded form fields of one request.
 *
 * FieldListParse() reads the whole request text into one buffer, splits it
 * at "&" and "=" and URL-decodes every name and value in place. The fields
 * keep the order of the request; users look them up by name themselves,
 * without regard to ASCII case.
 */
#ifndef FORMMAILER_CONFIG_H
#define FORMMAILER_CONFIG_H

/* The longest request text that is decoded. */
const int FieldListTextMax = 51200;

struct Field {
    char *name;
    char *value;
};

struct FieldList {
    Field *items;
    int count;
    char *buffer;
    int bufferSize; /* request length plus 100 */
};

int FieldListCreate(FieldList **list);
int FieldListParse(FieldList *list);
int FieldListClear(FieldList *list);
int FieldListDestroy(FieldList **list);

#endif
