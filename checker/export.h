/*
 * export - dovra-check's --export: the archived submissions of one or more
 * days on standard output, for a spreadsheet or a program.
 *
 *	csv   RFC 4180: a header row, then one row per submission: its id,
 *	      time, address, configuration, last outcome and the recipients
 *	      refused beside a delivery, then one column per field name seen
 *	      on those days (ASCII case ignored, spelt as first seen), the
 *	      values of a name sent twice joined by ", ". A cell that begins
 *	      with "=", "+", "-", "@", a tab or a carriage return gets a "'"
 *	      before it, so that a spreadsheet shows it rather than running it
 *	      as a formula. Bytes that are no UTF-8 show as U+FFFD.
 *	json  one JSON array of the records, each with its last outcome, in
 *	      the archive's own form (archive-format.h), so that every byte of
 *	      a field is there as it was sent.
 *
 * Layer: the checker, above the archive's reader (archive-read.h);
 * checker.cpp calls it. Days are MMDDYYYY, none meaning today. It returns
 * dovra-check's exit status: 0, or 2 for an unknown format or a day that
 * is no date. A day with no archive is said on standard error and left out.
 */
#ifndef CHECKER_EXPORT_H
#define CHECKER_EXPORT_H

const char ExportCsv[] = "csv";
const char ExportJson[] = "json";

int Export(const char *programDirectory, const char *format, const char *const *days, int dayCount);

#endif
