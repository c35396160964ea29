/*
 * config-keys - every key of config.txt, declared once, and the entry that
 * holds their texts.
 *
 * Layer: low in the form mailer, just above mime, whose charset rule it
 * calls; besides that it calls tesk-core and tesk-str alone. The loader
 * (config.cpp) finds each line's key here and stores its text where the
 * key's row says; the modules that use an entry, and dovra-check, read the
 * texts, the values and the rows from here too.
 *
 * The table has a row for each key, in the order of ConfigKeyId:
 *
 *	const ConfigKey *row = ConfigKeyAt(ConfigPort);
 *	row->name		PORT, as the file writes it
 *	row->place		ConfigInOptional: the text lives in ConfigOptional
 *	row->flags		ConfigKeySubmission
 *	row->rule		the reading of a PORT text as a port
 *	row->unset		25, what the rule gives while no line sets PORT
 *
 * ConfigKeyValue() gives the text of a key that has one; ConfigOptionalText()
 * that of an optional key, which is what the mail's modules ask for.
 * ConfigPortValue(), ConfigTlsValue(), ConfigAuthValue(), ConfigAttachKb(),
 * ConfigCaptchaValue(), ConfigCaptchaScoreValue() and ConfigRateLimitValue()
 * read the texts
 * that stand for a number or a name by their rows' rules; ConfigKeyAccepts()
 * tells, for any key, whether the program can use a text.
 *
 * Adding a key takes its name in ConfigKeyId, its row in config-keys.cpp,
 * and the code that gives it its effect.
 */
#ifndef FORMMAILER_CONFIG_KEYS_H
#define FORMMAILER_CONFIG_KEYS_H

/*
 * A line of the file holds at most 319 characters: a longer one ends the
 * reading, and site owners' files are written against that bound, so it is
 * a part of the file format rather than a tuning choice. Every configured
 * text is a part of one line, so it fits in as many bytes with its terminator.
 */
const int ConfigTextSize = 320;

/* Every key, in the order of the table. */
enum ConfigKeyId {
    /* The six texts that every entry holds. */
    ConfigServer,
    ConfigLog,
    ConfigTo,
    ConfigFrom,
    ConfigSubject,
    ConfigSuccess,
    /* The optional texts, which ConfigOptional holds in this order. */
    ConfigReplyTo,       /* the Reply-To template */
    ConfigHoneypot,      /* the trap field's name */
    ConfigCharset,       /* the pages' charset */
    ConfigPort,          /* the server's TCP port; unset: 25, or the port of TLS */
    ConfigTls,           /* "starttls" or "implicit": the connection is encrypted */
    ConfigUser,          /* the login name, sent only over a verified TLS connection */
    ConfigPassword,      /* its password, never shown */
    ConfigAttach,        /* the KB that uploaded files may take in all */
    ConfigAuth,          /* the login's mechanism: plain, login, xoauth2 or oauthbearer */
    ConfigTokenUrl,      /* the OAuth token endpoint, an https:// URL */
    ConfigClientId,      /* the OAuth client that asks for the token */
    ConfigClientSecret,  /* its secret, never shown */
    ConfigScope,         /* what the token is asked for */
    ConfigArchive,       /* "yes": each submission is kept in the archive (archive.h) */
    ConfigArchiveDays,   /* the days that the archive keeps */
    ConfigCaptcha,       /* the CAPTCHA provider: turnstile, hcaptcha or recaptcha */
    ConfigCaptchaSecret, /* the provider's secret for the site, never shown */
    ConfigCaptchaScore,  /* the least reCAPTCHA v3 score taken, such as 0.5 */
    ConfigRateLimit,     /* N/MINUTES: submissions per visitor address */
    ConfigOrigins,       /* the origins whose pages may post, between blanks */
    /* The keys that shape the file rather than set a text. */
    ConfigRequired,
    ConfigBody,
    ConfigSelect, /* CONFIG: which entry the lines after it fill */
    ConfigResize, /* CONFIGCOUNT: how many entries the set has */
    ConfigKeyTotal
};

const int ConfigOptionalFirst = ConfigReplyTo;
const int ConfigOptionalCount = ConfigRequired - ConfigReplyTo;

/*
 * The optional keys' texts live outside the entry, so that an entry whose
 * lines set none of them costs no more than one pointer for all of them,
 * however many keys there are. A key's text is its room, ConfigOptionalRoom():
 * the rooms count from the first optional key, not from the first key.
 */
struct ConfigOptional {
    char rooms[ConfigOptionalCount][ConfigTextSize];
};

inline char *ConfigOptionalRoom(ConfigOptional *optional, ConfigKeyId key) {
    return optional->rooms[key - ConfigOptionalFirst];
}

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
    ConfigOptional *optional;
};

/* Where a key's text lives, or what else its line does. */
enum ConfigKeyPlace {
    ConfigInEntry,      /* one of the entry's six texts: the row's text names it */
    ConfigInOptional,   /* the entry's ConfigOptional, in the order of the optional keys */
    ConfigInRequired,   /* the value and one ',' are added to the entry's REQUIRED list */
    ConfigInBody,       /* the lines after it, up to ":BODY", are the entry's BODY */
    ConfigChoosesEntry, /* the value is the number of the entry that the lines after it fill */
    ConfigSizesSet      /* the value is the number of entries */
};

/*
 * The flags of a row: ConfigKeyExpanded, the program fills in the text's
 * placeholders where it uses it; ConfigKeySecret, the text is never shown,
 * by the program or by dovra-check; ConfigKeySubmission, a key of the
 * submission to a provider (smtp-submit.h).
 */
const int ConfigKeyExpanded = 1;
const int ConfigKeySecret = 2;
const int ConfigKeySubmission = 4;
/* dovra-check shows the key only where a line sets it: a key that most files never name. */
const int ConfigKeyShownWhenSet = 8;

/*
 * The reading of a text that a line set, never empty: 1 when the program can
 * use it, with what it stands for in value, which is left alone otherwise.
 */
typedef int (*ConfigValueRule)(const char *text, int *value);

struct ConfigKey {
    const char *name; /* as written in the file, compared without ASCII case */
    ConfigKeyPlace place;
    char (ConfigEntry::*text)[ConfigTextSize]; /* for ConfigInEntry; else null */
    int flags;
    ConfigValueRule rule; /* null: the program takes any text */
    int unset;            /* what the rule gives while no line sets the key */
};

/* The row of key, or null for a number that is no key. */
const ConfigKey *ConfigKeyAt(int key);
/* The key whose name is name, ASCII case ignored and the whole text compared; -1 for none. */
int ConfigKeyFind(const char *name);

/*
 * The keys with a text of the entry come first, from 0 to ConfigKeyCount() - 1:
 * SERVER to ARCHIVEDAYS. Their names, and their texts in an entry; null for a
 * number outside them.
 */
int ConfigKeyCount(void);
const char *ConfigKeyName(int key);
const char *ConfigKeyValue(const ConfigEntry *entry, int key);
/* The text of an optional key in the entry; empty when no line set it. */
const char *ConfigOptionalText(const ConfigEntry *entry, ConfigKeyId key);

/*
 * What the text of key stands for, by the key's rule: 1 when the program can
 * use it. value receives what it stands for; for an empty text, which means
 * that no line set the key, and for a text the program cannot use, the key's
 * unset value.
 */
int ConfigKeyNumber(int key, const char *text, int *value);
/* 1 when the program can use text as the value of key, an empty text included. */
int ConfigKeyAccepts(int key, const char *text);

/* A port is a 16-bit number (RFC 793). */
const int ConfigPortMax = 65535;
/* A PORT text as a port: 1 for an empty text (port 25) or a number of 1 to ConfigPortMax. */
int ConfigPortValue(const char *text, int *port);

enum ConfigTlsMode { ConfigTlsNone, ConfigTlsStartTls, ConfigTlsImplicit };
/* The values of TLS, compared without case. */
const char ConfigTlsStartTlsName[] = "starttls";
const char ConfigTlsImplicitName[] = "implicit";
/* A TLS text as a mode: 1 for an empty text (no TLS) and for the two names. */
int ConfigTlsValue(const char *text, ConfigTlsMode *mode);

/*
 * The login that AUTH names; without AUTH, PLAIN where the server offers
 * it, else LOGIN. xoauth2 and oauthbearer log in with a token that the
 * provider's TOKENURL gives for CLIENTID.
 */
enum ConfigAuthChoice {
    ConfigAuthOffered,
    ConfigAuthPlain,
    ConfigAuthLogin,
    ConfigAuthXoauth2,
    ConfigAuthOauthBearer
};
/* The values of AUTH, compared without case, in the order of ConfigAuthChoice from ConfigAuthPlain.
 */
const char *const ConfigAuthNames[] = {"plain", "login", "xoauth2", "oauthbearer"};
/* An AUTH text as a choice: 1 for an empty text (what the server offers) and for the four names. */
int ConfigAuthValue(const char *text, ConfigAuthChoice *choice);
/* 1 for the choices whose login is a token: xoauth2 and oauthbearer. */
int ConfigAuthUsesToken(ConfigAuthChoice choice);

/*
 * The largest ATTACH, in KB: 10 MB of files make about 14 MB of base64,
 * within what common providers take for one message (20 to 25 MB).
 */
const int ConfigAttachKbMax = 10240;
/* The KB of an ATTACH text: 1 to ConfigAttachKbMax in digits only; 0 for any other, as unset. */
int ConfigAttachKb(const char *text);

/* ARCHIVE's values: "yes" keeps the archive, "no" (as unset) keeps none; ASCII case ignored. */
const char ConfigArchiveYes[] = "yes";
const char ConfigArchiveNo[] = "no";
/* A hundred years, in days: a longer ARCHIVEDAYS is no limit that anyone sets. */
const int ConfigArchiveDaysMax = 36600;
/* The providers of CAPTCHA, by the names that the key takes, ASCII case ignored. */
enum ConfigCaptchaProvider {
    ConfigCaptchaNone,
    ConfigCaptchaTurnstile,
    ConfigCaptchaHcaptcha,
    ConfigCaptchaRecaptcha
};
/* A CAPTCHA text as a provider: ConfigCaptchaNone for an empty text and for any other name. */
ConfigCaptchaProvider ConfigCaptchaValue(const char *text);
/* A score of 0 to 1 with up to three decimals, such as 0.5, in thousandths. */
const int ConfigCaptchaScoreMax = 1000;
/* A CAPTCHASCORE text in thousandths; 0 (any score) for an empty text and for one that is none. */
int ConfigCaptchaScoreValue(const char *text);

/* The most submissions that RATELIMIT may allow in one window: a form, not a feed. */
const int ConfigRateCountMax = 1000;
/* The longest window: a week, past which a visitor's count is no flood's. */
const int ConfigRateMinutesMax = 10080;
/*
 * A RATELIMIT text, N/MINUTES in digits, N from 1 to ConfigRateCountMax and
 * MINUTES from 1 to ConfigRateMinutesMax; 0 for any other, which limits nothing.
 */
int ConfigRateLimitValue(const char *text, int *count, int *minutes);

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

#endif
