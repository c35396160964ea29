/*
 * config-keys - the key table and the rules of the keys' values (see
 * config-keys.h).
 */
#include "config-keys.h"

#include <string.h>

#include "https.h"
#include "mime.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* SMTP's own port (RFC 5321), where a server takes mail without a PORT. */
static const int ConfigSmtpPort = 25;

/* A port: digits only, 1 to ConfigPortMax. */
static int ReadPort(const char *text, int *port) {
    int value = 0;

    if (!StrDecimalValue(text, &value) || value < 1 || value > ConfigPortMax)
        return 0;
    *port = value;
    return 1;
}

static int ReadTls(const char *text, int *mode) {
    if (StrEqualNoCase(text, ConfigTlsStartTlsName))
        *mode = ConfigTlsStartTls;
    else if (StrEqualNoCase(text, ConfigTlsImplicitName))
        *mode = ConfigTlsImplicit;
    else
        return 0;
    return 1;
}

/* A name that the mail can carry as its charset; the program passes over any other. */
static int ReadCharset(const char *text, int *usable) {
    if (!MimeIsCharset(text))
        return 0;
    *usable = 1;
    return 1;
}

static int ReadAuth(const char *text, int *choice) {
    for (int i = 0; i < (int)(sizeof ConfigAuthNames / sizeof ConfigAuthNames[0]); i++)
        if (StrEqualNoCase(text, ConfigAuthNames[i])) {
            *choice = ConfigAuthPlain + i;
            return 1;
        }
    return 0;
}

/* The token is asked for over HTTPS alone, so TOKENURL is an https:// URL that the client takes. */
static int ReadTokenUrl(const char *text, int *usable) {
    HttpsUrl url;

    if (!HttpsUrlParse(text, &url))
        return 0;
    *usable = 1;
    return 1;
}

static int ReadAttachKb(const char *text, int *kb) {
    int value = 0;

    if (!StrDecimalValue(text, &value) || value < 1 || value > ConfigAttachKbMax)
        return 0;
    *kb = value;
    return 1;
}

static const char *const CaptchaNames[] = {"turnstile", "hcaptcha", "recaptcha"};
static const int CaptchaNameCount = (int)(sizeof CaptchaNames / sizeof CaptchaNames[0]);

static int ReadCaptcha(const char *text, int *provider) {
    for (int index = 0; index < CaptchaNameCount; index++)
        if (StrEqualNoCase(text, CaptchaNames[index])) {
            *provider = ConfigCaptchaTurnstile + index;
            return 1;
        }
    return 0;
}

/* 0 or 1, alone or with a point and one to three decimals: 0.5 is 500 thousandths. */
static int ReadScore(const char *text, int *thousandths) {
    static const int DecimalsMax = 3;
    if (text[0] != '0' && text[0] != '1')
        return 0;
    int value = (text[0] - '0') * ConfigCaptchaScoreMax;
    int scale = ConfigCaptchaScoreMax;
    const char *at = text + 1;
    if (*at == '.') {
        int decimals = 0;
        for (at++; *at >= '0' && *at <= '9'; at++) {
            if (++decimals > DecimalsMax)
                return 0;
            scale /= 10;
            value += (*at - '0') * scale;
        }
        if (decimals == 0)
            return 0;
    }
    if (*at || value > ConfigCaptchaScoreMax)
        return 0;
    *thousandths = value;
    return 1;
}

static int ReadRateLimit(const char *text, int *count) {
    int minutes;

    return ConfigRateLimitValue(text, count, &minutes);
}

static int ReadArchive(const char *text, int *on) {
    if (StrEqualNoCase(text, ConfigArchiveYes))
        *on = 1;
    else if (!StrEqualNoCase(text, ConfigArchiveNo))
        return 0;
    return 1;
}

/* Days: digits only, 0 (today's alone) to ConfigArchiveDaysMax. */
static int ReadArchiveDays(const char *text, int *days) {
    int value = 0;

    if (!StrDecimalValue(text, &value) || value > ConfigArchiveDaysMax)
        return 0;
    *days = value;
    return 1;
}

/* In the order of ConfigKeyId. */
static constexpr ConfigKey ConfigKeys[] = {
    {"SERVER", ConfigInEntry, &ConfigEntry::server, ConfigKeyExpanded, nullptr, 0},
    {"LOG", ConfigInEntry, &ConfigEntry::log, ConfigKeyExpanded, nullptr, 0},
    {"TO", ConfigInEntry, &ConfigEntry::to, ConfigKeyExpanded, nullptr, 0},
    {"FROM", ConfigInEntry, &ConfigEntry::from, ConfigKeyExpanded, nullptr, 0},
    {"SUBJECT", ConfigInEntry, &ConfigEntry::subject, ConfigKeyExpanded, nullptr, 0},
    /* The address the browser is sent to, as written. */
    {"SUCCESS", ConfigInEntry, &ConfigEntry::success, 0, nullptr, 0},
    {"REPLYTO", ConfigInOptional, nullptr, ConfigKeyExpanded, nullptr, 0},
    /* A field's name, looked up as written. */
    {"HONEYPOT", ConfigInOptional, nullptr, 0, nullptr, 0},
    {"CHARSET", ConfigInOptional, nullptr, 0, ReadCharset, 0},
    {"PORT", ConfigInOptional, nullptr, ConfigKeySubmission, ReadPort, ConfigSmtpPort},
    {"TLS", ConfigInOptional, nullptr, ConfigKeySubmission, ReadTls, ConfigTlsNone},
    {"USER", ConfigInOptional, nullptr, ConfigKeySubmission, nullptr, 0},
    {"PASSWORD", ConfigInOptional, nullptr, ConfigKeySubmission | ConfigKeySecret, nullptr, 0},
    /* No files are taken while no line sets ATTACH. */
    {"ATTACH", ConfigInOptional, nullptr, 0, ReadAttachKb, 0},
    {"AUTH", ConfigInOptional, nullptr, ConfigKeySubmission, ReadAuth, ConfigAuthOffered},
    {"TOKENURL", ConfigInOptional, nullptr, ConfigKeySubmission, ReadTokenUrl, 0},
    {"CLIENTID", ConfigInOptional, nullptr, ConfigKeySubmission, nullptr, 0},
    {"CLIENTSECRET", ConfigInOptional, nullptr, ConfigKeySubmission | ConfigKeySecret, nullptr, 0},
    {"SCOPE", ConfigInOptional, nullptr, ConfigKeySubmission, nullptr, 0},
    {"ARCHIVE", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, ReadArchive, 0},
    /* Every day is kept while no line sets ARCHIVEDAYS. */
    {"ARCHIVEDAYS", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, ReadArchiveDays, -1},
    /* No check is made while no line names a provider. */
    {"CAPTCHA", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, ReadCaptcha, ConfigCaptchaNone},
    {"CAPTCHASECRET", ConfigInOptional, nullptr, ConfigKeyShownWhenSet | ConfigKeySecret, nullptr,
     0},
    /* Without it any score passes. */
    {"CAPTCHASCORE", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, ReadScore, 0},
    /* The count of N/MINUTES; no limit while no line sets it. */
    {"RATELIMIT", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, ReadRateLimit, 0},
    /* Compared as written, ASCII case ignored. */
    {"ORIGINS", ConfigInOptional, nullptr, ConfigKeyShownWhenSet, nullptr, 0},
    {"REQUIRED", ConfigInRequired, nullptr, 0, nullptr, 0},
    {"BODY", ConfigInBody, nullptr, ConfigKeyExpanded, nullptr, 0},
    {"CONFIG", ConfigChoosesEntry, nullptr, 0, nullptr, 0},
    {"CONFIGCOUNT", ConfigSizesSet, nullptr, 0, nullptr, 0},
};

static_assert(sizeof ConfigKeys / sizeof ConfigKeys[0] == ConfigKeyTotal, "a row for every key");

/* The six texts of the entry come first, then the optional ones, as ConfigKeyId orders them. */
static constexpr int PlacesFollowTheIds(void) {
    for (int key = 0; key < ConfigKeyTotal; key++) {
        int inEntry = key < ConfigOptionalFirst;
        int optional = !inEntry && key < ConfigOptionalFirst + ConfigOptionalCount;
        if ((ConfigKeys[key].place == ConfigInEntry) != inEntry ||
            (ConfigKeys[key].place == ConfigInOptional) != optional)
            return 0;
    }
    return 1;
}
static_assert(PlacesFollowTheIds(), "the rows' places follow the order of ConfigKeyId");

const ConfigKey *ConfigKeyAt(int key) {
    return key >= 0 && key < ConfigKeyTotal ? &ConfigKeys[key] : nullptr;
}

/* The key among the rows from start to end whose name is name, or -1. */
static int FindAmong(const char *name, int start, int end) {
    char first = StrFoldCase(name[0]);
    char second = StrFoldCase(name[1]);

    for (int key = start; key < end; key++)
        if (StrFoldCase(ConfigKeys[key].name[0]) == first &&
            StrFoldCase(ConfigKeys[key].name[1]) == second &&
            StrEqualNoCase(name, ConfigKeys[key].name))
            return key;
    return -1;
}

/*
 * A name whose first two letters differ is passed over without the checked
 * compare: the loader asks for the key of every line, and most names in
 * the table begin otherwise than the line's key (CONFIG and CLIENTID share
 * their first letter only, as do CONFIG and the CAPTCHA keys, REQUIRED and
 * RATELIMIT). The six texts and the keys that shape the file, which nearly
 * every file has, are looked at before the optional keys, so that a file
 * pays nothing for optional keys that it does not use.
 */
int ConfigKeyFind(const char *name) {
    CheckArgument(name);
    if (name[0] == '\0')
        return -1;
    int key = FindAmong(name, 0, ConfigOptionalFirst);
    if (key < 0)
        key = FindAmong(name, ConfigRequired, ConfigKeyTotal);
    return key >= 0 ? key : FindAmong(name, ConfigOptionalFirst, ConfigRequired);
}

int ConfigKeyCount(void) {
    return ConfigOptionalFirst + ConfigOptionalCount;
}

const char *ConfigKeyName(int key) {
    return key >= 0 && key < ConfigKeyCount() ? ConfigKeys[key].name : nullptr;
}

const char *ConfigOptionalText(const ConfigEntry *entry, ConfigKeyId key) {
    CheckArgument(entry);
    if (key < ConfigOptionalFirst || key >= ConfigOptionalFirst + ConfigOptionalCount)
        FatalError("No optional key %d\n", key);
    return entry->optional ? ConfigOptionalRoom(entry->optional, key) : "";
}

const char *ConfigKeyValue(const ConfigEntry *entry, int key) {
    CheckArgument(entry);
    if (key < 0 || key >= ConfigKeyCount())
        return nullptr;
    if (ConfigKeys[key].place == ConfigInEntry)
        return entry->*ConfigKeys[key].text;
    return ConfigOptionalText(entry, (ConfigKeyId)key);
}

int ConfigKeyNumber(int key, const char *text, int *value) {
    const ConfigKey *row = ConfigKeyAt(key);

    CheckArgument(row);
    CheckArgument(text);
    CheckArgument(value);
    *value = row->unset;
    return !text[0] || !row->rule || row->rule(text, value);
}

int ConfigKeyAccepts(int key, const char *text) {
    int value;

    return ConfigKeyNumber(key, text, &value);
}

int ConfigPortValue(const char *text, int *port) {
    return ConfigKeyNumber(ConfigPort, text, port);
}

int ConfigTlsValue(const char *text, ConfigTlsMode *mode) {
    int value;
    int usable = ConfigKeyNumber(ConfigTls, text, &value);

    CheckArgument(mode);
    *mode = (ConfigTlsMode)value;
    return usable;
}

int ConfigAuthValue(const char *text, ConfigAuthChoice *choice) {
    int value;
    int usable = ConfigKeyNumber(ConfigAuth, text, &value);

    CheckArgument(choice);
    *choice = (ConfigAuthChoice)value;
    return usable;
}

int ConfigAuthUsesToken(ConfigAuthChoice choice) {
    return choice == ConfigAuthXoauth2 || choice == ConfigAuthOauthBearer;
}

int ConfigAttachKb(const char *text) {
    int kb;

    ConfigKeyNumber(ConfigAttach, text, &kb);
    return kb;
}

ConfigCaptchaProvider ConfigCaptchaValue(const char *text) {
    int provider;

    ConfigKeyNumber(ConfigCaptcha, text, &provider);
    return (ConfigCaptchaProvider)provider;
}

int ConfigCaptchaScoreValue(const char *text) {
    int score;

    ConfigKeyNumber(ConfigCaptchaScore, text, &score);
    return score;
}

int ConfigRateLimitValue(const char *text, int *count, int *minutes) {
    CheckArgument(text);
    CheckArgument(count);
    CheckArgument(minutes);
    const char *slash = strchr(text, '/');
    int number = 0;
    int length = 0;
    if (!slash || StrParseDigits(text, &number) != slash - text ||
        !StrDecimalValue(slash + 1, &length))
        return 0;
    if (number < 1 || number > ConfigRateCountMax || length < 1 || length > ConfigRateMinutesMax)
        return 0;
    *count = number;
    *minutes = length;
    return 1;
}
