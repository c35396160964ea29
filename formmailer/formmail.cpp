/*
 * formmail - the life of one form submission (see formmail.h).
 *
 * The request runs in one straight line: banner test, runtime, memory, CGI
 * intake, fields, configuration, checks, delivery. Each stage that creates
 * something calls the next and releases what it created when that returns,
 * so every path leaves through the same clean-up in the reverse order. The
 * stages decide only their order: the checks, the log line and the answers
 * are the modules below.
 */
#include "formmail.h"

#include <stdio.h>

#include "answer.h"
#include "archive.h"
#include "attachments.h"
#include "captcha.h"
#include "cgi.h"
#include "config.h"
#include "email.h"
#include "fields.h"
#include "identity.h"
#include "log-line.h"
#include "multipart.h"
#include "origins.h"
#include "program-directory.h"
#include "rate-limit.h"
#include "socket.h"
#include "submission-checks.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char DebugLogName[] = "debug.log";
static const char ConfigFileName[] = "dovradata\\config.txt";

/* A web server sees this status whatever the outcome of the request. */
static const int CgiExitStatus = 1;
static const int BannerExitStatus = 0;

/*
 * The line is logged before the send and does not say whether the mail went
 * out; the archive's record goes before it too, and its outcome after it.
 */
static void DeliverSubmission(const FieldList *fields, const ConfigSet *config, int index) {
    const ConfigEntry *entry = &config->entries[index];
    ArchiveDelivery archived;

    NetStartup();
    LogLineWrite(fields, entry, index);
    ArchiveKeep(&archived, fields, config, index);
    int sent = SendMail(fields, entry);
    ArchiveSettle(&archived, sent);
    AnswerDelivery(entry, sent);
    NetCleanup();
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

/*
 * The origin is judged first, so that every answer of a listed site's
 * script carries CORS, and refused after the trap, which answers a robot
 * as always.
 */
static void ServeSubmission(FieldList *fields, const ConfigSet *config) {
    int index = SelectConfigEntry(fields, config);
    const ConfigEntry *entry = &config->entries[index];
    int allowed = OriginsAllow(entry);

    if (!AttachFits(fields, entry, CgiAnnouncedLength())) {
        AnswerTooLarge(AttachLimitKb(entry));
        return;
    }
    if (SubmissionTrapped(fields, entry, index)) {
        ArchiveKeepMarked(fields, config, index, ArchiveMarkTrap);
        return;
    }
    if (!allowed) {
        AnswerForbidden();
        return;
    }
    /*
     * Only a submission that passes the checks counts against the visitor's
     * limit, and only one within it costs a question to the CAPTCHA's
     * provider. One that they refuse is archived with its mark, as the trap's
     * is, so that the owner can see it and send it after all.
     */
    if (!CheckSubmission(fields, entry))
        return;
    if (RateLimitRefused(fields, entry, index)) {
        ArchiveKeepMarked(fields, config, index, ArchiveMarkLimit);
        return;
    }
    if (CaptchaRefused(fields, entry)) {
        ArchiveKeepMarked(fields, config, index, ArchiveMarkCaptcha);
        return;
    }
    DeliverSubmission(fields, config, index);
}

/* The body's bound depends on ATTACH, so the configuration is read before the body. */
static void ServeMultipart(FieldList *fields, ConfigSet *config) {
    LoadConfig(config);
    switch (MultipartParse(fields, AttachReadBound(config))) {
    case MultipartRead:
        ServeSubmission(fields, config);
        break;
    case MultipartTooLong:
        AnswerTooLong();
        break;
    case MultipartMalformed:
        AnswerUnreadable();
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
        AnswerTooLong();
    }
    ConfigSetDestroy(&config);
    FieldListDestroy(&fields);
}

/*
 * A browser's preflight carries no form. It is answered when some entry
 * names ORIGINS; without, an OPTIONS request goes on as it always did. A
 * request with a body is no preflight, and its method is not looked up.
 */
static int PreflightAnswered(void) {
    if (CgiAnnouncedLength() > 0 || !OriginsPreflightAsked())
        return 0;
    ConfigSet *config;
    ConfigSetCreate(&config);
    LoadConfig(config);
    int answered = OriginsPreflight(config);
    ConfigSetDestroy(&config);
    return answered;
}

static void ServeRequest(void) {
    const char *query;
    int length;

    if (!PreflightAnswered()) {
        if (CgiGetQuery(&query, &length))
            ServeFields();
        else
            AnswerNoRequest();
    }
    CgiDone();
}

static int IsBannerRequest(int argc, const char *const *argv) {
    return argc == 2 && (StrEqual(argv[1], "/?") || StrEqual(argv[1], "-?"));
}

/* The banner is no CGI response: it goes to the console of whoever started the program. */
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
