/*
 * archive-read - a day of the archive read back (see archive-read.h).
 *
 * The file is read whole and cut into lines; each line is read once to
 * learn whether it is a record or an outcome and of which id. The records
 * are then looked up by id, in a copy sorted by it, so that each outcome
 * finds its record however many there are; the last outcome in the file
 * is the one that counts.
 */
#include "archive-read.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cgi.h"
#include "sha256.h"
#include "tesk-core.h"
#include "tesk-str.h"

// Loads one day's archive text into memory, indexes it by line number, and turns a chosen record
// back into a field list with its files. ArchiveDayLoad() fills an ArchiveDay by cutting lines
// first and indexing them second; the index holds only ids and line numbers, so a record's texts
// are read again through ArchiveDayLine() when wanted. ArchiveRebuild() works from such a line,
// fields before files, because each file takes its name from a rebuilt field. Both files are
// opened in binary, since spans and kept-file offsets count raw bytes.
static const char ReadMode[] = "rb";

static const char NoCopy[] = "its files were not kept (its configuration had no ATTACH then)";
static const char CopyUnreadable[] = "its kept files cannot be read";
static const char CopyChanged[] = "a kept file does not match its SHA-256";
static const char NulInField[] = "a field holds a NUL byte, which no request can send";
static const char TooLarge[] = "its files are too large";

/* Room for count items, of which there may be none. */
static int Slots(int count) {
    // An empty day still gets a block of one item, and the releasing code must arrive at the same
    // size.
    return count > 0 ? count : 1;
}

/* The lines of text, each without its "\n" and a "\r" before it. */
static void CutLines(ArchiveDay *day) {
    int count = 0;

    for (int at = 0; at < day->size; at++)
        count += day->text[at] == '\n';
    // A last line without its "\n" counts too: "a\r\nb" has one "\n" but gives two spans, {0,1}
    // and {3,1}.
    count += day->size > 0 && day->text[day->size - 1] != '\n';
    day->lines =
        (ArchiveSpan *)MemAlloc(Slots(count) * (int)sizeof(ArchiveSpan), __FILE__, __LINE__);
    // The loop runs one step past the text so that an unterminated last line is closed as well.
    for (int start = 0, at = 0; at <= day->size; at++) {
        if (at < day->size && day->text[at] != '\n')
            continue;
        // Text ending in "\n", or no text at all, leaves nothing here; adding a span would overrun
        // the count made above. Blank lines elsewhere keep their span, of length 0.
        if (at == day->size && start == at)
            break;
        int length = at - start;
        if (length > 0 && day->text[start + length - 1] == '\r')
            length--;
        day->lines[day->lineCount++] = {start, length};
        start = at + 1;
    }
}

int ArchiveDayLine(const ArchiveDay *day, int line, ArchiveLine *read) {
    CheckArgument(day);
    if (line < 0 || line >= day->lineCount)
        return 0;
    return ArchiveLineRead(read, day->text + day->lines[line].at, day->lines[line].length);
}

// The array holds pointers, so qsort passes pointers to pointers. Equal ids are ordered by line,
// which puts the earliest record of a repeated id first.
static int CompareIds(const void *first, const void *second) {
    const ArchiveDayRecord *a = *(const ArchiveDayRecord *const *)first;
    const ArchiveDayRecord *b = *(const ArchiveDayRecord *const *)second;
    int order = strcmp(a->id, b->id);
    return order != 0 ? order : a->line - b->line;
}

/* The records by id, for the outcomes to find theirs. */
static ArchiveDayRecord **SortedRecords(const ArchiveDay *day) {
    // The copy holds pointers into day->records, so an outcome set through it lands in the array
    // that stays in file order.
    int size = Slots(day->recordCount) * (int)sizeof(ArchiveDayRecord *);
    ArchiveDayRecord **sorted = (ArchiveDayRecord **)MemAlloc(size, __FILE__, __LINE__);

    for (int i = 0; i < day->recordCount; i++)
        sorted[i] = &day->records[i];
    qsort(sorted, (size_t)day->recordCount, sizeof *sorted, CompareIds);
    return sorted;
}

static ArchiveDayRecord *FindSorted(ArchiveDayRecord **sorted, int count, const char *id) {
    int low = 0, high = count;

    // Narrows to the first entry not below id. For a, b, b, d and id b, high goes 4, 2, 1 and low
    // then becomes 1: the earlier b.
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (strcmp(sorted[middle]->id, id) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // low equals count when every id sorts below the one sought, so the bound is tested before the
    // entry is read.
    return low < count && StrEqual(sorted[low]->id, id) ? sorted[low] : nullptr;
}

/* What one line is: the id of its outcome, or empty for a record or a line that does not read. */
struct LineOutcome {
    char id[ArchiveIdSize];
};

/* Each line once: the records in order, then each outcome given to its record, the last one last.
 */
static void IndexLines(ArchiveDay *day) {
    // One slot per line, indexed by line number. Slots of records and unreadable lines are not
    // written, so the block must start out zeroed for their ids to read as empty.
    int outcomesSize = Slots(day->lineCount) * (int)sizeof(LineOutcome);
    LineOutcome *outcomes = (LineOutcome *)MemAlloc(outcomesSize, __FILE__, __LINE__);

    // Sized by lines, the upper bound of records, since the record count is not known yet;
    // ArchiveDayRelease() frees by the same measure.
    day->records = (ArchiveDayRecord *)MemAlloc(
        Slots(day->lineCount) * (int)sizeof(ArchiveDayRecord), __FILE__, __LINE__);
    for (int i = 0; i < day->lineCount; i++) {
        ArchiveLine line;
        if (!ArchiveDayLine(day, i, &line)) {
            day->unreadable++;
            continue;
        }
        if (line.kind == ArchiveOutcomeLine) {
            StrCopy(outcomes[i].id, line.id);
        } else {
            ArchiveDayRecord *record = &day->records[day->recordCount++];
            *record = {{}, i, -1};
            StrCopy(record->id, line.id);
        }
        ArchiveLineRelease(&line);
    }
    // Sorting waits until all records are in, so an outcome is matched against the complete set.
    ArchiveDayRecord **sorted = SortedRecords(day);
    for (int i = 0; i < day->lineCount; i++) {
        ArchiveDayRecord *record =
            outcomes[i].id[0] ? FindSorted(sorted, day->recordCount, outcomes[i].id) : nullptr;
        if (record && record->line < i)
            record->outcome = i;
    }
    MemFree(&sorted, Slots(day->recordCount) * (int)sizeof *sorted, __FILE__, __LINE__);
    MemFree(&outcomes, outcomesSize, __FILE__, __LINE__);
}

int ArchiveDayLoad(ArchiveDay *day, const char *logs, const char *name) {
    char path[ArchivePathSize];
    FILE *file = nullptr;
    int size = 0;
    int read = 0;

    CheckArgument(day);
    // Cleared before anything can fail, so that ArchiveDayRelease() can take the day after any
    // return.
    memset(day, 0, sizeof *day);
    if (StrLength(name) >= ArchiveDaySize ||
        !ArchiveDayPath(path, logs, name, ArchiveLinesSuffix) ||
        !FileOpen(&file, path, &size, ReadMode))
        return 0;
    StrCopy(day->day, name);
    day->text = (char *)MemAllocUncleared(size + 1, __FILE__, __LINE__);
    // Set before the read, because the release on failure computes the block's size from it.
    day->size = size;
    int whole = FileRead(file, day->text, size, &read);
    FileClose(&file);
    if (!whole) {
        ArchiveDayRelease(day);
        return 0;
    }
    day->text[size] = '\0';
    CutLines(day);
    IndexLines(day);
    return 1;
}

// Scans in file order, so a repeated id gives its earliest record, the same one that IndexLines()
// gives the outcomes to.
int ArchiveDayFind(const ArchiveDay *day, const char *id) {
    CheckArgument(id);
    for (int i = 0; i < day->recordCount; i++)
        if (StrEqual(day->records[i].id, id))
            return i;
    return -1;
}

void ArchiveDayRelease(ArchiveDay *day) {
    CheckArgument(day);
    if (day->text)
        MemFree(&day->text, day->size + 1, __FILE__, __LINE__);
    if (day->lines)
        MemFree(&day->lines, (day->lineCount > 0 ? day->lineCount : 1) * (int)sizeof(ArchiveSpan),
                __FILE__, __LINE__);
    if (day->records)
        MemFree(&day->records,
                (day->lineCount > 0 ? day->lineCount : 1) * (int)sizeof(ArchiveDayRecord), __FILE__,
                __LINE__);
    // Clearing the pointers and counts makes a second release do nothing.
    memset(day, 0, sizeof *day);
}

/* ---- A record made again ------------------------------------------------------ */

static int HoldsNul(ArchiveText text) {
    // Names and values are handed on as bare pointers without lengths, so a NUL inside one would
    // cut it short.
    return memchr(text.bytes, 0, (size_t)text.length) != nullptr;
}

static int RebuildFields(const ArchiveLine *record, FieldList *fields, const char **problem) {
    int count = record->fieldCount;
    int bytes = Slots(count) * (int)sizeof(char *);
    const char **names = (const char **)MemAlloc(bytes, __FILE__, __LINE__);
    const char **values = (const char **)MemAlloc(bytes, __FILE__, __LINE__);
    int clean = 1;

    for (int i = 0; i < count; i++) {
        const ArchiveField *field = &record->fields[i];
        clean = clean && !HoldsNul(field->name) && !HoldsNul(field->value);
        names[i] = field->name.bytes;
        values[i] = field->value.bytes;
    }
    if (clean)
        FieldListFromPairs(fields, count, names, values, record->length);
    else
        *problem = NulInField;
    MemFree(&values, bytes, __FILE__, __LINE__);
    MemFree(&names, bytes, __FILE__, __LINE__);
    return clean;
}

/* The bytes that the files' types and contents take together, or -1 past an int. */
static int FilesBytes(const ArchiveLine *record) {
    // The extra 1 leaves a byte after the last type. One file of 1234 bytes with type
    // "application/pdf" (15) needs 1250. The sum is a long long so that it can pass an int and be
    // detected.
    long long total = 1;

    for (int i = 0; i < record->fileCount; i++)
        total += (long long)record->files[i].type.length + record->files[i].size;
    return total > 0x7FFFFFFF ? -1 : (int)total;
}

/* The kept copy of each file, read from where the record says and checked. */
static const char *ReadCopies(const ArchiveLine *record, FILE *kept, char *body) {
    for (int i = 0; i < record->fileCount; i++) {
        const ArchiveFile *file = &record->files[i];
        char digest[Sha256TextSize];
        int read = 0;
        if (file->at < 0)
            return NoCopy;
        if (fseek(kept, file->at, SEEK_SET) != 0 || !FileRead(kept, body, file->size, &read))
            return CopyUnreadable;
        Sha256Text(body, file->size, digest);
        if (!StrEqual(digest, file->sha256))
            return CopyChanged;
        // Contents are packed back to back in record order, the layout ListCopies() walks.
        body += file->size;
    }
    return nullptr;
}

/* The files, as the request's reader lists them: the name is the field's value. */
static void ListCopies(const ArchiveLine *record, FieldList *fields, FieldFiles *files) {
    char *content = files->body;
    // Types fill the end of the body, after the contents: with 1250 bytes, type starts at 1249 and
    // steps back 15 to 1234, where the content ends.
    char *type = files->body + files->bodySize - 1;

    for (int i = 0; i < record->fileCount; i++)
        type -= record->files[i].type.length;
    for (int i = 0; i < record->fileCount; i++) {
        const ArchiveFile *file = &record->files[i];
        memcpy(type, file->type.bytes, (size_t)file->type.length);
        // The name is the field's own pointer, not a copy: the archive's FileField() finds a
        // file's field by comparing these pointers.
        files->items[i] = {fields->items[file->field].value, type, file->type.length, content,
                           file->size};
        type += file->type.length;
        content += file->size;
        files->total += file->size;
    }
}

static int RebuildFiles(const ArchiveLine *record, const char *logs, const char *day,
                        FieldList *fields, const char **problem) {
    char path[ArchivePathSize];
    FILE *kept = nullptr;
    int size = 0;
    int bytes = FilesBytes(record);

    if (bytes < 0) {
        *problem = TooLarge;
        return 0;
    }
    // Checked before the kept file is opened, so that a record without copies reports that reason
    // even when the day has no kept file.
    for (int i = 0; i < record->fileCount; i++)
        if (record->files[i].at < 0) {
            *problem = NoCopy;
            return 0;
        }
    if (!ArchiveDayPath(path, logs, day, ArchiveFilesSuffix) ||
        !FileOpen(&kept, path, &size, ReadMode)) {
        *problem = CopyUnreadable;
        return 0;
    }
    FieldFiles *files;
    FieldFilesCreate(&files);
    files->bodySize = bytes;
    files->body = (char *)MemAlloc(bytes, __FILE__, __LINE__);
    files->count = record->fileCount;
    files->items =
        (FieldFile *)MemAlloc(record->fileCount * (int)sizeof(FieldFile), __FILE__, __LINE__);
    *problem = ReadCopies(record, kept, files->body);
    FileClose(&kept);
    if (*problem) {
        FieldFilesDestroy(&files);
        return 0;
    }
    ListCopies(record, fields, files);
    // Attached only once every copy has matched its digest; until then a failure destroys files
    // and leaves fields without them.
    fields->files = files;
    return 1;
}

int ArchiveRebuild(const ArchiveLine *record, const char *logs, const char *day, int attach,
                   FieldList *fields, const char **problem) {
    CheckArgument(record);
    CheckArgument(fields);
    CheckArgument(problem);
    *problem = nullptr;
    if (!RebuildFields(record, fields, problem))
        return 0;
    // Without attach the rebuild succeeds on the fields alone, even when the record lists files.
    // Past this point fileCount is above zero, which the allocation in RebuildFiles() counts on.
    if (!attach || record->fileCount == 0)
        return 1;
    if (RebuildFiles(record, logs, day, fields, problem))
        return 1;
    // The fields were already filled, so they are cleared to keep a failed rebuild from leaving a
    // message without its files.
    FieldListClear(fields);
    return 0;
}
