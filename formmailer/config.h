/*
 * config - the site owner's configuration file, dovradata\config.txt.
 *
 * Layer: above config-keys, whose table it reads to know each line's key;
 * it calls the CGI module's file access, decimal reader and comments,
 * tesk-str and the tracked memory. Everything that reads an entry includes
 * this header, which brings the keys and the entry record along.
 *
 * ConfigSetLoad() reads the file whole and fills numbered ConfigEntry records
 * from its "KEY: value" lines; BODY blocks stay inside the file's text, cut
 * off at their ":BODY" marker. A set always holds at least one entry once a
 * load has begun, also when the file is missing. ConfigSetLoadText() loads
 * bytes already read, and tells a listener what it did with each line, so
 * that a tool that checks a file follows this reading instead of a copy.
 */
#ifndef FORMMAILER_CONFIG_H
#define FORMMAILER_CONFIG_H

#include "config-keys.h"

/* Where a BODY block ends, ASCII case ignored, also inside a line. */
const char ConfigBodyMarker[] = ":BODY";
const int ConfigBodyMarkerLength = sizeof(ConfigBodyMarker) - 1;

struct ConfigSet {
    ConfigEntry *entries;
    int count;
    char *text;
    int size;
    /*
     * The array keeps its room when CONFIGCOUNT shrinks the set: capacity
     * entries are allocated, and those from count on are empty. A bit per
     * allocated entry tells the ones that lines may have written, so that
     * dropping or releasing entries looks only at those.
     */
    int capacity;
    unsigned long long *written;
};

/* What kind of key a line has, as the loader tells them apart. */
enum ConfigLineKind {
    ConfigLineUnknown, /* no key the loader knows: the line is passed over */
    ConfigLineText,    /* a text key: SERVER, TO, ... and the optional keys */
    ConfigLineRequired,
    ConfigLineBody,
    ConfigLineConfig,
    ConfigLineConfigCount
};

/* Whether the loader took a line, or why it passed over it. */
enum ConfigLineResult {
    ConfigLineTaken,
    ConfigLineIgnored,       /* an unknown key */
    ConfigLineNowhere,       /* a setting while no entry is current (CONFIGCOUNT dropped it) */
    ConfigLineOutOfRange,    /* CONFIG whose number is not from 1 to the count */
    ConfigLineCountTooSmall, /* CONFIGCOUNT whose number is not above 0 */
    ConfigLineNoMarker,      /* BODY with no ":BODY" after it: read on as ordinary lines */
    ConfigLineTooLong        /* a line that does not fit: the reading ends before it */
};

/*
 * What the loader did with one line, for a listener. Offsets count in the
 * set's text, which holds the file's bytes from its first on. key and value
 * live only for the call.
 */
struct ConfigLineReport {
    int offset;        /* of the line's first byte */
    int length;        /* its bytes up to the line end; a line too long counts whole */
    const char *key;   /* the text before the first ':', or the whole line */
    const char *value; /* the text after it, leading blanks skipped; "" without a ':' */
    int hasColon;
    ConfigLineKind kind;
    int textKey; /* for ConfigLineText, its ConfigKeyId; else -1 */
    int entry;   /* the entry current when the line was read, from 1; 0 for none */
    ConfigLineResult result;
    int number;      /* CONFIG and CONFIGCOUNT: the number read */
    int countBefore; /* the set's count before the line and after it */
    int countAfter;
    int current; /* the current entry after the line; 0 when lines go nowhere */
    /* A BODY block that was found: its text, the marker, and where the reading goes on. */
    int bodyStart;
    int bodyEnd;
    int resume;
};

/* Told of every line that a load applies or passes over, in the order of the file. */
struct ConfigListener {
    void (*line)(void *context, const ConfigLineReport *report);
    void *context;
};

int ConfigSetCreate(ConfigSet **set);
int ConfigSetLoad(ConfigSet *set, const char *path);
/*
 * ConfigSetLoad() on the size bytes of a file already in memory (its last
 * byte is not read, as from a file), telling listener, when it is not null,
 * of each line.
 */
int ConfigSetLoadText(ConfigSet *set, const char *bytes, int size, const ConfigListener *listener);
int ConfigSetDestroy(ConfigSet **set);

/* The UTF-8 byte order mark, which the loader passes over at the start of the text. */
const char ConfigByteOrderMark[] = "\xEF\xBB\xBF";
const int ConfigByteOrderMarkLength = sizeof(ConfigByteOrderMark) - 1;
/* Where the lines of a file's text begin: behind a byte order mark, if there is one. */
const char *ConfigTextStart(const char *text);

#endif
