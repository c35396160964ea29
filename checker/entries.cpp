/*
 * entries - the loaded configurations, shown and checked (see entries.h).
 */
#include "entries.h"

#include <stdio.h>
#include <string.h>

#include "findings.h"
#include "config.h"
#include "log-line.h"
#include "placeholders.h"
#include "platform.h"
#include "smtp-submit.h"
#include "socket.h"
#include "submission-checks.h"
#include "tesk-str.h"

/* The first lines of a BODY that are shown: enough to tell one body from another. */
static const int BodyLinesShown = 4;
/* The width of the column of key names: the longest shown key, PASSWORD, and two blanks. */
static const int LabelWidth = 10;
static const ConfigKeyId EssentialKeys[] = {ConfigServer, ConfigFrom, ConfigTo};
/* The texts are shown in this order; the table's other text keys follow in its order. */
static const ConfigKeyId ShownFirst[] = {ConfigServer,  ConfigFrom,    ConfigTo,
                                         ConfigSubject, ConfigSuccess, ConfigLog};

/* A label as long as the column, CLIENTSECRET, still gets its blank. */
static void PrintLabel(const char *label) {
    printf("  %-*s%s", LabelWidth, label, StrLength(label) >= LabelWidth ? " " : "");
}

/* The submission keys show only where an entry sets one, a secret never, some only where set. */
static void PrintText(int key, const char *text, int submits) {
    int flags = ConfigKeyAt(key)->flags;
    if (((flags & ConfigKeySubmission) && !submits) ||
        ((flags & ConfigKeyShownWhenSet) && !text[0]))
        return;
    PrintLabel(ConfigKeyName(key));
    printf("%s\n", !text[0] ? "(none)" : (flags & ConfigKeySecret) ? "(hidden)" : text);
}

/* Each name between quotes, so that a blank in it shows. */
static void PrintRequired(const ConfigEntry *entry) {
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);

    PrintLabel(ConfigKeyAt(ConfigRequired)->name);
    if (!entry->required) {
        printf("(none)\n");
        return;
    }
    for (int shown = 0; ConfigRequiredNext(&cursor); shown++)
        printf("%s\"%.*s\"", shown ? " " : "", cursor.length, cursor.name);
    printf("\n");
}

/* The next line of a text, its line end (CR LF, LF or CR) passed over. */
static const char *NextLine(const char *line, int *length) {
    *length = (int)strcspn(line, "\r\n");
    // The text "a\r\nb" gives length 1 and a next line at "b". At the end of the text the result
    // stays on the terminator, which is what stops the loops in PrintBody().
    const char *next = line + *length;
    if (next[0] == '\r' && next[1] == '\n')
        return next + 2;
    return *next ? next + 1 : next;
}

static void PrintBody(const char *body) {
    const char *line = body;
    int shown = 0;
    int more = 0;
    int length;

    PrintLabel(ConfigKeyAt(ConfigBody)->name);
    if (!body) {
        printf("(none: the mail lists every field)\n");
        return;
    }
    if (!*body)
        printf("(empty)\n");
    for (; *line && shown < BodyLinesShown; shown++) {
        const char *start = line;
        line = NextLine(line, &length);
        printf("%*s|%s%.*s\n", shown == 0 ? 0 : LabelWidth + 2, "", length > 0 ? " " : "", length,
               start);
    }
    for (; *line; more++)
        line = NextLine(line, &length);
    if (more > 0)
        printf("%*s  (%d more line%s)\n", LabelWidth + 2, "", more, more == 1 ? "" : "s");
}

static int IsShownFirst(int key) {
    for (ConfigKeyId first : ShownFirst)
        if (key == first)
            return 1;
    return 0;
}

/* The text key shown in place shown: ShownFirst, then the table's others. */
static int ShownIndex(int shown) {
    if (shown < (int)(sizeof ShownFirst / sizeof ShownFirst[0]))
        return ShownFirst[shown];
    shown -= (int)(sizeof ShownFirst / sizeof ShownFirst[0]);
    for (int key = 0; key < ConfigKeyCount(); key++)
        if (!IsShownFirst(key) && shown-- == 0)
            return key;
    return -1;
}

/* 1 when name, of length characters, stood in text before at. */
static int SeenBefore(const char *text, const char *at, const char *name, int length) {
    const char *cursor = text;
    const char *other;
    int otherLength;

    // Scans again from the start of the text for each name, which needs no list of names already
    // printed. Case is ignored, so &Name; and &name; count as one.
    while (PlaceholderNext(&cursor, at, &other, &otherLength) && other < at)
        if (otherLength == length && StrEqualNoCaseN(other, name, length) && other != name)
            return 1;
    return 0;
}

/* The names of the placeholders of one text, each once; 0 when it has none. */
static int PrintPlaceholders(const char *label, const char *text, int first) {
    const char *end = text + strlen(text);
    const char *cursor = text;
    const char *name;
    int length;
    int printed = 0;

    // The label is held back until a name is really printed, so a text without placeholders leaves
    // no line. Names longer than ExpandNameMax are passed over.
    while (PlaceholderNext(&cursor, end, &name, &length)) {
        if (length > ExpandNameMax || SeenBefore(text, name, name, length))
            continue;
        if (printed == 0) {
            // Only the first text that prints something carries "uses"; the lines below it get a
            // blank label of the same width.
            PrintLabel(first ? "uses" : "");
            printf("%s:", label);
        }
        printf(" &%.*s;", length, name);
        printed = 1;
    }
    if (printed)
        printf("\n");
    return printed;
}

static void PrintUses(const ConfigEntry *entry) {
    int any = 0;

    for (int shown = 0; shown < ConfigKeyCount(); shown++) {
        int key = ShownIndex(shown);
        if (ConfigKeyAt(key)->flags & ConfigKeyExpanded)
            any |= PrintPlaceholders(ConfigKeyName(key), ConfigKeyValue(entry, key), !any);
    }
    if (entry->body)
        any |= PrintPlaceholders(ConfigKeyAt(ConfigBody)->name, entry->body, !any);
    if (!any) {
        PrintLabel("uses");
        printf("no placeholders\n");
    }
}

static int SetsSubmission(const ConfigEntry *entry) {
    for (int key = 0; key < ConfigKeyCount(); key++)
        if ((ConfigKeyAt(key)->flags & ConfigKeySubmission) && ConfigKeyValue(entry, key)[0])
            return 1;
    return 0;
}

static void PrintTexts(const ConfigEntry *entry) {
    int submits = SetsSubmission(entry);

    for (int shown = 0; shown < ConfigKeyCount(); shown++)
        PrintText(ShownIndex(shown), ConfigKeyValue(entry, ShownIndex(shown)), submits);
}

void PrintEntries(const ConfigSet *set) {
    // Entries are numbered from 1 in everything printed, while the array starts at 0.
    for (int number = 1; number <= set->count; number++) {
        const ConfigEntry *entry = &set->entries[number - 1];
        printf("configuration %d\n", number);
        PrintTexts(entry);
        PrintRequired(entry);
        PrintBody(entry->body);
        PrintUses(entry);
        printf("\n");
    }
}

static void CheckServerResolves(const ConfigEntry *entry, int line) {
    const char *server = entry->server;
    NetHost host;

    /* A port has been reported at its line; placeholders depend on the form. */
    if (!server[0] || strchr(server, ':') || strchr(server, '&'))
        return;
    if (!NetResolve(&host, server))
        Finding(FindingWarning, line,
                "SERVER \"%s\" does not resolve: no address was found for it, so no mail can "
                "be sent",
                server);
}

static void CheckDefaultLog(const ConfigEntry *entry, int number, int line) {
    if (entry->log[0])
        return;
    int length = LogLineDefaultLength(entry);
    if (length > LogLineTextSize - 1)
        Finding(FindingWarning, line,
                "configuration %d has no LOG, and its log text FROM->TO [SUBJECT] of %d "
                "characters is cut at %d",
                number, length, LogLineTextSize - 1);
}

/* A trap that is also required turns the people away and lets only the robots through. */
static void CheckTrapRequired(const ConfigEntry *entry, int number, int line) {
    const char *honeypot = ConfigOptionalText(entry, ConfigHoneypot);
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);
    if (!honeypot[0])
        return;
    while (ConfigRequiredNext(&cursor)) {
        // The lengths are compared first because the name in the cursor is a slice of a longer
        // text; without that, a trap "Web" would match a required "Website".
        if (cursor.length == StrLength(honeypot) &&
            StrEqualNoCaseN(cursor.name, honeypot, cursor.length)) {
            // One report is enough, even when REQUIRED repeats the name.
            Finding(FindingError, line,
                    "HONEYPOT \"%s\" of configuration %d is also REQUIRED: people leave the trap "
                    "field empty, so every visitor is refused with \"%s\", while robots that fill "
                    "it in are answered as if their message was sent; take it out of REQUIRED",
                    honeypot, number, RequiredMessage);
            return;
        }
    }
}

/*
 * A login with a token: AUTH needs USER, a token TOKENURL and CLIENTID, and
 * PASSWORD goes unused; without such an AUTH, the token's keys go unused.
 * An AUTH or TOKENURL that the program cannot use has been reported at its line.
 */
static void CheckTokenLogin(const ConfigEntry *entry, int number, int line, int faults) {
    const char *auth = ConfigOptionalText(entry, ConfigAuth);
    ConfigAuthChoice choice = ConfigAuthOffered;

    if (faults & SmtpFaultAuthNoUser)
        Finding(FindingError, line,
                "configuration %d has AUTH but no USER, so the program sends no mail through it",
                number);
    if (faults & SmtpFaultNoClientId)
        Finding(FindingError, line,
                "configuration %d has AUTH: %s but no CLIENTID, so the program sends no mail "
                "through it",
                number, auth);
    if ((faults & SmtpFaultTokenUrl) && !ConfigOptionalText(entry, ConfigTokenUrl)[0])
        Finding(FindingError, line,
                "configuration %d has AUTH: %s but no TOKENURL, so the program sends no mail "
                "through it",
                number, auth);
    if (ConfigAuthValue(auth, &choice) && ConfigAuthUsesToken(choice)) {
        if (ConfigOptionalText(entry, ConfigPassword)[0])
            Finding(FindingWarning, line,
                    "configuration %d logs in with a token (AUTH: %s): its PASSWORD is not used",
                    number, auth);
        return;
    }
    static const ConfigKeyId tokenKeys[] = {ConfigTokenUrl, ConfigClientId, ConfigClientSecret,
                                            ConfigScope};
    for (ConfigKeyId key : tokenKeys)
        if (ConfigOptionalText(entry, key)[0]) {
            Finding(FindingWarning, line,
                    "configuration %d has TOKENURL, CLIENTID, CLIENTSECRET or SCOPE but no AUTH: "
                    "%s (or %s), so they are not used",
                    number, ConfigAuthNames[ConfigAuthXoauth2 - ConfigAuthPlain],
                    ConfigAuthNames[ConfigAuthOauthBearer - ConfigAuthPlain]);
            return;
        }
}

/*
 * The login and its encryption belong together: the submission's own rule
 * tells why the program refuses the entry. A PORT or TLS that it cannot use
 * has been reported at its line.
 */
static void CheckLogin(const ConfigEntry *entry, int number, int line) {
    int faults = SmtpSubmissionFaults(entry);

    if (faults & SmtpFaultClearLogin)
        Finding(FindingError, line,
                "configuration %d has USER but no TLS: the login is never sent in the clear, so "
                "the program sends no mail through it; add TLS: %s (port 587) or TLS: %s "
                "(port 465)",
                number, ConfigTlsStartTlsName, ConfigTlsImplicitName);
    if (faults & (SmtpFaultNoPassword | SmtpFaultNoUser)) {
        int user = faults & SmtpFaultNoPassword;
        Finding(FindingError, line,
                "configuration %d has %s without %s, so the program sends no mail through it",
                number, ConfigKeyName(user ? ConfigUser : ConfigPassword),
                ConfigKeyName(user ? ConfigPassword : ConfigUser));
    }
    if (faults & SmtpFaultServerField)
        Finding(FindingError, line,
                "configuration %d has USER and a SERVER \"%s\" that takes a form field: a visitor "
                "could send the login to a server of their own, so the program sends no mail "
                "through it; write the server's name in SERVER",
                number, entry->server);
    CheckTokenLogin(entry, number, line, faults);
}

/* TLS that cannot work on the entry's PORT, as the program judges it. */
static void CheckTlsPort(const ConfigEntry *entry, int number, int line) {
    const char *tls = ConfigOptionalText(entry, ConfigTls);
    const char *port = ConfigOptionalText(entry, ConfigPort);
    ConfigTlsMode mode = ConfigTlsNone;

    if (!(SmtpSubmissionFaults(entry) & SmtpFaultTlsPort))
        return;
    ConfigTlsValue(tls, &mode);
    if (mode == ConfigTlsImplicit)
        Finding(FindingError, line,
                "configuration %d has TLS: %s on port %s, where servers begin in the clear, so "
                "the program sends no mail through it; use TLS: %s there, or port 465 for TLS: %s",
                number, tls, port, ConfigTlsStartTlsName, ConfigTlsImplicitName);
    else if (mode == ConfigTlsNone)
        Finding(FindingError, line,
                "configuration %d has no TLS on port %s, where servers speak TLS from the first "
                "byte, so the program sends no mail through it; add TLS: %s",
                number, port, ConfigTlsImplicitName);
    else
        Finding(FindingError, line,
                "configuration %d has TLS: %s on port %s, where servers speak TLS from the first "
                "byte, so the program sends no mail through it; use TLS: %s there, or port 587 "
                "for TLS: %s",
                number, tls, port, ConfigTlsImplicitName, ConfigTlsStartTlsName);
}

/* The first secret key that an entry of the set sets, or -1. */
static int AnySecret(const ConfigSet *set) {
    for (int key = ConfigOptionalFirst; key < ConfigKeyCount(); key++)
        if (ConfigKeyAt(key)->flags & ConfigKeySecret)
            for (int number = 1; number <= set->count; number++)
                if (ConfigOptionalText(&set->entries[number - 1], (ConfigKeyId)key)[0])
                    return key;
    return -1;
}

void CheckPasswordReaders(const ConfigSet *set, const char *path) {
    int secret = AnySecret(set);
    if (secret >= 0 && PlatformFileOthersRead(path) == 1)
        Finding(FindingWarning, 0,
                "the file holds a %s and every user of this machine can read it; let only "
                "its owner and the web server's group read it (chmod 640)",
                ConfigKeyName(secret));
}

/* Without its secret the provider refuses every token, and so every form. */
static void CheckCaptchaSecret(const ConfigEntry *entry, int number, int line) {
    if (ConfigCaptchaValue(ConfigOptionalText(entry, ConfigCaptcha)) != ConfigCaptchaNone &&
        !ConfigOptionalText(entry, ConfigCaptchaSecret)[0])
        Finding(FindingError, line,
                "configuration %d has CAPTCHA but no CAPTCHASECRET, so the provider confirms no "
                "token and every form is refused",
                number);
}

void CheckEntries(const ConfigSet *set, const ConfigWalk *walk) {
    for (int number = 1; number <= set->count; number++) {
        const ConfigEntry *entry = &set->entries[number - 1];
        EntryLines lines = number <= walk->count ? walk->entries[number - 1] : EntryLines{};
        for (ConfigKeyId key : EssentialKeys)
            if (!ConfigKeyValue(entry, key)[0])
                Finding(FindingError, lines.chosen, "configuration %d has no %s", number,
                        ConfigKeyName(key));
        CheckServerResolves(entry, lines.server);
        CheckDefaultLog(entry, number, lines.chosen);
        CheckTrapRequired(entry, number, lines.trap);
        CheckLogin(entry, number, lines.chosen);
        CheckTlsPort(entry, number, lines.chosen);
        CheckCaptchaSecret(entry, number, lines.chosen);
    }
}
