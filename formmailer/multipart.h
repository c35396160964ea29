/*
 * multipart - a form sent as multipart/form-data (RFC 7578), as a page with
 * a file field sends it, read into the form's fields.
 *
 * MultipartRequested() tells whether the request is such a form: a body
 * whose CONTENT_TYPE is multipart/form-data. MultipartParse() then reads the
 * body whole, at most bound bytes of it, and fills the FieldList exactly as
 * FieldListParse() fills it from the same fields sent URL-encoded: names and
 * values in their order, the bytes taken as they came. A file field's value
 * is the file's name without the path a browser may add. The files' contents
 * stay in the body, listed in list->files, until FieldListClear() releases
 * them with MultipartRelease().
 */
#ifndef FORMMAILER_MULTIPART_H
#define FORMMAILER_MULTIPART_H

#include "fields.h"

/* Room in a body for the parts' boundaries and headers, beside the text and the files. */
const int MultipartHeadersRoom = 65536;
/* RFC 2046 allows boundaries of 1 to this many characters. */
const int MultipartBoundaryMax = 70;

enum MultipartResult {
    MultipartRead,      /* the fields are in the list */
    MultipartTooLong,   /* the text fields, written as a URL-encoded request, pass its cap */
    MultipartMalformed, /* no boundary, a part without a name, a body cut short */
    MultipartTooLarge   /* the body is longer than the bound: it was not read */
};

/* One uploaded file; its name lies in the list's buffer, the rest in the body. */
struct FormFile {
    const char *name; /* the file's name without a path, never empty: the field's value */
    const char *type; /* the part's Content-Type as sent (typeLength bytes, not terminated) */
    int typeLength;
    const char *content;
    int length;
};

struct FormFiles {
    char *body; /* the request's body, bodySize bytes of tracked memory */
    int bodySize;
    FormFile *items; /* count files, or null */
    int count;
    int total; /* bytes of all contents */
};

int MultipartRequested(void);
MultipartResult MultipartParse(FieldList *list, int bound);
void MultipartRelease(FormFiles **files);

#endif
