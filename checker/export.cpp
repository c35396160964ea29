/*
 * export - the archive on standard output, as CSV or JSON (see export.h).
 *
 * Standard output is put in binary mode, so that CSV's CR LF and JSON's LF
 * are the bytes written on every system. The CSV columns are found first:
 * every field name of every record, sorted without case so that each name
 * is looked up by halves, each taking the place where it was first seen.
 */
#include "export.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive-read.h"
#include "exit-status.h"
#include "platform.h"
#include "tesk-core.h"
#include "tesk-str.h"
#include "undelivered.h"
#include "utf8.h"

// The header cells of the fixed part. CsvRow writes its cells in this same order, so a column
// added or moved here must be added or moved there too; the null ends WriteCsv's loop.
static const char *const FixedColumns[] = {"id",      "time",    "address", "configuration",
                                           "outcome", "refused", nullptr};
/* Cells that a spreadsheet would take as a formula begin with one of these. */
static const char FormulaStarts[] = "=+-@\t\r";
// A leading apostrophe makes a spreadsheet take the cell as text: a value =1+1 is written as
// "'=1+1". A plain -5 gets it too.
static const char FormulaGuard = '\'';
static const char Replacement[] = "\xEF\xBF\xBD";
static const char ValueSeparator[] = ", ";

/* The days to export, loaded. */
struct Days {
    // Allocated for every day asked for, but only the first count elements are loaded.
    ArchiveDay *items;
    int count;
};

/* ---- CSV cells ---------------------------------------------------------------- */

struct Cell {
    int pieces; /* written so far */
};

static void CellStart(Cell *cell, int first) {
    if (!first)
        putchar(',');
    putchar('"');
    cell->pieces = 0;
}

// Adds one value to an open cell. Only the first piece can need the guard, since a later one
// follows the separator and so never begins the cell.
static void CellPiece(Cell *cell, const char *bytes, int length) {
    const unsigned char *octets = (const unsigned char *)bytes;

    if (cell->pieces++ > 0)
        fputs(ValueSeparator, stdout);
    else if (length > 0 && strchr(FormulaStarts, bytes[0]))
        putchar(FormulaGuard);
    for (int at = 0; at < length;) {
        int taken = Utf8Length(octets + at, length - at);
        if (taken < 0) {
            // A negative result gives the number of bytes that are not valid UTF-8: one
            // replacement stands for them all, and subtracting the negative number steps past
            // them.
            fputs(Replacement, stdout);
            at -= taken;
            continue;
        }
        // Within a quoted CSV cell a quote is written twice, or it would end the cell.
        if (bytes[at] == '"')
            putchar('"');
        fwrite(bytes + at, 1, (size_t)taken, stdout);
        at += taken;
    }
}

static void CellEnd(void) {
    putchar('"');
}

static void Cells(const char *bytes, int length, int first) {
    Cell cell;

    CellStart(&cell, first);
    CellPiece(&cell, bytes, length);
    CellEnd();
}

static void RowEnd(void) {
    fputs("\r\n", stdout);
}

/* ---- The columns -------------------------------------------------------------- */

struct Name {
    ArchiveText text; /* copied into the columns' own bytes */
    int order;        /* where it was seen first, counted over all records */
    int column;       /* its column among the field names, once they are known */
};

// Filled in steps that depend on each other: CollectNames counts, allocates and copies,
// SettleColumns sorts and drops the doubles, and only then can ColumnOf search. byteCount and seen
// must stay unchanged after the allocation, because ReleaseColumns passes them again as sizes.
struct Columns {
    Name *byName; /* sorted by name without case, one for each name */
    int nameCount;
    // Points into byName, so byName must not be sorted or moved once this is filled.
    Name **inOrder; /* the same, in the order of the columns */
    char *bytes;
    int byteCount;
    int copied;
    int seen; /* the fields of all records, for the allocation's sizes */
};

// Where one name is the beginning of the other, the shorter sorts first. The result is 0 only for
// equal lengths and bytes that differ at most in case.
static int CompareText(ArchiveText a, ArchiveText b) {
    int length = a.length < b.length ? a.length : b.length;

    for (int at = 0; at < length; at++) {
        int difference =
            (unsigned char)StrFoldCase(a.bytes[at]) - (unsigned char)StrFoldCase(b.bytes[at]);
        if (difference != 0)
            return difference;
    }
    return a.length - b.length;
}

// qsort does not keep equal elements in their order, so the order of sight decides between them;
// SettleColumns relies on the first seen leading its run.
static int CompareNames(const void *first, const void *second) {
    const Name *a = (const Name *)first, *b = (const Name *)second;
    int order = CompareText(a->text, b->text);
    return order != 0 ? order : a->order - b->order;
}

static int CompareOrder(const void *first, const void *second) {
    return (*(const Name *const *)first)->order - (*(const Name *const *)second)->order;
}

typedef void (*RecordVisit)(void *context, const ArchiveDay *day, const ArchiveDayRecord *indexed,
                            const ArchiveLine *record);

/* Calls visit for every record of the days, read. */
static void EachRecord(const Days *days, RecordVisit visit, void *context) {
    for (int d = 0; d < days->count; d++)
        for (int r = 0; r < days->items[d].recordCount; r++) {
            // The record lives only for the visit: a visitor must copy whatever it keeps. A line
            // that cannot be read is skipped.
            ArchiveLine record;
            if (!ArchiveDayLine(&days->items[d], days->items[d].records[r].line, &record))
                continue;
            visit(context, &days->items[d], &days->items[d].records[r], &record);
            ArchiveLineRelease(&record);
        }
}

// The first of two passes: it only adds up sizes, so that CopyNames can fill the arrays without
// checking for room. Both must go over the same days.
static void CountNames(void *context, const ArchiveDay *, const ArchiveDayRecord *,
                       const ArchiveLine *record) {
    Columns *columns = (Columns *)context;

    columns->seen += record->fieldCount;
    for (int i = 0; i < record->fieldCount; i++)
        columns->byteCount += record->fields[i].name.length;
}

static void CopyNames(void *context, const ArchiveDay *, const ArchiveDayRecord *,
                      const ArchiveLine *record) {
    Columns *columns = (Columns *)context;

    for (int i = 0; i < record->fieldCount; i++) {
        ArchiveText name = record->fields[i].name;
        // The name's bytes are copied because EachRecord releases the record after the visit. They
        // get no terminator, so the length must go with them.
        char *copy = columns->bytes + columns->copied;
        memcpy(copy, name.bytes, (size_t)name.length);
        columns->byName[columns->nameCount] = {{copy, name.length}, columns->nameCount, 0};
        columns->nameCount++;
        columns->copied += name.length;
    }
}

static void CollectNames(Columns *columns, const Days *days) {
    memset(columns, 0, sizeof *columns);
    // Starting from 1, like the + 1 for the names, keeps the allocations above zero bytes when no
    // record has a field.
    columns->byteCount = 1;
    EachRecord(days, CountNames, columns);
    columns->bytes = (char *)MemAlloc(columns->byteCount, __FILE__, __LINE__);
    columns->byName = (Name *)MemAlloc((columns->seen + 1) * (int)sizeof(Name), __FILE__, __LINE__);
    EachRecord(days, CopyNames, columns);
}

/* One name for each run of names equal without case, the first seen; then their columns. */
static void SettleColumns(Columns *columns) {
    // Names seen as Name (0), Email (1), name (2) sort to Email, Name, name; the last equals the
    // one kept before it and is dropped. Sorting by order then gives Name column 0 and Email
    // column 1.
    int kept = 0;

    qsort(columns->byName, (size_t)columns->nameCount, sizeof(Name), CompareNames);
    for (int i = 0; i < columns->nameCount; i++)
        if (kept == 0 || CompareText(columns->byName[kept - 1].text, columns->byName[i].text) != 0)
            columns->byName[kept++] = columns->byName[i];
    // Set before inOrder is allocated, as ReleaseColumns works out that array's size from
    // nameCount.
    columns->nameCount = kept;
    columns->inOrder = (Name **)MemAlloc((kept + 1) * (int)sizeof(Name *), __FILE__, __LINE__);
    for (int i = 0; i < kept; i++)
        columns->inOrder[i] = &columns->byName[i];
    qsort(columns->inOrder, (size_t)kept, sizeof(Name *), CompareOrder);
    for (int i = 0; i < kept; i++)
        columns->inOrder[i]->column = i;
}

// Finds the first name not less than the one sought. It does not check for a match, so the name
// must come from a record that CollectNames went over.
static int ColumnOf(const Columns *columns, ArchiveText name) {
    int low = 0, high = columns->nameCount;

    while (low < high) {
        int middle = low + (high - low) / 2;
        if (CompareText(columns->byName[middle].text, name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return columns->byName[low].column;
}

static void ReleaseColumns(Columns *columns) {
    MemFree(&columns->inOrder, (columns->nameCount + 1) * (int)sizeof(Name *), __FILE__, __LINE__);
    MemFree(&columns->byName, (columns->seen + 1) * (int)sizeof(Name), __FILE__, __LINE__);
    MemFree(&columns->bytes, columns->byteCount, __FILE__, __LINE__);
}

/* ---- CSV rows ----------------------------------------------------------------- */

struct Placed {
    int column;
    int field;
};

// The second key keeps the values of a repeated name in the order in which the record holds them.
static int ComparePlaced(const void *first, const void *second) {
    const Placed *a = (const Placed *)first, *b = (const Placed *)second;
    return a->column != b->column ? a->column - b->column : a->field - b->field;
}

static void NumberCell(int number) {
    // Room for the longest 32-bit number, -2147483648: 11 characters and the terminator.
    char digits[12];

    Cells(digits, snprintf(digits, sizeof digits, "%d", number), 0);
}

// Writes two cells on either path; one fewer would shift the field cells after them out of their
// columns.
static void OutcomeCells(const ArchiveDay *day, const ArchiveDayRecord *indexed) {
    ArchiveLine outcome;

    if (indexed->outcome < 0 || !ArchiveDayLine(day, indexed->outcome, &outcome)) {
        Cells(UndeliveredNoOutcome, StrLength(UndeliveredNoOutcome), 0);
        Cells("", 0, 0);
        return;
    }
    Cells(outcome.outcome.bytes, outcome.outcome.length, 0);
    Cells(outcome.refused.bytes ? outcome.refused.bytes : "", outcome.refused.length, 0);
    ArchiveLineRelease(&outcome);
}

/* The fields' cells in the columns' order, a name sent twice in one cell. */
static void FieldCells(const Columns *columns, const ArchiveLine *record) {
    int count = record->fieldCount;
    Placed *placed = (Placed *)MemAlloc((count + 1) * (int)sizeof(Placed), __FILE__, __LINE__);

    for (int i = 0; i < count; i++)
        placed[i] = {ColumnOf(columns, record->fields[i].name), i};
    qsort(placed, (size_t)count, sizeof(Placed), ComparePlaced);
    // Both sequences ascend, so one pass suffices. With columns Name, Email, Colour and a record
    // of Colour=red, Name=Ann, colour=blue, the sorted pairs are (0,1), (2,0), (2,2) and the cells
    // "Ann","","red, blue". A column without a field still gets its empty cell.
    for (int column = 0, at = 0; column < columns->nameCount; column++) {
        Cell cell;
        CellStart(&cell, 0);
        for (; at < count && placed[at].column == column; at++) {
            ArchiveText value = record->fields[placed[at].field].value;
            CellPiece(&cell, value.bytes, value.length);
        }
        CellEnd();
    }
    MemFree(&placed, (count + 1) * (int)sizeof(Placed), __FILE__, __LINE__);
}

static void CsvRow(const Columns *columns, const ArchiveDay *day, const ArchiveDayRecord *indexed,
                   const ArchiveLine *record) {
    Cells(record->id, StrLength(record->id), 1);
    Cells(record->time, StrLength(record->time), 0);
    Cells(record->address.bytes, record->address.length, 0);
    NumberCell(record->configuration);
    OutcomeCells(day, indexed);
    FieldCells(columns, record);
    RowEnd();
}

static void VisitRow(void *context, const ArchiveDay *day, const ArchiveDayRecord *indexed,
                     const ArchiveLine *record) {
    CsvRow((const Columns *)context, day, indexed, record);
}

static void WriteCsv(const Days *days) {
    Columns columns;

    CollectNames(&columns, days);
    SettleColumns(&columns);
    for (int i = 0; FixedColumns[i]; i++)
        Cells(FixedColumns[i], StrLength(FixedColumns[i]), i == 0);
    for (int i = 0; i < columns.nameCount; i++)
        Cells(columns.inOrder[i]->text.bytes, columns.inOrder[i]->text.length, 0);
    RowEnd();
    EachRecord(days, VisitRow, &columns);
    ReleaseColumns(&columns);
}

/* ---- JSON --------------------------------------------------------------------- */

/* The record in the archive's form, with its last outcome in it. */
static void JsonRecord(void *context, const ArchiveDay *day, const ArchiveDayRecord *indexed,
                       const ArchiveLine *record) {
    int *written = (int *)context;
    // A shallow copy that shares the record's texts and borrows those of the outcome. It is
    // therefore never released itself, and the outcome is released only after the formatting.
    ArchiveLine joined = *record;
    ArchiveLine outcome;
    int hasOutcome = indexed->outcome >= 0 && ArchiveDayLine(day, indexed->outcome, &outcome);

    if (hasOutcome) {
        joined.outcome = outcome.outcome;
        joined.refused = outcome.refused;
        joined.resend = outcome.resend;
    }
    // The first call, without a buffer, only measures; the second fills a buffer of just that
    // length. Its last byte is not written out.
    int length = ArchiveLineFormat(&joined, nullptr, 0);
    char *text = (char *)MemAllocUncleared(length, __FILE__, __LINE__);
    ArchiveLineFormat(&joined, text, length);
    // The separator goes before each record, so none is left over after the last.
    fputs((*written)++ > 0 ? ",\n" : "\n", stdout);
    fwrite(text, 1, (size_t)length - 1, stdout);
    MemFree(&text, length, __FILE__, __LINE__);
    if (hasOutcome)
        ArchiveLineRelease(&outcome);
}

static void WriteJson(const Days *days) {
    int written = 0;

    putchar('[');
    EachRecord(days, JsonRecord, &written);
    // Without records the output is [] and a line end, still a valid JSON array.
    fputs(written > 0 ? "\n]\n" : "]\n", stdout);
}

/* ---- The days ----------------------------------------------------------------- */

static int LoadDays(Days *days, const char *logs, const char *const *names, int count) {
    // Allocated before any return, so that the caller can call ReleaseDays after a failure as
    // well.
    days->items = (ArchiveDay *)MemAlloc(count * (int)sizeof(ArchiveDay), __FILE__, __LINE__);
    days->count = 0;
    for (int i = 0; i < count; i++) {
        if (!ArchiveDayValid(names[i])) {
            fprintf(stderr, "dovra-check: %s is no day (MMDDYYYY)\n", names[i]);
            return 0;
        }
        // A day that does not load leaves count as it is, so the next one takes its element and
        // the loaded days stay without gaps. It is reported but does not fail the export, unlike a
        // name that is no day.
        if (ArchiveDayLoad(&days->items[days->count], logs, names[i]))
            days->count++;
        else
            fprintf(stderr, "dovra-check: nothing was archived on %s\n", names[i]);
    }
    return 1;
}

// count is the number of days asked for, which gives the size allocated; days->count may be
// smaller and says how many to release.
static void ReleaseDays(Days *days, int count) {
    for (int i = 0; i < days->count; i++)
        ArchiveDayRelease(&days->items[i]);
    MemFree(&days->items, count * (int)sizeof(ArchiveDay), __FILE__, __LINE__);
}

int Export(const char *programDirectory, const char *format, const char *const *names,
           int dayCount) {
    char logs[ArchivePathSize];
    char today[ArchiveDaySize];
    const char *todayOnly[] = {today};
    Days days;

    if (!StrEqual(format, ExportCsv) && !StrEqual(format, ExportJson)) {
        fprintf(stderr, "dovra-check: --export takes %s or %s\n", ExportCsv, ExportJson);
        return CheckerTrouble;
    }
    // No day named means today. The name lies in this function's own array, which lasts until the
    // export is done.
    if (dayCount == 0) {
        if (!ArchiveToday(today))
            return CheckerTrouble;
        names = todayOnly;
        dayCount = 1;
    }
    if (!ArchiveLogsFolder(logs, programDirectory))
        return CheckerTrouble;
    int status = CheckerTrouble;
    // All days are loaded before the first byte goes out, so a wrong day name leaves standard
    // output empty.
    if (LoadDays(&days, logs, names, dayCount)) {
        // Must come before the first write, or a system that translates line ends would change the
        // CR LF of the rows.
        PlatformStdoutBinary();
        if (StrEqual(format, ExportCsv))
            WriteCsv(&days);
        else
            WriteJson(&days);
        fflush(stdout);
        status = CheckerClean;
    }
    ReleaseDays(&days, dayCount);
    return status;
}
