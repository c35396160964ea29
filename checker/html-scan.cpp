/*
 * html-scan - tags and attributes of a page (see html-scan.h).
 */
#include "html-scan.h"

#include <stdio.h>
#include <string.h>

#include "tesk-str.h"

// Walks a NUL-terminated page from one tag to the next without building a tree. HtmlScanStart()
// sets the scanner on the text, each HtmlNextTag() call fills a tag and moves the position behind
// it, and HtmlAttribute() searches that tag's own stretch of text on demand. Scanner and tag hold
// pointers into the page, so the text must stay in place and unchanged while either is in use.
static const char *const RawTextTags[] = {"script", "style"};
static const char CommentStart[] = "<!--";
static const char CommentEnd[] = "-->";

static int IsSpace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
           character == '\f';
}

static int IsLetter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

void HtmlScanStart(HtmlScanner *scanner, const char *text) {
    scanner->position = text;
    scanner->counted = text;
    scanner->line = 1;
}

// Counting resumes where the last call stopped, so a page is counted once overall; positions must
// therefore never go backwards.
static int LineAt(HtmlScanner *scanner, const char *position) {
    for (; scanner->counted < position; scanner->counted++)
        if (*scanner->counted == '\n')
            scanner->line++;
    return scanner->line;
}

/* Past the first occurrence of marker, or at the end of the text. */
static const char *Past(const char *from, const char *marker) {
    const char *found = strstr(from, marker);
    return found ? found + strlen(marker) : from + strlen(from);
}

/* The '>' that ends a tag, passing over quoted values; or the end of the text. */
static const char *TagEnd(const char *at) {
    // Holds the open quote character, so the '>' in alt="a>b" does not end the tag; a quote left
    // open runs to the end of the text.
    char quote = 0;

    for (; *at; at++) {
        if (quote) {
            if (*at == quote)
                quote = 0;
        } else if (*at == '"' || *at == '\'') {
            quote = *at;
        } else if (*at == '>') {
            return at;
        }
    }
    return at;
}

/* Behind the text of a <script> or <style>: at its closing tag. */
static const char *SkipRawText(const char *at, const char *name) {
    const char *found;
    char closing[HtmlNameSize + 2];

    snprintf(closing, sizeof closing, "</%s", name);
    StrFindNoCase(at, closing, &found);
    // Stops on the closing tag itself, not behind it, so the next HtmlNextTag() call reports it.
    return found ? found : at + strlen(at);
}

static int IsRawTextTag(const char *name) {
    for (const char *raw : RawTextTags)
        if (StrEqual(name, raw))
            return 1;
    return 0;
}

static void ReadTag(HtmlScanner *scanner, const char *at, HtmlTag *tag) {
    int length = 0;

    tag->line = LineAt(scanner, at);
    at++;
    tag->closing = *at == '/';
    if (tag->closing)
        at++;
    // An overlong name is cut but still read to its end, so that its rest is not taken for an
    // attribute.
    for (; *at && !IsSpace(*at) && *at != '>' && *at != '/'; at++)
        if (length < HtmlNameSize - 1)
            tag->name[length++] = StrFoldCase(*at);
    tag->name[length] = '\0';
    tag->attributes = at;
    tag->end = TagEnd(at);
    // At the end of the text the position stays on the NUL, since a step further would leave the
    // string.
    scanner->position = *tag->end ? tag->end + 1 : tag->end;
    if (!tag->closing && IsRawTextTag(tag->name))
        scanner->position = SkipRawText(scanner->position, tag->name);
}

int HtmlNextTag(HtmlScanner *scanner, HtmlTag *tag) {
    const char *at = scanner->position;

    while ((at = strchr(at, '<')) != nullptr) {
        // Must come before the "<!" case, which would end a comment at the first '>' inside it.
        if (strncmp(at, CommentStart, strlen(CommentStart)) == 0) {
            at = Past(at + strlen(CommentStart), CommentEnd);
        } else if (at[1] == '!' || at[1] == '?') {
            at = Past(at, ">");
        } else if (IsLetter(at[1]) || (at[1] == '/' && IsLetter(at[2]))) {
            ReadTag(scanner, at, tag);
            return 1;
        } else {
            at++;
        }
    }
    // Leaves the position on the NUL, so further calls return 0 again.
    scanner->position += strlen(scanner->position);
    return 0;
}

static void CopyValue(const char *from, int length, char *value, int capacity) {
    snprintf(value, capacity, "%.*s", length, from);
}

int HtmlAttribute(const HtmlTag *tag, const char *name, char *value, int capacity) {
    const char *at = tag->attributes;
    int wanted = (int)strlen(name);

    while (at < tag->end) {
        while (at < tag->end && (IsSpace(*at) || *at == '/'))
            at++;
        const char *start = at;
        while (at < tag->end && !IsSpace(*at) && *at != '=' && *at != '/')
            at++;
        int length = (int)(at - start);
        // Blanks may stand around '=': name = "a" reads like name="a". After a bare attribute this
        // already reaches the next name.
        while (at < tag->end && IsSpace(*at))
            at++;
        const char *text = at;
        int textLength = 0;
        if (at < tag->end && *at == '=') {
            at++;
            while (at < tag->end && IsSpace(*at))
                at++;
            char quote = (*at == '"' || *at == '\'') ? *at : 0;
            if (quote)
                at++;
            text = at;
            // Without quotes only a blank or the tag's end stops the value, so action=/cgi/dovra
            // keeps its slashes.
            while (at < tag->end && (quote ? *at != quote : !IsSpace(*at)))
                at++;
            textLength = (int)(at - text);
            if (quote && at < tag->end)
                at++;
        }
        // Comparing lengths first keeps "name" from matching "names"; of duplicate attributes the
        // first wins.
        if (length > 0 && length == wanted && StrEqualNoCaseN(start, name, length)) {
            CopyValue(text, textLength, value, capacity);
            return 1;
        }
        if (length == 0 && at < tag->end && start == at)
            at++;
    }
    value[0] = '\0';
    return 0;
}
