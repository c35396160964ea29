/*
 * cgi - the boundary to the web server: the request from the CGI environment,
 * the response on standard output, the day's request log, the e-mail address
 * check, URL decoding and file access with retries.
 *
 * Layer: above tesk-core, tesk-memory and tesk-str, beside socket and
 * program-directory; it calls the platform layer (standard input, files),
 * the runtime and program-directory (the request log's folder), and
 * nothing above them.
 *
 * CgiInit() runs once per request; CgiGetQuery() and CgiReadQuery() then hand
 * out the request text, which a large POST body delivers only on demand.
 * CgiContentType() (or CgiPageHeader() with a status), CgiHeader() or
 * CgiRedirect() comes before any page text, which CgiPrint(), CgiText() and
 * CgiWrite() write; CgiEmptyAnswer() is an answer without one. Every byte of
 * a response goes out through these, and each header carries the lines that
 * CgiAllowOrigin() and CgiRetryAfter() asked for. CgiComment() writes
 * nothing until the HTML content-type header has gone out.
 * FileAppend() adds whole lines (or blocks) to a file that several
 * instances append to, as the request log and the archive do.
 */
#ifndef TESKCORE_CGI_H
#define TESKCORE_CGI_H

#include <stdio.h>

#include "tesk-core.h"

/*
 * A POST body of up to this many bytes is read at once; a longer one on
 * demand. 512 bytes hold the body of a small form, such as a contact form
 * of a few short fields; a longer body would gain nothing from a larger
 * fixed buffer, since the field list reads it straight into its own.
 */
const int CgiBodyAtOnceMax = 512;

int CgiInit(void);
int CgiGetQuery(const char **query, int *length);
int CgiReadQuery(char *dest, int count);
int CgiDone(void);
/* The remote address as the web server gave it, or null. */
const char *CgiRemoteAddress(void);
/*
 * The request's CONTENT_TYPE, HTTP_ACCEPT, REQUEST_METHOD, HTTP_ORIGIN,
 * HTTP_REFERER and HTTP_HOST (else SERVER_NAME) as the web server gave
 * them, or null.
 */
const char *CgiRequestType(void);
const char *CgiAccept(void);
const char *CgiMethod(void);
const char *CgiOrigin(void);
const char *CgiReferer(void);
const char *CgiHost(void);
/* The body's length as CONTENT_LENGTH announced it, which may be more than arrived. */
int CgiAnnouncedLength(void);

/* The leading digits of text ('12abc' is 12; a sign or a blank first gives 0); null gives 0. */
int CgiParseNumber(const char *text);
/*
 * A decimal number as the C library's strtol() reads one (white space, a
 * sign, digits), held at the limits of int instead of overflowing.
 */
int CgiParseDecimal(const char *text);
int CgiUrlDecode(const char *source, char *dest);

/* The address rules (cgi-email.cpp). CgiValidEmail() is the rule for a form's e-mail fields. */
int CgiValidEmail(const char *text);
/* One bare address local-part@domain, blanks and tabs around it allowed. */
int CgiIsAddressSpec(const char *text);
/* An octet that an atom may hold (RFC 5322 atext, and every octet above 127). */
int CgiIsAtomCharacter(char character);
/* A host name has at most 253 characters: 255 octets in DNS's form, with its length octets. */
const int CgiHostNameMax = 253;
/* A letter, a digit, "-" or "." (RFC 1123). */
int CgiIsHostCharacter(char character);
/* 1 to CgiHostNameMax host characters. */
int CgiIsHostName(const char *text, int length);

/* A response without a Status line has this status. */
const int CgiStatusOk = 200;

int CgiContentType(void);
/* CgiContentType() with a Status line before it unless status is CgiStatusOk. */
int CgiPageHeader(int status);
/*
 * The header of a response of another type than HTML: a Status line unless
 * status is CgiStatusOk, then the Content-Type type, with the charset
 * parameter when charset is not null. The comments stay off: they are HTML
 * and have no place in such a body.
 */
int CgiHeader(int status, const char *type, const char *charset);
int CgiRedirect(const char *url);
/* An answer of status without a body: its own header lines (each ending in "\n"), then the end. */
int CgiEmptyAnswer(int status, const char *lines);
/*
 * Every header from now on lets a script of origin read the answer (CORS):
 * Access-Control-Allow-Origin with origin, and Vary: Origin. origin must
 * hold no line end and live until the process ends.
 */
int CgiAllowOrigin(const char *origin);
/* The next header carries Retry-After with the seconds. */
int CgiRetryAfter(int seconds);
int CgiPrint(const char *format, ...) TESK_PRINTF(1, 2);
/* text, or the length bytes at data, written as they are. */
int CgiText(const char *text);
int CgiWrite(const char *data, int length);
int CgiComment(const char *format, ...) TESK_PRINTF(1, 2);
/*
 * CgiComment(text) for a constant text. Made before the content-type header,
 * it waits for the end of the page: CgiDone() writes it when a content-type
 * header went out meanwhile (a redirect carries no comment). Up to
 * CgiPageCommentsMax such texts wait, each once, in the order made.
 */
const int CgiPageCommentsMax = 3; /* the request log's, the archive's and the rate limit's */
int CgiCommentOnPage(const char *text);

/* Appends one line to the day's log under directory (relative, ending in a backslash). */
int CgiLog(const char *directory, const char *format, ...) TESK_PRINTF(2, 3);
/* The name of the file that CgiLog() writes today, by the local date; 0 when it does not fit. */
int CgiLogFileName(char *name, int size);

int FileOpen(FILE **file, const char *path, int *size, const char *mode);
int FileRead(FILE *file, void *dest, int count, int *read);
int FileWrite(FILE *file, const void *data, int count, int *written);
int FileClose(FILE **file);

/* One block of bytes of FileAppend(). */
struct FileBlock {
    const void *data;
    int length;
};

/*
 * Appends count blocks to the file at path, opened with mode (an append
 * mode), each block in one write, under the file's append lock: whole, or
 * not at all, since a write cut short takes back every block of the call.
 * A file that the blocks would take past the largest int is left as it is,
 * as sizes are ints. offset, when given, receives the file's size before
 * the blocks. 1 when every block went in.
 */
int FileAppend(const char *path, const char *mode, const FileBlock *blocks, int count, int *offset);

#endif
