/*
 * value-checks - one check per key (see value-checks.h).
 */
#include "value-checks.h"

#include <string.h>

#include "address.h"
#include "config.h"
#include "findings.h"
#include "mime.h"
#include "placeholders.h"
#include "tesk-str.h"

/* A shown excerpt of a long name: enough characters to recognise it, short enough for one line. */
static const int ExcerptLength = 24;

// One row of ValueChecks: the check that CheckKeyValue() runs for a line that sets this key.
struct ValueCheck {
    ConfigKeyId key;
    void (*check)(int line, const char *value);
};

// Any colon counts, wherever it stands: "mail.example.com:587" is reported, and the port is not
// split off or tested.
static void CheckServer(int line, const char *value) {
    if (strchr(value, ':'))
        Finding(FindingError, line,
                "SERVER \"%s\" names a port, but Dovra looks up the whole text as a host name; "
                "give the port with PORT (without it: 25, or 587 with TLS: starttls and 465 with "
                "TLS: implicit)",
                value);
}

/* The rules of the key table decide, so that the program and the check cannot disagree. */
static void CheckPort(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigPort, value))
        Finding(FindingError, line,
                "PORT \"%s\" is no number from 1 to %d, so the program sends no mail through "
                "this configuration",
                value, ConfigPortMax);
}

// The table's rule decides here too; the two accepted names are printed from its constants, but
// their port numbers are plain text in the message.
static void CheckTls(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigTls, value))
        Finding(FindingError, line,
                "TLS \"%s\" is neither %s (port 587) nor %s (port 465), so the program sends "
                "no mail through this configuration",
                value, ConfigTlsStartTlsName, ConfigTlsImplicitName);
}

// The message prints exactly four entries of ConfigAuthNames; a method added to the table is
// accepted without a change here, but is named only once this text is extended.
static void CheckAuth(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigAuth, value))
        Finding(FindingError, line,
                "AUTH \"%s\" is none of %s, %s, %s and %s, so the program sends no mail through "
                "this configuration",
                value, ConfigAuthNames[0], ConfigAuthNames[1], ConfigAuthNames[2],
                ConfigAuthNames[3]);
}

static void CheckTokenUrl(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigTokenUrl, value))
        Finding(FindingError, line,
                "TOKENURL \"%s\" is no https:// URL of a host name (the token is never asked "
                "for in the clear), so the program sends no mail through this configuration",
                value);
}

// The name is a span inside the value, not a string of its own, hence the "%.*s" in the messages.
// At most one finding comes of each name: one with blanks at both ends is reported for the first
// alone.
static void CheckRequiredName(int line, const char *name, int length) {
    // This must come first and return, since name[length - 1] below would read before the span
    // when it is empty.
    if (length == 0) {
        Finding(FindingError, line,
                "REQUIRED holds an empty name (two commas side by side, a comma at an end, or "
                "no names at all), which only a field without a name can fill");
        return;
    }
    if (StrIsBlank(name[0]))
        Finding(FindingError, line,
                "REQUIRED name \"%.*s\" begins with a blank and never matches a field without it",
                length, name);
    else if (StrIsBlank(name[length - 1]))
        Finding(FindingError, line,
                "REQUIRED name \"%.*s\" ends with a blank and never matches a field without it",
                length, name);
}

/* The loader adds the value and one ',' to the list: every piece between commas is a name. */
static void CheckRequired(int line, const char *value) {
    const char *name = value;

    // The last piece is the one without a comma after it, and it is checked before the return. So
    // "name,,email," gives "name", "", "email" and "", with two findings for the empty ones, and
    // an empty value gives one empty name.
    for (;;) {
        const char *comma = strchr(name, ',');
        int length = comma ? (int)(comma - name) : (int)strlen(name);
        CheckRequiredName(line, name, length);
        if (!comma)
            return;
        name = comma + 1;
    }
}

/* The table's rule again; an empty value means none. */
static void CheckCharset(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigCharset, value))
        Finding(FindingError, line,
                "CHARSET \"%s\" is no charset name (at most %d letters, digits and signs such "
                "as - _ . without blanks), so Dovra passes over it and sends the mail as "
                "without CHARSET",
                value, MimeCharsetMax);
}

/* Whether at lies in the address of a text: between '<' and '>', or anywhere without a '<'. */
static int InAddress(const char *value, const char *at) {
    // Without a '<' the whole value is the address, so the answer starts as 1; otherwise it starts
    // as 0 and the last bracket before at decides. In "&who; <&email;>" the name who gives 0 and
    // email gives 1. The pointer at must lie within value, as the loop runs up to it.
    int inside = strchr(value, '<') == nullptr;

    for (const char *before = value; before < at; before++)
        if (*before == '<' || *before == '>')
            inside = *before == '<';
    return inside;
}

/* The first placeholder in the address, with its name; 0 when there is none. */
static int AddressFromField(const char *value, const char **name, int *length) {
    const char *cursor = value;
    const char *end = value + strlen(value);

    // Names over ExpandNameMax are passed over because the program leaves them as written, so no
    // visitor's value gets in through them. After a return of 0, name and length may still hold a
    // placeholder that was rejected; callers may use them only after 1.
    while (PlaceholderNext(&cursor, end, name, length))
        if (*length <= ExpandNameMax && InAddress(value, *name))
            return 1;
    return 0;
}

/* One finding serves TO and FROM: either one taken from the form lets a visitor choose it. */
static void CheckAddressSource(ConfigKeyId key, int line, const char *value) {
    const char *name;
    int length;

    if (AddressFromField(value, &name, &length))
        Finding(FindingWarning, line,
                "%s \"%s\" takes an address from the form field \"%.*s\": any visitor can put "
                "any address there, which makes Dovra an open relay for mail to anyone in anyone's "
                "name; write a fixed address, and take the visitor's into REPLYTO",
                ConfigKeyName(key), value, length, name);
}

/* An address from a field, and the program's own split into addresses, before anything is filled
 * in. */
static void CheckTo(int line, const char *value) {
    CheckAddressSource(ConfigTo, line, value);
    int count = AddressCount(value);

    if (count > AddressRecipientsMax)
        Finding(FindingError, line,
                "TO names %d addresses, but Dovra sends to at most %d: with more, it sends the "
                "message to nobody and tells the visitor that it could not be sent",
                count, AddressRecipientsMax);
}

static void CheckFrom(int line, const char *value) {
    CheckAddressSource(ConfigFrom, line, value);
}

/* The table's rule again; an empty value means none. */
static void CheckAttach(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigAttach, value))
        Finding(FindingError, line,
                "ATTACH \"%s\" is no size in KB from 1 to %d (digits only), so Dovra passes over "
                "it and attaches no file",
                value, ConfigAttachKbMax);
}

// The provider names are literal text in the message, unlike those of TLS, so a provider added to
// the key table has to be added here by hand.
static void CheckCaptcha(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigCaptcha, value))
        Finding(FindingError, line,
                "CAPTCHA \"%s\" names no provider that Dovra knows (turnstile, hcaptcha or "
                "recaptcha), so it checks nothing",
                value);
}

static void CheckCaptchaScore(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigCaptchaScore, value))
        Finding(FindingError, line,
                "CAPTCHASCORE \"%s\" is no score from 0 to 1 such as 0.5, so any score passes",
                value);
}

// The upper limits are printed from the constants, but the lower limits of 1 are written into the
// text and must be kept in step with the table's rule.
static void CheckRateLimit(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigRateLimit, value))
        Finding(FindingError, line,
                "RATELIMIT \"%s\" is no N/MINUTES such as 5/10 (N from 1 to %d, MINUTES from 1 "
                "to %d, digits only), so it limits nothing",
                value, ConfigRateCountMax, ConfigRateMinutesMax);
}

/* An origin is scheme://host[:port], as a browser writes it: a path or a final "/" never matches.
 */
static void CheckOrigins(int line, const char *value) {
    static const char SchemeEnd[] = "://";
    const char *item = value;

    // Each pass moves past an item, the separators after it, or both, so the loop ends. Separators
    // at the start of the value give one item of length 0, which neither test below reports.
    while (*item) {
        int length = (int)strcspn(item, " \t,");
        const char *host = strstr(item, SchemeEnd);
        if (length == 4 && StrEqualNoCaseN(item, "null", 4))
            Finding(FindingWarning, line,
                    "ORIGINS item \"null\" lets every page whose origin its browser hides post "
                    "to the form: a sandboxed frame, a file opened from a disk, a page of any site "
                    "that asks for it; name the sites instead");
        else if (length > 0 && (!host || host >= item + length ||
                                memchr(host + 3, '/', (size_t)(item + length - host - 3))))
            Finding(FindingWarning, line,
                    "ORIGINS item \"%.*s\" is no origin such as https://www.example.com "
                    "(scheme, host and any port, nothing after them), so no browser's request "
                    "matches it",
                    length, item);
        item += length;
        item += strspn(item, " \t,");
    }
}

static void CheckArchive(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigArchive, value))
        Finding(FindingWarning, line,
                "ARCHIVE \"%s\" is neither \"%s\" nor \"%s\", so Dovra keeps no archive of the "
                "submissions",
                value, ConfigArchiveYes, ConfigArchiveNo);
}

static void CheckArchiveDays(int line, const char *value) {
    if (!ConfigKeyAccepts(ConfigArchiveDays, value))
        Finding(FindingError, line,
                "ARCHIVEDAYS \"%s\" is no number of days from 0 to %d (digits only), so Dovra "
                "removes no day of the archive",
                value, ConfigArchiveDaysMax);
}

// A key without a row here has no check of its own. The order of the rows does not matter to the
// lookup, but each key should stand once, as CheckKeyValue() runs every row that matches.
static const ValueCheck ValueChecks[] = {
    {ConfigServer, CheckServer},
    {ConfigTo, CheckTo},
    {ConfigCharset, CheckCharset},
    {ConfigPort, CheckPort},
    {ConfigTls, CheckTls},
    {ConfigAuth, CheckAuth},
    {ConfigTokenUrl, CheckTokenUrl},
    {ConfigAttach, CheckAttach},
    {ConfigArchive, CheckArchive},
    {ConfigArchiveDays, CheckArchiveDays},
    {ConfigCaptcha, CheckCaptcha},
    {ConfigCaptchaScore, CheckCaptchaScore},
    {ConfigRateLimit, CheckRateLimit},
    {ConfigOrigins, CheckOrigins},
    {ConfigRequired, CheckRequired},
    /* With the finding of TO. */
    {ConfigFrom, CheckFrom},
};

// A key that is not in the table is passed over without a finding, so the caller need not know
// which keys have a check.
void CheckKeyValue(int key, int line, const char *value) {
    for (const ValueCheck &check : ValueChecks)
        if (key == check.key)
            check.check(line, value);
}

void CheckPlaceholderLengths(int line, const char *text, const char *end) {
    const char *cursor = text;
    const char *name;
    int length;

    // These are the very names that AddressFromField() skips, so one placeholder never gets both
    // warnings. The excerpt takes ExcerptLength characters without looking at the name's length;
    // it relies on names that reach the message being at least that long, which holds while
    // ExpandNameMax is 23 or more.
    while (PlaceholderNext(&cursor, end, &name, &length))
        if (length > ExpandNameMax)
            Finding(FindingWarning, line,
                    "\"&%.*s...;\" is no placeholder: its name has %d characters, and names of "
                    "more than %d stay as written",
                    ExcerptLength, name, length, ExpandNameMax);
}
