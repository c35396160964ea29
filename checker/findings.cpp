/*
 * findings - the checker's reports in the compiler's form (see findings.h).
 */
#include "findings.h"

#include <stdarg.h>
#include <stdio.h>

// Prints findings to standard output as they come and keeps running totals of warnings and errors
// for the summary. The order follows FindingNote, FindingWarning and FindingError, since Finding()
// uses the severity as index.
static const char *const SeverityNames[] = {"note", "warning", "error"};

static const char *findingsFile = "";
static int warnings;
static int errors;

void FindingsFile(const char *name) {
    CheckArgument(name);
    // Only the pointer is kept, so the name must outlive the findings about it.
    findingsFile = name;
}

int Finding(int severity, int line, const char *format, ...) {
    char text[FindingTextSize];
    va_list arguments;

    va_start(arguments, format);
    // A longer text is cut, terminator included in the size.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (line > 0)
        printf("%s:%d: %s: %s\n", findingsFile, line, SeverityNames[severity], text);
    else
        printf("%s: %s: %s\n", findingsFile, SeverityNames[severity], text);
    // Notes are printed but raise neither counter.
    if (severity == FindingWarning)
        warnings++;
    else if (severity == FindingError)
        errors++;
    return 1;
}

int FindingsCount(void) {
    return warnings + errors;
}

static const char *Plural(int count) {
    return count == 1 ? "" : "s";
}

void FindingsSummary(void) {
    if (FindingsCount() == 0)
        printf("no findings\n");
    else
        printf("%d error%s, %d warning%s\n", errors, Plural(errors), warnings, Plural(warnings));
}
