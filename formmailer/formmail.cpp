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

#include "attachments.h"
#include "cgi.h"
#include "email.h"
#include "field-names.h"
#include "identity.h"
#include "json-answer.h"
#include "multipart.h"
#include "socket.h"
#include "tesk-str.h"
#include "program-directory.h"

static const char DebugLogName[] = "debug.log";
static const char ConfigFileName[] = "dovradata\\config.txt";
static const char LogDirectory[] = "dovradata\\logs\\";

const char RequiredMessage[] = "All required fields must be filled in!";
static const char EmailMessage[] =
    "The Email specified is invalid, please doublecheck it and try again.";
static const char MismatchMessage[] =
    "The information you entered does not match, please doublecheck try again.";
static const char NoRequestMessage[] = "Unable to locate any paramters!";
static const char TooLongMessage[] = "CGI response too long!";
static const char UnreadableMessage[] = "The form's data could not be read.";
static const char TooLargeFormat[] = "The files sent are too large: at most %d KB can be attached.";
static const char UnsentMessage[] = "Unable to send message";
static const char SentMessage[] = "Message sent successfully";

/* A web server sees this status whatever the outcome of the request. */
static const int CgiExitStatus = 1;
static const int BannerExitStatus = 0;

/* Room for the message of an error page, terminator included. */
static const int ErrorPageMessageSize = 512;

static int TESK_PRINTF(1, 2) ErrorPage(const char *format, ...) {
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

/* A page with the message, or for a script its JSON with the status. */
static void AnswerPage(int status, const char *message) {
    if (JsonAnswerWanted()) {
        JsonAnswerError(status, message);
        return;
    }
    CgiContentType();
    ErrorPage("%s\n", message);
}

/* The one-line pages of the request's frame. */
static void AnswerLine(int status, const char *message) {
    if (JsonAnswerWanted()) {
        JsonAnswerError(status, message);
        return;
    }
    CgiContentType();
    fputs(message, stdout);
    fputs("<BR>\n", stdout);
}

static void AnswerTooLarge(int kb) {
    char message[ErrorPageMessageSize];

    snprintf(message, sizeof message, TooLargeFormat, kb);
    AnswerPage(JsonStatusTooLarge, message);
}

int SelectConfigEntry(const FieldList *fields, const ConfigSet *config) {
    const Field *field = FieldListFind(fields, FieldConfigName, StrLength(FieldConfigName));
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

/*
 * Names stand exactly as written between the commas, blanks included. With
 * a report, every missing name is listed in it; without, the first ends the test.
 */
static int RequiredFieldsPresent(const FieldList *fields, const ConfigEntry *entry,
                                 JsonAnswer *report) {
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);
    char name[ConfigTextSize];
    int present = 1;

    while (ConfigRequiredNext(&cursor)) {
        int fits = CopyLeadingPart(name, sizeof name, cursor.name, cursor.length);

        DebugPrint("Required = '%s'\n", name);
        /* A field that is sent but left blank has not been filled in. */
        if (fits && FieldListFindFilled(fields, name, StrLength(name)))
            continue;
        if (!report)
            return 0;
        JsonAnswerListItem(report, cursor.name, cursor.length);
        present = 0;
    }
    return present;
}

/* Every e-mail field is traced and tested, also after one has failed; a report lists the failed. */
static int EmailFieldsValid(const FieldList *fields, JsonAnswer *report) {
    int valid = 1;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];

        if (!FieldIsEmail(field->name))
            continue;
        DebugPrint("Email = '%s'\n", field->name);
        if (CgiValidEmail(field->value))
            continue;
        valid = 0;
        if (report)
            JsonAnswerListItem(report, field->name, StrLength(field->name));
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

/* Every DoubleCheck field is looked at, also after one has failed; a report lists the failed. */
static int DoubleCheckFieldsMatch(const FieldList *fields, JsonAnswer *report) {
    int match = 1;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];
        int partnerLength = FieldDoubleCheckPartner(field->name);

        if (partnerLength < 0 || RepeatsPartner(fields, field, partnerLength))
            continue;
        match = 0;
        if (report)
            JsonAnswerListItem(report, field->name, StrLength(field->name));
    }
    return match;
}

/* For a script: the page's message and every name that failed each of the three tests. */
static void AnswerCheckReport(const FieldList *fields, const ConfigEntry *entry,
                              const char *message) {
    JsonAnswer answer;

    JsonAnswerStart(&answer, JsonStatusUnprocessable, 0);
    JsonAnswerText(&answer, "error", message);
    JsonAnswerListStart(&answer, "missing");
    RequiredFieldsPresent(fields, entry, &answer);
    JsonAnswerListEnd(&answer);
    JsonAnswerListStart(&answer, "invalid");
    EmailFieldsValid(fields, &answer);
    JsonAnswerListEnd(&answer);
    JsonAnswerListStart(&answer, "mismatch");
    DoubleCheckFieldsMatch(fields, &answer);
    JsonAnswerListEnd(&answer);
    JsonAnswerEnd(&answer);
}

const char *SubmissionRefusal(const FieldList *fields, const ConfigEntry *entry) {
    if (!RequiredFieldsPresent(fields, entry, nullptr))
        return RequiredMessage;
    if (!EmailFieldsValid(fields, nullptr))
        return EmailMessage;
    if (!DoubleCheckFieldsMatch(fields, nullptr))
        return MismatchMessage;
    return nullptr;
}

int CheckSubmission(const FieldList *fields, const ConfigEntry *entry) {
    const char *failed = SubmissionRefusal(fields, entry);

    if (!failed)
        return 1;
    if (JsonAnswerWanted()) {
        AnswerCheckReport(fields, entry, failed);
        return 0;
    }
    CgiContentType();
    ErrorPage("%s\n", failed);
    return 0;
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

static void AnswerDeliveryInJson(const ConfigEntry *entry, int sent) {
    JsonAnswer answer;

    if (!sent) {
        JsonAnswerError(JsonStatusBadGateway, UnsentMessage);
        return;
    }
    JsonAnswerStart(&answer, JsonStatusOk, 1);
    if (entry->success[0])
        JsonAnswerText(&answer, "next", entry->success);
    JsonAnswerEnd(&answer);
}

static void AnswerDelivery(const ConfigEntry *entry, int sent) {
    if (JsonAnswerWanted()) {
        AnswerDeliveryInJson(entry, sent);
        return;
    }
    if (sent && entry->success[0]) {
        CgiRedirect(entry->success);
        return;
    }
    CgiContentType();
    ErrorPage("%s\n", sent ? SentMessage : UnsentMessage);
}

/* The line is logged before the send and does not say whether the mail went out. */
static void DeliverSubmission(const FieldList *fields, const ConfigEntry *entry, int index) {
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
static void LoadConfig(ConfigSet *config) {
    char path[ConfigTextSize];

    ComposeConfigPath(path, sizeof path);
    ConfigSetLoad(config, path);
}

static void ServeSubmission(const FieldList *fields, const ConfigSet *config) {
    int index = SelectConfigEntry(fields, config);

    if (!AttachFits(fields, &config->entries[index])) {
        AnswerTooLarge(AttachLimitKb(&config->entries[index]));
        return;
    }
    if (CatchInTrap(fields, &config->entries[index], index))
        return;
    if (CheckSubmission(fields, &config->entries[index]))
        DeliverSubmission(fields, &config->entries[index], index);
}

/* The body's bound depends on ATTACH, so the configuration is read before the body. */
static void ServeMultipart(FieldList *fields, ConfigSet *config) {
    LoadConfig(config);
    switch (MultipartParse(fields, AttachReadBound(config))) {
    case MultipartRead:
        ServeSubmission(fields, config);
        break;
    case MultipartTooLong:
        AnswerLine(JsonStatusTooLarge, TooLongMessage);
        break;
    case MultipartMalformed:
        AnswerPage(JsonStatusBadRequest, UnreadableMessage);
        break;
    case MultipartTooLarge:
        AnswerTooLarge(AttachLargestKb(config));
        break;
    }
}

static void ServeFields(void) {
    FieldList *fields;
    ConfigSet *config;

    FieldListCreate(&fields);
    ConfigSetCreate(&config);
    if (MultipartRequested()) {
        ServeMultipart(fields, config);
    } else if (FieldListParse(fields)) {
        LoadConfig(config);
        ServeSubmission(fields, config);
    } else {
        AnswerLine(JsonStatusTooLarge, TooLongMessage);
    }
    ConfigSetDestroy(&config);
    FieldListDestroy(&fields);
}

static void ServeRequest(void) {
    const char *query;
    int length;

    if (CgiGetQuery(&query, &length))
        ServeFields();
    else
        AnswerLine(JsonStatusBadRequest, NoRequestMessage);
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
    MemoryInit(MemoryUnlimited);
    /* The intake cannot fail: a request without text is answered by ServeRequest(). */
    CgiInit();
    ServeRequest();
    MemoryRemove();
    RuntimeStop();
    return CgiExitStatus;
}
