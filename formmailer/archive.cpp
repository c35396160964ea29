/*
 * archive - the records and outcomes of submissions, and the files kept
 * with them (see archive.h).
 *
 * A record is written whole before the dialogue begins: its files first,
 * into the day's kept files, so that the record can say where each one
 * lies, then its line. The id names the day, the local time to the second,
 * the process and its millisecond count, which no two requests share. The
 * day's first line prunes the days that ARCHIVEDAYS no longer keeps; the
 * files are shared by every configuration, so the smallest ARCHIVEDAYS of
 * the file decides.
 */
#include "archive.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "attachments.h"
#include "cgi.h"
#include "log-line.h"
#include "platform.h"
#include "program-directory.h"
#include "tesk-core.h"
#include "tesk-str.h"

static const char ArchiveFailedComment[] = "Unable to update archive\n\n";
static const char NoAddress[] = "0.0.0.0";
/* Binary, so that a line ends in "\n" on every system and the files are the same everywhere. */
static const char AppendMode[] = "ab";
static const char CauseSeparator[] = ": ";
/* Every way the dialogue fails names its cause; this stands for one that did not. */
static const char NoCause[] = "no reason was given";
/* The digits of a day, MMDDYYYY. */
static const int DayDigits = 8;
/* Room for an outcome: "not sent: " and a cause. */
static const int OutcomeSize = SmtpCauseSize + 16;

int ArchiveOn(const ConfigEntry *entry) {
    int on = 0;

    ConfigKeyNumber(ConfigArchive, ConfigOptionalText(entry, ConfigArchive), &on);
    return on;
}

/* ---- Days and times ------------------------------------------------------------ */

/* One moment, as the day's file names it (local) and as the lines say it (UTC). */
struct Moment {
    struct tm local;
    struct tm utc;
};

static int TakeMoment(Moment *moment) {
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);

    if (!local)
        return 0;
    moment->local = *local;
    const struct tm *utc = gmtime(&now);
    if (!utc)
        return 0;
    moment->utc = *utc;
    return 1;
}

static int DayText(char *day, const struct tm *local) {
    int length = snprintf(day, ArchiveDaySize, "%02d%02d%04d", local->tm_mon + 1, local->tm_mday,
                          local->tm_year + 1900);
    return length == DayDigits;
}

/* Room for a time of any six ints, of which only those of four-digit years are kept. */
static const int TimeRoom = 80;

static void TimeText(char *text, const struct tm *utc) {
    char whole[TimeRoom];
    int length =
        snprintf(whole, sizeof whole, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc->tm_year + 1900,
                 utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec);

    text[0] = '\0';
    if (length > 0 && length < ArchiveTimeSize)
        memcpy(text, whole, (size_t)length + 1);
}

/* Days since 1 January 1970 of a date of the Gregorian calendar. */
static long DayNumber(int year, int month, int day) {
    year -= month <= 2;
    long era = (year >= 0 ? year : year - 399) / 400;
    long yearOfEra = year - era * 400;
    long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

static int IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int DaysInMonth(int year, int month) {
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : Days[month - 1];
}

/* The number of the n digits at text, or -1 when they are not all digits. */
static int Digits(const char *text, int n) {
    int value = 0;

    for (int i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

/* The day number of the MMDDYYYY at text, or -1 when it is no date. */
static long DayOfText(const char *text) {
    int month = Digits(text, 2), day = Digits(text + 2, 2), year = Digits(text + 4, 4);

    if (month < 1 || month > 12 || year < 0 || day < 1 || day > DaysInMonth(year, month))
        return -1;
    return DayNumber(year, month, day);
}

int ArchiveDayValid(const char *text) {
    CheckArgument(text);
    return StrLength(text) == DayDigits && DayOfText(text) >= 0;
}

int ArchiveToday(char *day) {
    Moment moment;

    CheckArgument(day);
    return TakeMoment(&moment) && DayText(day, &moment.local);
}

long long ArchiveTimeSeconds(const char *time) {
    static const char Form[] = "dddd-dd-ddTdd:dd:ddZ";

    CheckArgument(time);
    if (StrLength(time) != StrLength(Form))
        return -1;
    for (int i = 0; Form[i]; i++)
        if (Form[i] == 'd' ? time[i] < '0' || time[i] > '9' : time[i] != Form[i])
            return -1;
    int year = Digits(time, 4), month = Digits(time + 5, 2), day = Digits(time + 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return -1;
    long long seconds = (long long)DayNumber(year, month, day) * 86400;
    return seconds + Digits(time + 11, 2) * 3600 + Digits(time + 14, 2) * 60 + Digits(time + 17, 2);
}

int ArchiveIsSent(ArchiveText outcome) {
    return outcome.bytes && outcome.length == StrLength(ArchiveSent) &&
           memcmp(outcome.bytes, ArchiveSent, (size_t)outcome.length) == 0;
}

int ArchiveDayPath(char *path, const char *logs, const char *day, const char *suffix) {
    CheckArgument(path);
    int length = snprintf(path, ArchivePathSize, "%s%s%s", logs, day, suffix);
    return length > 0 && length < ArchivePathSize;
}

int ArchiveLogsFolder(char *logs, const char *programDirectory) {
    CheckArgument(logs);
    int length = snprintf(logs, ArchivePathSize, "%s%s", programDirectory, LogLineDirectory);
    return length > 0 && length < ArchivePathSize;
}

/* The program's logs folder; 0 when its path does not fit. */
static int LogsFolder(char *logs) {
    char directory[ArchivePathSize];

    return GetProgramDirectory(directory, sizeof directory) && ArchiveLogsFolder(logs, directory);
}

/* ---- Writing lines ------------------------------------------------------------ */

/* Each line is formatted into a block of its own size. */
static void FormatLine(const ArchiveLine *line, FileBlock *block) {
    int length = ArchiveLineFormat(line, nullptr, 0);
    char *text = (char *)MemAllocUncleared(length, __FILE__, __LINE__);

    ArchiveLineFormat(line, text, length);
    *block = {text, length};
}

static void ReleaseBlock(FileBlock *block) {
    char *text = (char *)block->data;

    MemFree(&text, block->length, __FILE__, __LINE__);
}

/* The blocks appended to the day's lines; offset receives where they began. */
static int AppendLines(const char *logs, const char *day, const FileBlock *blocks, int count,
                       int *offset) {
    char path[ArchivePathSize];

    return ArchiveDayPath(path, logs, day, ArchiveLinesSuffix) &&
           FileAppend(path, AppendMode, blocks, count, offset);
}

static void OutcomeText(char *text, int sent, const SmtpCause *cause, const char *mark) {
    const char *why = mark ? mark : cause && cause->last[0] ? cause->last : NoCause;

    if (sent)
        snprintf(text, OutcomeSize, "%s", ArchiveSent);
    else
        snprintf(text, OutcomeSize, "%s%s%s", ArchiveNotSent, CauseSeparator, why);
}

/* The outcome line of the record id; text holds OutcomeSize bytes for it. */
static void OutcomeLine(ArchiveLine *line, char *text, const char *id, int sent,
                        const SmtpCause *cause, const char *mark) {
    Moment moment;

    memset(line, 0, sizeof *line);
    line->kind = ArchiveOutcomeLine;
    StrCopy(line->id, id);
    if (TakeMoment(&moment))
        TimeText(line->time, &moment.utc);
    OutcomeText(text, sent, cause, mark);
    line->outcome = {text, StrLength(text)};
    if (cause && cause->refused[0])
        line->refused = {cause->refused, StrLength(cause->refused)};
}

static int AppendOutcome(const char *logs, const char *day, const char *id, int sent,
                         const SmtpCause *cause, int resend) {
    char text[OutcomeSize];
    ArchiveLine line;
    FileBlock block;

    OutcomeLine(&line, text, id, sent, cause, nullptr);
    line.resend = resend;
    FormatLine(&line, &block);
    int written = AppendLines(logs, day, &block, 1, nullptr);
    ReleaseBlock(&block);
    return written;
}

int ArchiveResendOutcome(const char *logs, const char *day, const char *id, int sent,
                         const SmtpCause *cause) {
    CheckArgument(logs);
    CheckArgument(id);
    return AppendOutcome(logs, day, id, sent, cause, 1);
}

/* ---- Pruning ------------------------------------------------------------------ */

/* The smallest ARCHIVEDAYS of the set, or -1 when no entry sets one. */
static int KeptDays(const ConfigSet *set) {
    int days = -1;

    for (int index = 0; index < set->count; index++) {
        const char *text = ConfigOptionalText(&set->entries[index], ConfigArchiveDays);
        int entryDays = -1;
        ConfigKeyNumber(ConfigArchiveDays, text, &entryDays);
        if (entryDays >= 0 && (days < 0 || entryDays < days))
            days = entryDays;
    }
    return days;
}

struct Pruning {
    const char *logs;
    long today;
    int days;
};

static int EndsWith(const char *name, const char *suffix) {
    int length = StrLength(name);
    int suffixLength = StrLength(suffix);

    return length == DayDigits + suffixLength && StrEqual(name + DayDigits, suffix);
}

/* An archive file of a day older than the days kept goes; every other name stays. */
static void PruneName(void *context, const char *name) {
    Pruning *pruning = (Pruning *)context;
    char path[ArchivePathSize];

    if (!EndsWith(name, ArchiveLinesSuffix) && !EndsWith(name, ArchiveFilesSuffix))
        return;
    long day = DayOfText(name);
    if (day < 0 || pruning->today - day <= pruning->days)
        return;
    if (snprintf(path, sizeof path, "%s%s", pruning->logs, name) < (int)sizeof path)
        PlatformFileRemove(path);
}

static void Prune(const char *logs, const ConfigSet *set, const struct tm *local) {
    Pruning pruning = {logs, DayNumber(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday),
                       KeptDays(set)};

    if (pruning.days >= 0)
        PlatformDirectoryList(logs, PruneName, &pruning);
}

/* ---- The record --------------------------------------------------------------- */

/* The field whose value a file's name is: the reader of the request made it so. */
static int FileField(const FieldList *fields, const FieldFile *file) {
    for (int i = 0; i < fields->count; i++)
        if (fields->items[i].value == file->name)
            return i;
    return -1;
}

struct Record {
    ArchiveLine line;
    FileBlock *contents; /* the files' contents, in the order of line.files */
    int capacity;        /* the files that the arrays have room for */
};

static ArchiveText TextOf(const char *text) {
    return {text, StrLength(text)};
}

static void ListFields(ArchiveLine *line, const FieldList *fields) {
    line->fieldCount = fields->count;
    if (fields->count > 0)
        line->fields =
            (ArchiveField *)MemAlloc(fields->count * (int)sizeof(ArchiveField), __FILE__, __LINE__);
    for (int i = 0; i < fields->count; i++)
        line->fields[i] = {TextOf(fields->items[i].name), TextOf(fields->items[i].value)};
}

static void ListFiles(Record *record, const FieldList *fields) {
    const FieldFiles *files = fields->files;
    ArchiveLine *line = &record->line;

    if (!files || files->count == 0)
        return;
    record->capacity = files->count;
    line->files =
        (ArchiveFile *)MemAlloc(files->count * (int)sizeof(ArchiveFile), __FILE__, __LINE__);
    record->contents =
        (FileBlock *)MemAlloc(files->count * (int)sizeof(FileBlock), __FILE__, __LINE__);
    for (int i = 0; i < files->count; i++) {
        const FieldFile *file = &files->items[i];
        int field = FileField(fields, file);
        if (field < 0)
            continue;
        ArchiveFile *listed = &line->files[line->fileCount];
        *listed = {field, {file->type, file->typeLength}, file->length, {}, -1};
        Sha256Text(file->content, file->length, listed->sha256);
        record->contents[line->fileCount++] = {file->content, file->length};
    }
}

static void StartRecord(Record *record, const FieldList *fields, int index, const Moment *moment,
                        const char *id, const char *mark) {
    ArchiveLine *line = &record->line;
    const char *address = CgiRemoteAddress();

    memset(record, 0, sizeof *record);
    line->kind = ArchiveRecordLine;
    StrCopy(line->id, id);
    TimeText(line->time, &moment->utc);
    line->address = TextOf(address ? address : NoAddress);
    line->configuration = index + 1;
    line->length = fields->bufferSize - FieldListBufferSlack;
    if (mark)
        line->mark = TextOf(mark);
    ListFields(line, fields);
    ListFiles(record, fields);
}

static void ReleaseRecord(Record *record) {
    ArchiveLine *line = &record->line;

    if (line->fields)
        MemFree(&line->fields, line->fieldCount * (int)sizeof(ArchiveField), __FILE__, __LINE__);
    if (record->capacity > 0) {
        MemFree(&line->files, record->capacity * (int)sizeof(ArchiveFile), __FILE__, __LINE__);
        MemFree(&record->contents, record->capacity * (int)sizeof(FileBlock), __FILE__, __LINE__);
    }
}

/* With ATTACH, the contents go into the day's kept files, and the record says where. */
static void KeepFiles(Record *record, const ConfigEntry *entry, const char *logs, const char *day) {
    ArchiveLine *line = &record->line;
    char path[ArchivePathSize];
    int offset = 0;

    if (line->fileCount == 0 || AttachLimitKb(entry) == 0 ||
        !ArchiveDayPath(path, logs, day, ArchiveFilesSuffix) ||
        !FileAppend(path, AppendMode, record->contents, line->fileCount, &offset))
        return;
    for (int i = 0; i < line->fileCount; i++) {
        line->files[i].at = offset;
        offset += line->files[i].size;
    }
}

static void Identify(char *id, const char *day, const Moment *moment) {
    snprintf(id, ArchiveIdSize, "%s-%02d%02d%02d-%u-%04x", day, moment->local.tm_hour,
             moment->local.tm_min, moment->local.tm_sec, (unsigned)PlatformProcessId(),
             (unsigned)PlatformMilliseconds() & 0xFFFF);
}

/*
 * The record of the submission, with the outcome of a marked one after it
 * in the same append; 1 when it is written. delivery receives its place.
 */
static int WriteRecord(ArchiveDelivery *delivery, const FieldList *fields, const ConfigSet *set,
                       int index, const char *mark) {
    Moment moment;
    Record record;
    FileBlock blocks[2];
    int offset = 0;

    if (!LogsFolder(delivery->logs) || !TakeMoment(&moment) ||
        !DayText(delivery->day, &moment.local))
        return 0;
    Identify(delivery->id, delivery->day, &moment);
    StartRecord(&record, fields, index, &moment, delivery->id, mark);
    KeepFiles(&record, &set->entries[index], delivery->logs, delivery->day);
    int count = 1;
    FormatLine(&record.line, &blocks[0]);
    char text[OutcomeSize];
    ArchiveLine outcome;
    if (mark) {
        OutcomeLine(&outcome, text, delivery->id, 0, nullptr, mark);
        FormatLine(&outcome, &blocks[count++]);
    }
    int written = AppendLines(delivery->logs, delivery->day, blocks, count, &offset);
    for (int i = 0; i < count; i++)
        ReleaseBlock(&blocks[i]);
    ReleaseRecord(&record);
    if (written && offset == 0)
        Prune(delivery->logs, set, &moment.local);
    return written;
}

void ArchiveKeep(ArchiveDelivery *delivery, const FieldList *fields, const ConfigSet *set,
                 int index) {
    CheckArgument(delivery);
    delivery->active = 0;
    if (!ArchiveOn(&set->entries[index]))
        return;
    if (!WriteRecord(delivery, fields, set, index, nullptr)) {
        CgiCommentOnPage(ArchiveFailedComment);
        return;
    }
    delivery->active = 1;
    SmtpCauseArm(&delivery->cause);
}

void ArchiveSettle(ArchiveDelivery *delivery, int sent) {
    CheckArgument(delivery);
    if (!delivery->active)
        return;
    SmtpCauseArm(nullptr);
    if (!AppendOutcome(delivery->logs, delivery->day, delivery->id, sent, &delivery->cause, 0))
        CgiCommentOnPage(ArchiveFailedComment);
}

void ArchiveKeepMarked(const FieldList *fields, const ConfigSet *set, int index, const char *mark) {
    ArchiveDelivery delivery;

    CheckArgument(mark);
    if (ArchiveOn(&set->entries[index]) && !WriteRecord(&delivery, fields, set, index, mark))
        CgiCommentOnPage(ArchiveFailedComment);
}
