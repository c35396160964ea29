/*
 * checker - the arguments of dovra-check and its modes (see checker.h).
 *
 * The configuration is read once and loaded by the program's own loader
 * (ConfigSetLoadText()), so that what is shown and checked is what the
 * program would use. The runtime runs
 * silent, except during the delivery of --send, whose point is the
 * dialogue's trace.
 */
#include "checker.h"

#include <stdio.h>
#include <string.h>

#include "access-check.h"
#include "archive.h"
#include "authorize.h"
#include "cgi.h"
#include "check-config.h"
#include "config-text.h"
#include "entries.h"
#include "export.h"
#include "findings.h"
#include "form-check.h"
#include "oauth-token.h"
#include "platform.h"
#include "resend.h"
#include "socket.h"
#include "tesk-str.h"
#include "test-send.h"
#include "undelivered.h"

static const char ConfigBelowProgram[] = "dovradata/config.txt";
static const char DataDirectory[] = "dovradata";
static const char DebugLogName[] = "debug.log";
/*
 * Room for each path that dovra-check composes from the one it is given.
 * The program's own path to its file fits in ConfigTextSize bytes; this
 * leaves room for the longer ways of naming it from a command line, such as
 * a deep working directory or a relative path with ".." in it.
 */
static const int CheckerPathSize = 1024;

static const char Usage[] =
    "usage: dovra-check [PATH] [--as USER] [--form PAGE.html] [--send N [--field NAME=VALUE]...]\n"
    "       dovra-check [PATH] --authorize N | --refresh-token N\n"
    "       dovra-check [PATH] --undelivered [DAY] | --resend ID|DAY | --export csv|json [DAY]...\n"
    "PATH is the program's directory or its config.txt (default: dovradata/config.txt)\n"
    "--as USER: the user the web server runs the program as (default: www-data where it\n"
    "  exists, else the program file's owner)\n"
    "--authorize N: sign configuration N's mailbox in (OAuth device code) and store its token\n"
    "--refresh-token N: store the refresh token that standard input holds for configuration N\n"
    "DAY: as the log's file names it, MMDDYYYY (default: today); ID: a submission's, as\n"
    "  --undelivered lists it\n";

struct CheckerOptions {
    const char *path;
    const char *page;
    const char *user;    /* --as; null for the default (access-check.h) */
    int send;            /* the configuration to send through; 0 for none */
    int authorize;       /* the configuration to sign in with the device code; 0 for none */
    int refreshToken;    /* the configuration whose refresh token comes on standard input */
    const char **fields; /* the NAME=VALUE of each --field, in their order */
    int fieldCount;
    int fieldRoom;           /* the entries allocated for fields */
    int undelivered;         /* --undelivered */
    const char *resend;      /* --resend's ID or DAY */
    const char *exportAs;    /* --export's format */
    const char *const *days; /* the DAY arguments of --undelivered and --export */
    int dayCount;
    int help;
    const char *unknown; /* an option that dovra-check does not know; null for none */
};

/*
 * More digits than this give no configuration number. Six name every entry
 * that a set can have: its array lives in the tracked memory, whose limit
 * holds fewer than a million entries.
 */
static const int NumberDigitsMax = 6;
static_assert(MemoryUnlimited / sizeof(ConfigEntry) < 1000000, "six digits name every entry");

/* The number in text when it is all digits, else 0. */
static int ParseCount(const char *text) {
    int number = 0;

    if (StrLength(text) > NumberDigitsMax || !StrDecimalValue(text, &number))
        return 0;
    return number;
}

/*
 * A known option takes the argument after it, value (null for none): 0 when
 * it has none or a wrong one. An option that is not known is noted.
 */
static int TakeOption(CheckerOptions *options, const char *option, const char *value) {
    if (StrEqual(option, "--form")) {
        options->page = value;
    } else if (StrEqual(option, "--as")) {
        options->user = value;
    } else if (StrEqual(option, "--send")) {
        options->send = value ? ParseCount(value) : 0;
        return options->send > 0;
    } else if (StrEqual(option, "--authorize")) {
        options->authorize = value ? ParseCount(value) : 0;
        return options->authorize > 0;
    } else if (StrEqual(option, "--refresh-token")) {
        options->refreshToken = value ? ParseCount(value) : 0;
        return options->refreshToken > 0;
    } else if (StrEqual(option, "--field")) {
        if (!value || !strchr(value, '='))
            return 0;
        options->fields[options->fieldCount++] = value;
    } else if (StrEqual(option, "--resend")) {
        options->resend = value;
    } else if (StrEqual(option, "--export")) {
        options->exportAs = value;
    } else {
        options->unknown = option;
        return 0;
    }
    return value != nullptr;
}

/* A DAY argument: eight digits, as the log's file names are written. */
static int IsDay(const char *text) {
    int length = 0;

    while (text[length] >= '0' && text[length] <= '9')
        length++;
    return length == ArchiveDaySize - 1 && text[length] == '\0';
}

/* The DAY arguments behind argv[at], at most most of them; returns the last one taken. */
static int TakeDays(CheckerOptions *options, int argc, const char *const *argv, int at, int most) {
    options->days = argv + at + 1;
    options->dayCount = 0;
    while (at + 1 < argc && options->dayCount < most && IsDay(argv[at + 1])) {
        options->dayCount++;
        at++;
    }
    return at;
}

/* Every argument is read here, once; 0 for arguments that make no sense together. */
static int ParseOptions(CheckerOptions *options, int argc, const char *const *argv) {
    *options = CheckerOptions{};
    options->fieldRoom = argc;
    options->fields = (const char **)MemAlloc(argc * (int)sizeof(char *), __FILE__, __LINE__);
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (StrEqual(argument, "--help")) {
            options->help = 1;
        } else if (StrEqual(argument, "--undelivered")) {
            options->undelivered = 1;
            i = TakeDays(options, argc, argv, i, 1);
        } else if (argument[0] == '-') {
            const char *value = i + 1 < argc ? argv[++i] : nullptr;
            if (!TakeOption(options, argument, value))
                return 0;
            if (StrEqual(argument, "--export"))
                i = TakeDays(options, argc, argv, i, argc);
        } else if (options->path) {
            return 0;
        } else {
            options->path = argument;
        }
    }
    /* One mode at a time; the fields and the page go with a test delivery alone. */
    int modes = (options->send > 0) + (options->authorize > 0) + (options->refreshToken > 0) +
                (options->undelivered != 0) + (options->resend != nullptr) +
                (options->exportAs != nullptr);
    return modes <= 1 && (options->fieldCount == 0 || options->send > 0) &&
           (modes == 0 || !options->page || options->send > 0);
}

static void ReleaseOptions(CheckerOptions *options) {
    MemFree(&options->fields, options->fieldRoom * (int)sizeof(char *), __FILE__, __LINE__);
}

static int Openable(const char *path) {
    FILE *file = PlatformFileOpen(path, "rb");

    if (!file)
        return 0;
    FileClose(&file);
    return 1;
}

/* The directory part of path, with its '/'; "" for none. */
static void DirectoryOf(const char *path, char *directory, int size) {
    const char *slash = strrchr(path, '/');

    snprintf(directory, size, "%.*s", slash ? (int)(slash - path + 1) : 0, path);
}

/* A config.txt in dovradata/ lies below the program's directory. */
static void ProgramDirectoryOf(const char *configPath, char *directory, int size) {
    int length;

    DirectoryOf(configPath, directory, size);
    length = StrLength(directory);
    int data = StrLength(DataDirectory);
    if (length > data && directory[length - 1] == '/' &&
        StrEqual(directory + length - data - 1, "dovradata/") &&
        (length == data + 1 || directory[length - data - 2] == '/'))
        directory[length - data - 1] = '\0';
}

static void ComposePaths(const char *given, char *configPath, char *programDirectory) {
    if (!given) {
        StrCopy(configPath, ConfigBelowProgram);
        programDirectory[0] = '\0';
        return;
    }
    int slash = given[0] && given[StrLength(given) - 1] == '/';
    snprintf(configPath, CheckerPathSize, "%s%s%s", given, slash ? "" : "/", ConfigBelowProgram);
    if (Openable(configPath)) {
        snprintf(programDirectory, CheckerPathSize, "%s%s", given, slash ? "" : "/");
        return;
    }
    snprintf(configPath, CheckerPathSize, "%s", given);
    ProgramDirectoryOf(configPath, programDirectory, CheckerPathSize);
}

static const char NewCopySuffix[] = ".new";

/*
 * Requests that read the file while it is rewritten in place get half of it;
 * a rename swaps the whole file at once, on both systems. The check of the
 * new copy itself (config.txt.new) names the same commands.
 */
static void PrintReplaceAdvice(const char *configPath) {
    const char *name = configPath;

    for (const char *at = configPath; *at; at++)
        if (*at == '/' || *at == '\\')
            name = at + 1;
    int length = StrLength(name);
    int suffix = StrLength(NewCopySuffix);
    if (length > suffix && StrEqual(name + length - suffix, NewCopySuffix))
        length -= suffix;
    const char *quote = strpbrk(name, " \t") ? "\"" : "";
    printf("to change %.*s while the site runs, write the new copy beside it and rename it over "
           "the old one, in its folder:\n",
           length, name);
    static const char *const Commands[] = {"  Linux:   mv", "  Windows: move /y"};
    for (const char *command : Commands)
        printf("%s %s%.*s%s%s %s%.*s%s\n", command, quote, length, name, NewCopySuffix, quote,
               quote, length, name, quote);
}

static int FoundStatus(void) {
    return FindingsCount() > 0 ? CheckerFound : CheckerClean;
}

static int RunForms(const ConfigSet *set, const CheckerOptions *options,
                    const char *programDirectory) {
    CheckForms(set, options->page, programDirectory);
    FindingsSummary();
    return FoundStatus();
}

/* Room for the names of all --field options, each with its terminator. */
static int FieldOptionBytes(const CheckerOptions *options) {
    int bytes = 1;

    for (int i = 0; i < options->fieldCount; i++)
        bytes += StrLength(options->fields[i]) + 1;
    return bytes;
}

/* The page's fields, then each --field, which replaces a field of its name or is added. */
static FieldList *SendFields(const ConfigSet *set, const CheckerOptions *options,
                             const char *programDirectory) {
    FieldList *page = nullptr;
    int capacity = options->fieldCount;

    if (options->page) {
        page = FormFieldsFor(set, options->page, programDirectory, options->send);
        if (!page)
            return nullptr;
        capacity += page->count;
    }
    int bytes = (capacity > 0 ? capacity : 1) * (int)sizeof(char *);
    const char **names = (const char **)MemAlloc(bytes, __FILE__, __LINE__);
    const char **values = (const char **)MemAlloc(bytes, __FILE__, __LINE__);
    int copiesSize = FieldOptionBytes(options);
    char *copies = (char *)MemAlloc(copiesSize, __FILE__, __LINE__);
    char *next = copies;
    int count = 0;
    for (int i = 0; page && i < page->count; i++, count++) {
        names[count] = page->items[i].name;
        values[count] = page->items[i].value;
    }
    for (int i = 0; i < options->fieldCount; i++) {
        const char *option = options->fields[i];
        int nameLength = (int)(strchr(option, '=') - option);
        snprintf(next, copiesSize - (next - copies), "%.*s", nameLength, option);
        int slot = count;
        for (int j = 0; j < count; j++)
            if (StrEqualNoCase(names[j], next))
                slot = j;
        names[slot] = next;
        values[slot] = option + nameLength + 1;
        count += slot == count;
        next += nameLength + 1;
    }
    FieldList *fields = nullptr;
    FieldListCreate(&fields);
    FieldListFromPairs(fields, count, names, values, 0);
    MemFree(&copies, copiesSize, __FILE__, __LINE__);
    MemFree(&values, bytes, __FILE__, __LINE__);
    MemFree(&names, bytes, __FILE__, __LINE__);
    if (page)
        FieldListDestroy(&page);
    return fields;
}

static int RunSend(const ConfigSet *set, const CheckerOptions *options,
                   const char *programDirectory, const char *dataDirectory) {
    if (FindingsCount() > 0)
        FindingsSummary();
    FieldList *fields = SendFields(set, options, programDirectory);
    if (!fields)
        return CheckerTrouble;
    /* The program's tokens are those of its own dovradata/, not of the checker's folder. */
    OAuthSetDataDirectory(dataDirectory);
    int sent = TestSend(set, options->send, fields, DebugLogName);
    OAuthSetDataDirectory(nullptr);
    FieldListDestroy(&fields);
    return sent ? FoundStatus() : CheckerFound;
}

/* What the arguments ask for that the file or the page cannot give, before any finding. */
static int Refuses(const ConfigSet *set, const CheckerOptions *options) {
    int number = options->send + options->authorize + options->refreshToken;

    if (number > set->count) {
        fprintf(stderr, "dovra-check: there is no configuration %d; the file has %d\n", number,
                set->count);
        return 1;
    }
    if (options->page && !Openable(options->page)) {
        fprintf(stderr, "dovra-check: cannot read %s\n", options->page);
        return 1;
    }
    return 0;
}

/* Every mode begins with the file's own findings; the plain check shows the entries before them. */
static int RunMode(ConfigSet *set, const CheckText *text, const CheckerOptions *options,
                   const char *configPath, const char *programDirectory) {
    char dataDirectory[CheckerPathSize];

    if (Refuses(set, options))
        return CheckerTrouble;
    /* The tokens lie beside config.txt, in dovradata/tokens/. */
    DirectoryOf(configPath, dataDirectory, sizeof dataDirectory);
    if (options->authorize)
        return AuthorizeDevice(set, options->authorize, dataDirectory);
    if (options->refreshToken)
        return AuthorizeRefreshToken(set, options->refreshToken, dataDirectory);
    /* These work on the archive, each record telling what became of it: their output is theirs. */
    if (options->resend)
        return Resend(set, programDirectory, options->resend);
    if (options->undelivered)
        return ListUndelivered(programDirectory, options->dayCount ? options->days[0] : nullptr);
    if (options->exportAs)
        return Export(programDirectory, options->exportAs, options->days, options->dayCount);
    if (!options->send && !options->page) {
        printf("%s: %d configuration%s\n\n", configPath, set->count, set->count == 1 ? "" : "s");
        PrintEntries(set);
    }
    CheckConfig(set, text);
    CheckPasswordReaders(set, configPath);
    CheckTokenStores(set, dataDirectory);
    CheckAccess(configPath, programDirectory, options->user);
    if (options->send)
        return RunSend(set, options, programDirectory, dataDirectory);
    if (options->page)
        return RunForms(set, options, programDirectory);
    PrintReplaceAdvice(configPath);
    FindingsSummary();
    return FoundStatus();
}

static int Run(const CheckerOptions *options) {
    char configPath[CheckerPathSize];
    char programDirectory[CheckerPathSize];
    CheckText text;
    ConfigSet *set = nullptr;
    int status = CheckerTrouble;

    ComposePaths(options->path, configPath, programDirectory);
    FindingsFile(configPath);
    ConfigSetCreate(&set);
    if (!CheckTextRead(&text, configPath))
        fprintf(stderr, "dovra-check: cannot read %s\n", configPath);
    else if (!ConfigSetLoadText(set, text.bytes, text.size, nullptr))
        fprintf(stderr, "dovra-check: the program cannot load %s (too large?)\n", configPath);
    else
        status = RunMode(set, &text, options, configPath, programDirectory);
    ConfigSetDestroy(&set);
    CheckTextRelease(&text);
    return status;
}

/* Arguments that make no sense get the usage, with the option it does not know named. */
static int RefuseArguments(const CheckerOptions *options) {
    fprintf(stderr, "%s", Usage);
    if (options->unknown)
        fprintf(stderr, "dovra-check: unknown option %s\n", options->unknown);
    return CheckerTrouble;
}

static int Serve(const CheckerOptions *options) {
    if (options->help) {
        printf("%s", Usage);
        return CheckerClean;
    }
    NetStartup();
    int status = Run(options);
    NetCleanup();
    return status;
}

int CheckerMain(int argc, const char *const *argv) {
    CheckerOptions options;

    RuntimeStart(DebugLogName, 0);
    MemoryInit(MemoryUnlimited);
    int status = ParseOptions(&options, argc, argv) ? Serve(&options) : RefuseArguments(&options);
    ReleaseOptions(&options);
    MemoryRemove();
    RuntimeStop();
    return status;
}
