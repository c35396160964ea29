/*
 * html-scan - a small, tolerant scanner of HTML tags and their attributes,
 * enough to find the forms of a page and their fields. It is no parser:
 * text between tags is passed over, comments, <!...> and <?...> are
 * skipped, and the contents of <script> and <style> are never taken for
 * tags. Broken markup ends a tag at the next '>' outside quotes.
 *
 *	HtmlScanner scanner;
 *	HtmlTag tag;
 *	HtmlScanStart(&scanner, text);
 *	while (HtmlNextTag(&scanner, &tag))
 *	    if (StrEqual(tag.name, "input") && HtmlAttribute(&tag, "name", name, sizeof name)) ...
 *
 * Tag names come in lower case; attribute names are compared without
 * regard to case; values are taken as written, without decoding entities.
 *
 * Part of the checker, at its bottom; it calls tesk-str alone.
 */
#ifndef CHECKER_HTML_SCAN_H
#define CHECKER_HTML_SCAN_H

/* Tag names longer than this are cut; no tag that matters here comes close. */
const int HtmlNameSize = 32;

struct HtmlScanner {
    const char *position;
    const char *counted; /* line ends are counted up to here */
    int line;
};

struct HtmlTag {
    char name[HtmlNameSize]; /* lower case */
    int closing;             /* </name> */
    int line;                /* where the tag begins, from 1 */
    const char *attributes;  /* the text after the name */
    const char *end;         /* the closing '>', or the end of the text */
};

void HtmlScanStart(HtmlScanner *scanner, const char *text);
int HtmlNextTag(HtmlScanner *scanner, HtmlTag *tag);
/* 1 with the value (cut to capacity - 1 bytes) when the tag has the attribute; "" when bare. */
int HtmlAttribute(const HtmlTag *tag, const char *name, char *value, int capacity);

#endif
