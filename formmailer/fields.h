/*
 * fields - the decoded form fields of one request.
 *
 * FieldListParse() reads the whole request text into one buffer, splits it
 * at "&" and "=" and URL-decodes every name and value in place. The fields
 * keep the order of the request. FieldListFind() is the one look-up by name,
 * without regard to ASCII case, for the checks and the expansion alike; an
 * index of the names, built once by FieldListParse() (or FieldListFromPairs()),
 * keeps the cost of a request in proportion to its size, however many names
 * it looks up.
 */
#ifndef FORMMAILER_FIELDS_H
#define FORMMAILER_FIELDS_H

/* The longest request text that is decoded. */
const int FieldListTextMax = 51200;
/* The buffer's room beyond the request text; the SMTP sender sizes its own work from it. */
const int FieldListBufferSlack = 100;

struct Field {
    char *name;
    char *value;
};

/* One field in the name index: sorted by name without case, then by position. */
struct FieldIndexEntry {
    const char *name;
    int position;    /* in items */
    int firstFilled; /* position of the first field of this name that is filled in, or -1 */
};

struct FieldList {
    Field *items;
    int count;
    char *buffer;
    int bufferSize;                    /* request length plus FieldListBufferSlack */
    FieldIndexEntry *index = nullptr;  /* count entries; null while count is 0 */
    struct FormFiles *files = nullptr; /* the files of a multipart request (multipart.h), or null */
};

int FieldListCreate(FieldList **list);
int FieldListParse(FieldList *list);
/*
 * Fills list with count fields, names[i] with values[i], copied into its
 * buffer and indexed as FieldListParse() leaves a list, for fields that
 * come from elsewhere than a request. The buffer has the room of a request
 * text of textLength bytes, or of the fields' own length when that is more.
 */
int FieldListFromPairs(FieldList *list, int count, const char *const *names,
                       const char *const *values, int textLength);
/*
 * The first field whose name equals the length characters at name without
 * regard to ASCII case, or null. FieldListFindFilled() passes over the
 * fields of that name whose value is empty or only blanks and tabs.
 */
const Field *FieldListFind(const FieldList *list, const char *name, int length);
const Field *FieldListFindFilled(const FieldList *list, const char *name, int length);
/* Builds the index of names of a list whose items are filled in. */
void FieldListIndex(FieldList *list);
int FieldListClear(FieldList *list);
int FieldListDestroy(FieldList **list);

#endif
