/*
 * entries - the loaded configurations, shown and checked (see entries.h).
 */
#include "entries.h"

#include <stdio.h>
#include <string.h>

#include "findings.h"
#include "keys.h"
#include "log-line.h"
#include "placeholders.h"
#include "platform.h"
#include "smtp-submit.h"
#include "socket.h"
#include "submission-checks.h"
#include "tesk-str.h"

/* The first lines of a BODY that are shown. */
static const int BodyLinesShown = 4;
/* The width of the column of key names. */
static const int LabelWidth = 10;
static const char *const EssentialKeys[] = {"SERVER", "FROM", "TO"};
/* The texts are shown in this order; keys that the loader has beyond these follow in its order. */
static const char *const ShownFirst[] = {"SERVER", "FROM", "TO", "SUBJECT", "SUCCESS", "LOG"};

/* A key longer than the column keeps one blank before its text. */
static void PrintLabel(const char *label) {
    int length = StrLength(label);

    printf("  %s%*s", label, length < LabelWidth ? LabelWidth - length : 1, "");
}

/*
 * The submission keys show only where an entry sets one, the password never;
 * the archive's only where they are set.
 */
static void PrintText(const char *key, const char *text, int submits) {
    if ((KeyOfSubmission(key) && !submits) || (KeyOfArchive(key) && !text[0]))
        return;
    PrintLabel(key);
    printf("%s\n", !text[0] ? "(none)" : KeyIsSecret(key) ? "(hidden)" : text);
}

/* Each name between quotes, so that a blank in it shows. */
static void PrintRequired(const ConfigEntry *entry) {
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);

    PrintLabel(ConfigKeyRequired);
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

    PrintLabel(ConfigKeyBody);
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

static int IsShownFirst(const char *key) {
    for (const char *first : ShownFirst)
        if (StrEqualNoCase(key, first))
            return 1;
    return 0;
}

/* The loader's index of the text shown in place shown: ShownFirst, then the loader's others. */
static int ShownIndex(int shown) {
    for (const char *key : ShownFirst) {
        int index = TextKeyIndex(key);
        if (index >= 0 && shown-- == 0)
            return index;
    }
    for (int index = 0; index < ConfigKeyCount(); index++)
        if (!IsShownFirst(ConfigKeyName(index)) && shown-- == 0)
            return index;
    return -1;
}

/* 1 when name, of length characters, stood in text before at. */
static int SeenBefore(const char *text, const char *at, const char *name, int length) {
    const char *cursor = text;
    const char *other;
    int otherLength;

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

    while (PlaceholderNext(&cursor, end, &name, &length)) {
        if (length > ExpandNameMax || SeenBefore(text, name, name, length))
            continue;
        if (printed == 0) {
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
        int index = ShownIndex(shown);
        if (KeyTakesPlaceholders(ConfigKeyName(index)))
            any |= PrintPlaceholders(ConfigKeyName(index), ConfigKeyValue(entry, index), !any);
    }
    if (entry->body)
        any |= PrintPlaceholders(ConfigKeyBody, entry->body, !any);
    if (!any) {
        PrintLabel("uses");
        printf("no placeholders\n");
    }
}

static int SetsSubmission(const ConfigEntry *entry) {
    for (int index = 0; index < ConfigKeyCount(); index++)
        if (KeyOfSubmission(ConfigKeyName(index)) && ConfigKeyValue(entry, index)[0])
            return 1;
    return 0;
}

static void PrintTexts(const ConfigEntry *entry) {
    int submits = SetsSubmission(entry);

    for (int shown = 0; shown < ConfigKeyCount(); shown++)
        PrintText(ConfigKeyName(ShownIndex(shown)), ConfigKeyValue(entry, ShownIndex(shown)),
                  submits);
}

void PrintEntries(const ConfigSet *set) {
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

static const char *EntryText(const ConfigEntry *entry, const char *key) {
    return ConfigKeyValue(entry, TextKeyIndex(key));
}

static void CheckServerResolves(const ConfigEntry *entry, int line) {
    const char *server = EntryText(entry, "SERVER");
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
    if (EntryText(entry, "LOG")[0])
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
        if (cursor.length == StrLength(honeypot) &&
            StrEqualNoCaseN(cursor.name, honeypot, cursor.length)) {
            Finding(FindingError, line,
                    "HONEYPOT \"%s\" of configuration %d is also REQUIRED: people leave the trap "
                    "field empty, so every visitor is refused with \"%s\", while robots that fill "
                    "it in are answered as if their message was sent; take it out of REQUIRED",
                    honeypot, number, RequiredMessage);
            return;
        }
    }
}

/* The login and its encryption belong together; the program refuses an entry without both. */
static void CheckLogin(const ConfigEntry *entry, int number, int line) {
    int user = ConfigOptionalText(entry, ConfigUser)[0] != '\0';
    int password = ConfigOptionalText(entry, ConfigPassword)[0] != '\0';

    if (user && !ConfigOptionalText(entry, ConfigTls)[0])
        Finding(FindingError, line,
                "configuration %d has USER but no TLS: the login is never sent in the clear, so "
                "the program sends no mail through it; add TLS: %s (port 587) or TLS: %s "
                "(port 465)",
                number, SmtpTlsStartTlsName, SmtpTlsImplicitName);
    if (user != password)
        Finding(FindingError, line,
                "configuration %d has %s without %s, so the program sends no mail through it",
                number, user ? "USER" : "PASSWORD", user ? "PASSWORD" : "USER");
}

static int AnyPassword(const ConfigSet *set) {
    for (int number = 1; number <= set->count; number++)
        if (ConfigOptionalText(&set->entries[number - 1], ConfigPassword)[0])
            return 1;
    return 0;
}

void CheckPasswordReaders(const ConfigSet *set, const char *path) {
    if (AnyPassword(set) && PlatformFileOthersRead(path) == 1)
        Finding(FindingWarning, 0,
                "the file holds a PASSWORD and every user of this machine can read it; let only "
                "its owner and the web server's group read it (chmod 640)");
}

void CheckEntries(const ConfigSet *set, const ConfigWalk *walk) {
    for (int number = 1; number <= set->count; number++) {
        const ConfigEntry *entry = &set->entries[number - 1];
        EntryLines lines = number <= walk->count ? walk->entries[number - 1] : EntryLines{};
        for (const char *key : EssentialKeys)
            if (!EntryText(entry, key)[0])
                Finding(FindingError, lines.chosen, "configuration %d has no %s", number, key);
        CheckServerResolves(entry, lines.server);
        CheckDefaultLog(entry, number, lines.chosen);
        CheckTrapRequired(entry, number, lines.trap);
        CheckLogin(entry, number, lines.chosen);
    }
}
