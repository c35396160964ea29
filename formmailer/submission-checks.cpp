/*
 * submission-checks - the checks on a submission (see submission-checks.h).
 *
 * Each test walks the fields once. A test run for the JSON report lists
 * every name that failed it in the report; run for the answer, the
 * required test stops at the first missing name, while the e-mail and
 * DoubleCheck tests still look at every field, as their traces show.
 */
#include "submission-checks.h"

#include <string.h>

#include "answer.h"
#include "cgi.h"
#include "field-names.h"
#include "log-line.h"
#include "tesk-core.h"
#include "tesk-str.h"

/* The answers of the checks are the system's own texts, "doublecheck" and all: kept as they are. */
const char RequiredMessage[] = "All required fields must be filled in!";
static const char EmailMessage[] =
    "The Email specified is invalid, please doublecheck it and try again.";
/* The missing "and" is the system's own wording of this answer: kept as it is. */
static const char MismatchMessage[] =
    "The information you entered does not match, please doublecheck try again.";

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
                                 AnswerJson *report) {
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
        AnswerJsonListItem(report, cursor.name, cursor.length);
        present = 0;
    }
    return present;
}

/* Every e-mail field is traced and tested, also after one has failed; a report lists the failed. */
static int EmailFieldsValid(const FieldList *fields, AnswerJson *report) {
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
            AnswerJsonListItem(report, field->name, StrLength(field->name));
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
static int DoubleCheckFieldsMatch(const FieldList *fields, AnswerJson *report) {
    int match = 1;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];
        int partnerLength = FieldDoubleCheckPartner(field->name);

        if (partnerLength < 0 || RepeatsPartner(fields, field, partnerLength))
            continue;
        match = 0;
        if (report)
            AnswerJsonListItem(report, field->name, StrLength(field->name));
    }
    return match;
}

/* For a script: the page's message and every name that failed each of the three tests. */
static void AnswerCheckReport(const FieldList *fields, const ConfigEntry *entry,
                              const char *message) {
    AnswerJson answer;

    AnswerJsonStart(&answer, AnswerStatusUnprocessable, 0);
    AnswerJsonText(&answer, "error", message);
    AnswerJsonListStart(&answer, "missing");
    RequiredFieldsPresent(fields, entry, &answer);
    AnswerJsonListEnd(&answer);
    AnswerJsonListStart(&answer, "invalid");
    EmailFieldsValid(fields, &answer);
    AnswerJsonListEnd(&answer);
    AnswerJsonListStart(&answer, "mismatch");
    DoubleCheckFieldsMatch(fields, &answer);
    AnswerJsonListEnd(&answer);
    AnswerJsonEnd(&answer);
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
    if (AnswerJsonWanted()) {
        AnswerCheckReport(fields, entry, failed);
        return 0;
    }
    AnswerErrorPage(failed);
    return 0;
}

int SubmissionTrapped(const FieldList *fields, const ConfigEntry *entry, int index) {
    const char *trap = ConfigOptionalText(entry, ConfigHoneypot);

    if (trap[0] == '\0' || !FieldListFindFilled(fields, trap, StrLength(trap)))
        return 0;
    LogLineWriteTrapped(fields, entry, index);
    AnswerDelivery(entry, 1);
    return 1;
}
