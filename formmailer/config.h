/*
 * config - the site owner's configuration file, dovradata\config.txt.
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

/* Where a BODY block ends, ASCII case ignored, also inside a line. */
const char ConfigBodyMarker[] = ":BODY";
const int ConfigBodyMarkerLength = sizeof(ConfigBodyMarker) - 1;

/* Every configured text, and every line of the file, fits in this many bytes. */
const int ConfigTextSize = 320;

struct ConfigEntry {
    char server[ConfigTextSize];
    char log[ConfigTextSize];
    char to[ConfigTextSize];
    char from[ConfigTextSize];
    char subject[ConfigTextSize];
    char success[ConfigTextSize];
    char *required;     /* "name,other," or null */
    int requiredSize;   /* bytes allocated for required */
    int requiredLength; /* characters in required */
    char *body;         /* inside the set's text, or null */
    /* The texts of the optional keys, made by the first line that sets one of them. */
    struct ConfigOptional *optional;
};

/*
 * The names of an entry's REQUIRED list, one after the other, each exactly
 * as written before its ',' (the loader ends every value with one):
 *
 *	ConfigRequiredCursor cursor = ConfigRequiredStart(entry);
 *	while (ConfigRequiredNext(&cursor))
 *	    ... cursor.name, cursor.length ...
 */
struct ConfigRequiredCursor {
    const char *rest; /* the list after the current name; null for no list */
    const char *name; /* not terminated: length characters */
    int length;
};

inline ConfigRequiredCursor ConfigRequiredStart(const ConfigEntry *entry) {
    return {entry->required, nullptr, 0};
}

inline int ConfigRequiredNext(ConfigRequiredCursor *cursor) {
    const char *rest = cursor->rest;
    if (!rest)
        return 0;
    int length = 0;
    while (rest[length] && rest[length] != ',')
        length++;
    if (!rest[length])
        return 0;
    cursor->name = rest;
    cursor->length = length;
    cursor->rest = rest + length + 1;
    return 1;
}

/*
 * The optional keys: each has a text like the six above, but lives outside
 * the entry, so that an entry whose lines set none of them costs no more
 * than one pointer for all of them, however many keys there are.
 */
enum ConfigOptionalKey {
    ConfigReplyTo,  /* the Reply-To template */
    ConfigHoneypot, /* the trap field's name */
    ConfigCharset,  /* the pages' charset */
    ConfigPort,     /* the server's TCP port, 25 when unset */
    ConfigTls,      /* "starttls" or "implicit": the connection is encrypted */
    ConfigUser,     /* the login name, sent only over a verified TLS connection */
    ConfigPassword, /* its password, never shown */
    ConfigAttach,   /* the KB that uploaded files may take in all */
    ConfigArchive,  /* "yes": each submission is kept in the archive (archive.h) */
    /* the days that the archive keeps */
    ConfigArchiveDays,
    ConfigOptionalCount
};

struct ConfigOptional {
    char text[ConfigOptionalCount][ConfigTextSize];
};

/* The key's text in the entry; empty when no line set it. */
const char *ConfigOptionalText(const ConfigEntry *entry, ConfigOptionalKey key);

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

/* The keys that shape the file rather than set a text of the entry. */
const char ConfigKeyRequired[] = "REQUIRED";
const char ConfigKeyBody[] = "BODY";
const char ConfigKeyConfig[] = "CONFIG";
const char ConfigKeyConfigCount[] = "CONFIGCOUNT";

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
    int textKey; /* for ConfigLineText, its index in ConfigKeyName()'s order; else -1 */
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
int ConfigReadLine(const char **position, char *line, int capacity);
int ConfigSetClear(ConfigSet *set);
int ConfigSetDestroy(ConfigSet **set);

/* The UTF-8 byte order mark, which the loader passes over at the start of the text. */
const char ConfigByteOrderMark[] = "\xEF\xBB\xBF";
const int ConfigByteOrderMarkLength = 3;
/* Where the lines of a file's text begin: behind a byte order mark, if there is one. */
const char *ConfigTextStart(const char *text);

/*
 * The keys whose value the loader copies into a text of the entry, in the
 * loader's own order, for tools that show or check a file. An index outside
 * 0 to ConfigKeyCount() - 1 gives null. REQUIRED, BODY, CONFIG and
 * CONFIGCOUNT shape the file and are not among them.
 */
int ConfigKeyCount(void);
const char *ConfigKeyName(int index);
const char *ConfigKeyValue(const ConfigEntry *entry, int index);
/* Every key the loader knows: those of ConfigKeyName(), then the four above. */
int ConfigKnownKeyCount(void);
const char *ConfigKnownKeyName(int index);

#endif
