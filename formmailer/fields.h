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
 *
 * The module is in the form mailer's lowest layer: it calls only the CGI
 * module (for the request text) and the core. The readers of a request
 * build the list through it: FieldListParse() here for a URL-encoded form,
 * the multipart reader for a form with files, which records the uploaded
 * files in a FieldFiles of FieldFilesCreate() and hands it to the list;
 * FieldListClear() releases them with the fields.
 */
#ifndef FORMMAILER_FIELDS_H
#define FORMMAILER_FIELDS_H

/*
 * The longest request text that is decoded: 50 KiB, many times what the
 * text fields of a form hold, and small enough to be read and split in
 * memory whole; files come on top of it (multipart.h).
 */
const int FieldListTextMax = 51200;
/*
 * The buffer's room beyond the request text: one byte for its terminator
 * and a round margin. bufferSize, margin included, is the measure from
 * which the SMTP sender sizes its work, so every reader of a request adds
 * the same.
 */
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

/* One uploaded file; its name lies in the list's buffer, the rest in the request's body. */
struct FieldFile {
    const char *name; /* the file's name without a path, never empty: the field's value */
    const char *type; /* the part's Content-Type as sent (typeLength bytes, not terminated) */
    int typeLength;
    const char *content;
    int length;
};

/* The files of one request, and the body that holds their contents. */
struct FieldFiles {
    char *body; /* the request's body, bodySize bytes of tracked memory */
    int bodySize;
    FieldFile *items; /* count files of tracked memory, or null */
    int count;
    int total; /* bytes of all contents */
};

struct FieldList {
    Field *items;
    int count;
    char *buffer;
    int bufferSize;                   /* request length plus FieldListBufferSlack */
    FieldIndexEntry *index = nullptr; /* count entries; null while count is 0 */
    FieldFiles *files = nullptr;      /* the files of a multipart request, or null */
};

int FieldListCreate(FieldList **list);
int FieldListParse(FieldList *list);
/*
 * Fills list with count fields, names[i] with values[i], copied into its
 * buffer and indexed as FieldListParse() leaves a list, for fields that
 * come from elsewhere than a request. The buffer has the room of a request
 * text of textLength bytes, as FieldListParse() gives it, or of the fields'
 * own length when they do not fit in that.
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
/*
 * Takes every field whose name is name, ASCII case ignored, out of the list,
 * the others keeping their order: a field that must reach neither the mail
 * nor the log (a CAPTCHA's token). 1 when one was taken out.
 */
int FieldListRemove(FieldList *list, const char *name);
int FieldListClear(FieldList *list);
int FieldListDestroy(FieldList **list);

/*
 * An empty record of files. Its filler allocates body and items from
 * tracked memory with the sizes it records; FieldFilesDestroy() releases
 * them and the record, and sets the caller's reference to none.
 */
int FieldFilesCreate(FieldFiles **files);
int FieldFilesDestroy(FieldFiles **files);

#endif
