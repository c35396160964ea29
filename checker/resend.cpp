/*
 * resend - the archived submissions delivered again (see resend.h).
 *
 * Only one resend runs at a time: it holds the append lock of
 * archive.lock in the logs' folder from start to end, so that two of them
 * never both find a submission unsent and both send it. The program's
 * requests never touch that file, so they go on meanwhile. A record is
 * made again as the request had it (archive-read.h), so the message is the
 * one the request would have sent with the configuration as it is now.
 */
#include "resend.h"

#include <stdio.h>
#include <time.h>

#include "archive-read.h"
#include "attachments.h"
#include "cgi.h"
#include "exit-status.h"
#include "email.h"
#include "tesk-str.h"

static const char LockName[] = "archive.lock";
static const char LockMode[] = "ab";

struct ResendRun {
    const ConfigSet *set;
    char logs[ArchivePathSize];
    const ArchiveDay *day;
    int one; /* a record named by its id, rather than a day's */
    int tried;
    int sent;
    int left; /* not delivered when the run ends: not sent, or passed over unsent */
};

/* Whether the record's delivery may still be under way in the request that wrote it. */
static int MayBeUnderWay(const ArchiveLine *record) {
    long long written = ArchiveTimeSeconds(record->time);

    return written < 0 || (long long)time(nullptr) - written < ResendInFlightSeconds;
}

/* Why the record is not to be sent now, or null. outcome is its last, or null for none. */
static const char *Refusal(const ResendRun *run, const ArchiveLine *record,
                           const ArchiveLine *outcome) {
    if (outcome && ArchiveIsSent(outcome->outcome))
        return "already sent, not sent again";
    if (!outcome && MayBeUnderWay(record))
        return "its delivery may still be under way (no outcome yet); try again in an hour";
    if (record->mark.bytes && !run->one)
        return "marked by the program, not sent (--resend with its id sends it)";
    if (record->configuration > run->set->count)
        return "its configuration is no longer in the file";
    return nullptr;
}

/* 1 when the record's message went out. */
static int Deliver(ResendRun *run, const ArchiveLine *record) {
    const ConfigEntry *entry = &run->set->entries[record->configuration - 1];
    const char *problem = nullptr;
    FieldList *fields = nullptr;
    SmtpCause cause;

    FieldListCreate(&fields);
    if (!ArchiveRebuild(record, run->logs, run->day->day, AttachLimitKb(entry) > 0, fields,
                        &problem)) {
        printf("%s: not sent: %s\n", record->id, problem);
        FieldListDestroy(&fields);
        return 0;
    }
    SmtpCauseArm(&cause);
    int sent = SendMail(fields, entry);
    SmtpCauseArm(nullptr);
    FieldListDestroy(&fields);
    if (!ArchiveResendOutcome(run->logs, run->day->day, record->id, sent, &cause))
        printf("%s: the outcome could not be added to the archive\n", record->id);
    if (sent)
        printf("%s: %s%s%s\n", record->id, ArchiveSent, cause.refused[0] ? "; " : "",
               cause.refused);
    else
        printf("%s: %s: %s\n", record->id, ArchiveNotSent,
               cause.last[0] ? cause.last : "no reason was given");
    return sent;
}

/* One record: sent, not sent, or passed over; a day's resend passes over the sent in silence. */
static void ResendRecord(ResendRun *run, const ArchiveDayRecord *indexed) {
    ArchiveLine record;
    ArchiveLine outcome;
    int hasOutcome = indexed->outcome >= 0 && ArchiveDayLine(run->day, indexed->outcome, &outcome);

    if (!ArchiveDayLine(run->day, indexed->line, &record)) {
        if (hasOutcome)
            ArchiveLineRelease(&outcome);
        return;
    }
    const char *refusal = Refusal(run, &record, hasOutcome ? &outcome : nullptr);
    int unsent = !hasOutcome || !ArchiveIsSent(outcome.outcome);
    if (refusal) {
        run->left += unsent;
        if (run->one || unsent)
            printf("%s: %s\n", record.id, refusal);
    } else {
        run->tried++;
        int sent = Deliver(run, &record);
        run->sent += sent;
        run->left += !sent;
    }
    if (hasOutcome)
        ArchiveLineRelease(&outcome);
    ArchiveLineRelease(&record);
}

static int ResendDay(ResendRun *run, const char *target) {
    if (run->one) {
        int found = ArchiveDayFind(run->day, target);
        if (found < 0) {
            fprintf(stderr, "dovra-check: the archive of %s holds no submission %s\n",
                    run->day->day, target);
            return CheckerTrouble;
        }
        ResendRecord(run, &run->day->records[found]);
    } else {
        for (int i = 0; i < run->day->recordCount; i++)
            ResendRecord(run, &run->day->records[i]);
        printf("%s: %d sent again, %d not sent\n", run->day->day, run->sent,
               run->tried - run->sent);
    }
    if (run->one)
        return run->sent == 1 ? CheckerClean : CheckerFound;
    return run->left == 0 ? CheckerClean : CheckerFound;
}

/* The day of the target: itself, or the first part of an id. */
static int TargetDay(const char *target, char *day) {
    snprintf(day, ArchiveDaySize, "%s", target);
    return ArchiveDayValid(day) &&
           (StrLength(target) == ArchiveDaySize - 1 || target[ArchiveDaySize - 1] == '-');
}

static int WithLock(ResendRun *run, const char *target) {
    char path[ArchivePathSize];
    char day[ArchiveDaySize];
    ArchiveDay loaded;
    FILE *lock = nullptr;
    int size = 0;

    if (!TargetDay(target, day)) {
        fprintf(stderr, "dovra-check: %s is neither a day (MMDDYYYY) nor a submission's id\n",
                target);
        return CheckerTrouble;
    }
    if (snprintf(path, sizeof path, "%s%s", run->logs, LockName) >= (int)sizeof path ||
        !FileOpen(&lock, path, &size, LockMode)) {
        fprintf(stderr,
                "dovra-check: cannot hold %s: another --resend is running, or this "
                "user may not write there\n",
                path);
        return CheckerTrouble;
    }
    int status = CheckerTrouble;
    if (!ArchiveDayLoad(&loaded, run->logs, day)) {
        fprintf(stderr, "dovra-check: there is no archive of %s in %s\n", day, run->logs);
    } else {
        run->day = &loaded;
        status = ResendDay(run, target);
        ArchiveDayRelease(&loaded);
    }
    FileClose(&lock);
    return status;
}

int Resend(const ConfigSet *set, const char *programDirectory, const char *target) {
    ResendRun run = {set, {}, nullptr, StrLength(target) != ArchiveDaySize - 1, 0, 0, 0};

    if (!ArchiveLogsFolder(run.logs, programDirectory)) {
        fprintf(stderr, "dovra-check: the path of %s is too long\n", programDirectory);
        return CheckerTrouble;
    }
    return WithLock(&run, target);
}
