/*
 * formmail - the life of one form submission (see formmail.h).
 *
 * The request runs in one straight line: banner test, runtime, memory, CGI
 * intake, fields, configuration, checks, delivery. Each stage that creates
 * something calls the next and releases what it created when that returns,
 * so every path leaves through the same clean-up in the reverse order.
 */
#include "formmail.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cgi.h"
#include "email.h"
#include "identity.h"
#include "socket.h"
#include "tesk-str.h"
#include "winhelpr.h"

static const char DebugLogName[] = "debug.log";
static const char ConfigFileName[] = "dovradata\\config.txt";
static const char LogDirectory[] = "dovradata\\logs\\";

/* Field names, or parts of them, that steer the checks. */
static const char ConfigFieldName[] = "Config";
static const char EmailNamePart[] = "Email";
static const char DoubleCheckNamePart[] = "DoubleCheck";

const char RequiredMessage[] = "All required fields must be filled in!";

/* A web server sees this status whatever the outcome of the request. */
static const int CgiExitStatus = 1;
static const int BannerExitStatus = 0;

int ErrorPage(const char *format, ...) {
    char message[ErrorPageMessageSize];
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    printf("<HTML><BODY><PRE>\n");
    printf("%s", message);
    printf("\nPress your browsers 'Back' button to continue...\n");
    printf("</PRE></BODY></HTML>\n");
    return 1;
}

int SelectConfigEntry(const FieldList *fields, const ConfigSet *config) {
    const Field *field = FieldListFind(fields, ConfigFieldName, StrLength(ConfigFieldName));
    int number = field ? CgiParseNumber(field->value) : 1;
    int index = (number < 1 || number > config->count) ? 0 : number - 1;

    DebugPrint("Active Config = %d\n", index + 1);
    return index;
}

/*
 * Copies the first length characters of text into dest as a text of its own.
 * A part that does not fit is refused, leaving dest empty, so that it is
 * never mistaken for a shorter name.
 */
static int CopyLeadingPart(char *dest, int capacity, const char *text, int length) {
    if (length >= capacity) {
        dest[0] = 0;
        return 0;
    }
    memcpy(dest, text, (size_t)length);
    dest[length] = 0;
    return 1;
}

/* Names stand exactly as written between the commas, blanks included. */
static int RequiredFieldsPresent(const FieldList *fields, const char *required) {
    const char *rest = required;
    const char *comma;
    char name[ConfigTextSize];

    if (!required)
        return 1;
    for (StrFindChar(rest, ',', &comma); comma; StrFindChar(rest, ',', &comma)) {
        int fits = CopyLeadingPart(name, sizeof name, rest, (int)(comma - rest));

        rest = comma + 1;
        DebugPrint("Required = '%s'\n", name);
        /* A field that is sent but left blank has not been filled in. */
        if (!fits || !FieldListFindFilled(fields, name, StrLength(name)))
            return 0;
    }
    return 1;
}

/* Every e-mail field is traced and tested, also after one has failed. */
static int EmailFieldsValid(const FieldList *fields) {
    int valid = 1;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];
        const char *found;

        StrFindNoCase(field->name, EmailNamePart, &found);
        if (!found)
            continue;
        DebugPrint("Email = '%s'\n", field->name);
        if (!CgiValidEmail(field->value))
            valid = 0;
    }
    return valid;
}

/* field repeats the field named by the first partnerLength characters of its name. */
static int RepeatsPartner(const FieldList *fields, const Field *field, int partnerLength) {
    char partnerName[ConfigTextSize];
    const Field *partner;

    if (!CopyLeadingPart(partnerName, sizeof partnerName, field->name, partnerLength))
        return 0;
    DebugPrint("DoubleCheck = '%s'\n", partnerName);
    partner = FieldListFind(fields, partnerName, partnerLength);
    return partner && StrEqualNoCase(partner->value, field->value);
}

/* Every DoubleCheck field is looked at, also after one has failed. */
static int DoubleCheckFieldsMatch(const FieldList *fields) {
    int match = 1;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];
        const char *found;

        StrFindNoCase(field->name, DoubleCheckNamePart, &found);
        if (found && !RepeatsPartner(fields, field, (int)(found - field->name)))
            match = 0;
    }
    return match;
}

int CheckSubmission(const FieldList *fields, const ConfigEntry *entry) {
    if (!RequiredFieldsPresent(fields, entry->required)) {
        CgiContentType();
        ErrorPage("%s\n", RequiredMessage);
        return 0;
    }
    if (!EmailFieldsValid(fields)) {
        CgiContentType();
        ErrorPage("The Email specified is invalid, please doublecheck it and try again.\n");
        return 0;
    }
    if (!DoubleCheckFieldsMatch(fields)) {
        CgiContentType();
        ErrorPage("The information you entered does not match, please doublecheck try again.\n");
        return 0;
    }
    return 1;
}

/* Formats into text, cut to the size - 1 characters that fit. */
static void TESK_PRINTF(3, 4) FormatCut(char *text, int size, const char *format, ...) {
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(text, size, format, arguments);
    va_end(arguments);
}

/* The LOG template filled in, or sender, recipient and subject as configured. */
static void ComposeLogText(const FieldList *fields, const ConfigEntry *entry, char *text,
                           int size) {
    /* Configured texts hold no line ends; filled-in values may, and one submission is one line. */
    if (entry->log[0])
        ExpandMessageLine(fields, entry->log, text, size);
    else
        FormatCut(text, size, "%s->%s [%s]", entry->from, entry->to, entry->subject);
}

static void AnswerDelivery(const ConfigEntry *entry, int sent) {
    if (sent && entry->success[0]) {
        CgiRedirect(entry->success);
        return;
    }
    CgiContentType();
    if (sent)
        ErrorPage("Message sent successfully\n");
    else
        ErrorPage("Unable to send message\n");
}

/* The line is logged before the send and does not say whether the mail went out. */
void DeliverSubmission(const FieldList *fields, const ConfigEntry *entry, int index) {
    char logText[ConfigTextSize];

    NetStartup();
    ComposeLogText(fields, entry, logText, sizeof logText);
    CgiLog(LogDirectory, "(%d) %s\n", index + 1, logText);
    AnswerDelivery(entry, SendMail(fields, entry));
    NetCleanup();
}

/*
 * A robot that filled in the trap gets the answer of a delivered message,
 * so that it learns nothing; the line in the log lets the owner count them.
 * Nothing is sent and the network is not touched.
 */
static int CatchInTrap(const FieldList *fields, const ConfigEntry *entry, int index) {
    const char *trap = ConfigOptionalText(entry, ConfigHoneypot);
    char logText[ConfigTextSize];

    if (trap[0] == '\0' || !FieldListFindFilled(fields, trap, StrLength(trap)))
        return 0;
    ComposeLogText(fields, entry, logText, sizeof logText);
    CgiLog(LogDirectory, "(%d) [trap] %s\n", index + 1, logText);
    AnswerDelivery(entry, 1);
    return 1;
}

/*
 * The program's directory followed by the file name. An empty path opens no
 * file, so a directory too long for the path loads like a missing file
 * instead of a file of that name under some other directory.
 */
static void ComposeConfigPath(char *path, int capacity) {
    if (!GetProgramDirectory(path, capacity) ||
        StrLength(path) + StrLength(ConfigFileName) >= capacity) {
        path[0] = 0;
        return;
    }
    StrAppend(path, ConfigFileName);
}

/* A file that cannot be loaded leaves one empty entry, which serves the request. */
static void ServeSubmission(const FieldList *fields, ConfigSet *config) {
    char path[ConfigTextSize];
    int index;

    ComposeConfigPath(path, sizeof path);
    ConfigSetLoad(config, path);
    index = SelectConfigEntry(fields, config);
    if (CatchInTrap(fields, &config->entries[index], index))
        return;
    if (CheckSubmission(fields, &config->entries[index]))
        DeliverSubmission(fields, &config->entries[index], index);
}

static void ServeFields(void) {
    FieldList *fields;
    ConfigSet *config;

    FieldListCreate(&fields);
    ConfigSetCreate(&config);
    if (FieldListParse(fields)) {
        ServeSubmission(fields, config);
    } else {
        CgiContentType();
        CgiPrint("CGI response too long!<BR>\n");
    }
    ConfigSetDestroy(&config);
    FieldListDestroy(&fields);
}

static void ServeRequest(void) {
    const char *query;
    int length;

    if (CgiGetQuery(&query, &length)) {
        ServeFields();
    } else {
        CgiContentType();
        CgiPrint("Unable to locate any paramters!<BR>\n");
    }
    CgiDone();
}

static int IsBannerRequest(int argc, const char *const *argv) {
    return argc == 2 && (StrEqual(argv[1], "/?") || StrEqual(argv[1], "-?"));
}

static void PrintBanner(void) {
    printf("\n%s %s version %s (%s)\n", DovraMaker, DovraProduct, DovraVersion, DovraBuildKind);
    printf("The latest version can always be found at %s\n", DovraWebAddress);
}

int FormMailMain(int argc, const char *const *argv) {
    if (IsBannerRequest(argc, argv)) {
        PrintBanner();
        return BannerExitStatus;
    }
    RuntimeStart(DebugLogName, 0);
    /* The program never starts a second thread, so the runtime lock has nothing to guard. */
    SetSingleThread(1);
    MemoryInit(MemoryUnlimited, 0);
    if (CgiInit()) {
        ServeRequest();
    } else {
        CgiContentType();
        CgiPrint("Unable to init CGI routines.<BR>");
    }
    MemoryRemove();
    RuntimeStop();
    return CgiExitStatus;
}
