/*
 * multipart - a form sent as multipart/form-data (RFC 7578), as a page with
 * a file field sends it, read into the form's fields.
 *
 * It stands above the fields module, whose FieldList and FieldFiles it
 * fills, and mime.h, which reads its header values and their parameters;
 * it calls nothing else of the form mailer: below it are only the CGI
 * module (the request's type and body) and the core.
 *
 * MultipartRequested() tells whether the request is such a form: a body
 * whose CONTENT_TYPE is multipart/form-data. MultipartParse() then reads the
 * body whole, at most bound bytes of it, and fills the FieldList exactly as
 * FieldListParse() fills it from the same fields sent URL-encoded: names and
 * values in their order, the bytes taken as they came. A file field's value
 * is the file's name (filename, or filename* decoded) without the path a
 * browser may add; a part whose name is empty carries no file. The files' contents
 * stay in the body, listed in list->files, until FieldListClear() releases
 * them with the fields.
 */
#ifndef FORMMAILER_MULTIPART_H
#define FORMMAILER_MULTIPART_H

#include "fields.h"

/*
 * Room in a body for the parts' boundaries and headers, beside the text and
 * the files. A part's delimiter and headers take some 150 bytes with a
 * file's name and type, so 64 KiB frames some 400 parts, far more than a
 * form with files has, and still bounds a body that is all headers.
 */
const int MultipartHeadersRoom = 65536;
/* RFC 2046 allows boundaries of 1 to this many characters. */
const int MultipartBoundaryMax = 70;

enum MultipartResult {
    MultipartRead,      /* the fields are in the list */
    MultipartTooLong,   /* the text fields, written as a URL-encoded request, pass its cap */
    MultipartMalformed, /* no boundary, a part without a name, a body cut short */
    MultipartTooLarge   /* the body is longer than the bound: it was not read */
};

int MultipartRequested(void);
MultipartResult MultipartParse(FieldList *list, int bound);

#endif
