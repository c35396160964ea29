/*
 * config-text - the bytes of a config.txt as dovra-check reads them, beside
 * the text that the program's loader sees in them.
 *
 * The loader never reads a file's last byte and passes over a byte order
 * mark at its start; CheckText keeps the whole file, the byte that is lost
 * and where the loader's lines begin. A LineCounter turns positions in the
 * text into line numbers as editors count them (a line feed, a carriage
 * return and line feed, or a carriage return alone end a line); positions
 * must be asked for in ascending order.
 *
 * Part of the checker, at its bottom; it calls the CGI module's file access
 * and the configuration's reading of a file's start (ConfigTextStart()).
 */
#ifndef CHECKER_CONFIG_TEXT_H
#define CHECKER_CONFIG_TEXT_H

struct CheckText {
    char *bytes;       /* size + 1 bytes: the file, NUL behind; the loader's last byte is cut */
    int size;          /* the file's size */
    char lost;         /* the file's last byte, which the loader does not read; 0 when empty */
    const char *lines; /* where the loader's lines begin */
};

/* 0 when the file cannot be opened or read whole. */
int CheckTextRead(CheckText *text, const char *path);
void CheckTextRelease(CheckText *text);
/* The number of lines in the whole file. */
int CheckTextLineCount(const CheckText *text);

struct LineCounter {
    const CheckText *text;
    int index; /* of the next byte to count */
    int line;
};

void LineCounterStart(LineCounter *counter, const CheckText *text);
/* The line on which position lies; position must not be before the last one asked for. */
int LineCounterAt(LineCounter *counter, const char *position);

#endif
