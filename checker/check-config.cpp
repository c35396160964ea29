/*
 * check-config - the configuration as the program sees it (see check-config.h).
 */
#include "check-config.h"

#include <stdio.h>
#include <string.h>

#include "config-walk.h"
#include "entries.h"
#include "findings.h"
#include "tesk-str.h"

/* The last printable ASCII byte, '~': 127 is a control byte, and the bytes above are no ASCII. */
static const int PrintableLast = 126;
/* Room for a byte as ShowByte() shows it: "'x'" or "0xFF" and the terminator, rounded up. */
static const int ShownByteSize = 8;

/* A byte as it can be shown: itself between quotes, or its code. */
static void ShowByte(char byte, char *shown, int size) {
    unsigned char code = (unsigned char)byte;

    if (code > ' ' && code <= PrintableLast)
        snprintf(shown, size, "'%c'", byte);
    else
        snprintf(shown, size, "0x%02X", code);
}

static void CheckLastByte(const CheckText *text) {
    char shown[ShownByteSize];

    /* The loader drops blanks at a line's end: losing one loses nothing. */
    if (text->size == 0 || text->lost == '\0' || StrIsBlank(text->lost))
        return;
    ShowByte(text->lost, shown, sizeof shown);
    Finding(FindingError, CheckTextLineCount(text),
            "no line end at the end of the file: the program never reads a file's last byte, "
            "so this line loses its last character %s",
            shown);
}

static void CheckFileBytes(const CheckText *text) {
    if (StrEqualN(text->bytes, ConfigByteOrderMark, ConfigByteOrderMarkLength))
        Finding(FindingWarning, 1,
                "a UTF-8 byte order mark begins the file; Dovra passes over it, but other "
                "programs may take it for a part of the first key: save the file without it");
    if (strstr(text->bytes, "\r\n") ||
        (text->size >= 2 && text->bytes[text->size - 2] == '\r' && text->lost == '\n'))
        Finding(FindingNote, 0, "the lines end in CR LF, as Windows writes them: that is fine");
}

int CheckConfig(ConfigSet *set, const CheckText *text) {
    ConfigWalk walk;

    CheckFileBytes(text);
    int loaded = ConfigWalkRun(&walk, set, text);
    if (loaded) {
        CheckLastByte(text);
        CheckEntries(set, &walk);
    }
    ConfigWalkRelease(&walk);
    return loaded;
}
