/*
 * template - the site owner's configuration file, dovradata\config.txt.
 *
 * ConfigSetLoad() reads the file whole and fills numbered ConfigEntry records
 * from its "KEY: value" lines; BODY blocks stay inside the file's text, cut
 * off at their ":BODY" marker. A set always holds at least one entry once a
 * load has begun, also when the file is missing.
 */
#ifndef FORMMAILER_TEMPLATE_H
#define FORMMAILER_TEMPLATE_H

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

int ConfigSetCreate(ConfigSet **set);
int ConfigSetLoad(ConfigSet *set, const char *path);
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

#endif
