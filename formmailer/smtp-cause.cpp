/*
 * smtp-cause - the refusals of a delivery, traced and kept (see smtp-cause.h).
 *
 * A refusal is formatted once; the trace gets it with its line end, as the
 * dialogue has always written it, and the armed cause a copy without the
 * line ends that a quoted reply brings along, so that it stays one line.
 */
#include "smtp-cause.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static const char RefusedSeparator[] = "; ";

/* The cause that the refusals go to, or null. */
static SmtpCause *armed;

void SmtpCauseArm(SmtpCause *cause) {
    armed = cause;
    if (cause)
        memset(cause, 0, sizeof *cause);
}

/* Appends text to the kept text at into, without line ends, within SmtpCauseSize. */
static void Keep(char *into, const char *text) {
    int used = (int)strlen(into);

    for (; *text && used < SmtpCauseSize - 1; text++)
        if (*text != '\r' && *text != '\n')
            into[used++] = *text;
    into[used] = '\0';
}

static void KeepLast(const char *text) {
    armed->last[0] = '\0';
    Keep(armed->last, text);
}

void SmtpRefusal(const char *format, ...) {
    char text[DebugMessageMax];
    va_list arguments;

    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    DebugPrint("%s\n", text);
    if (armed)
        KeepLast(text);
}

void SmtpRecipientRefusal(int code, const char *address) {
    char text[SmtpCauseSize];

    DebugPrint("RCPT TO failed (%d)\n", code);
    if (!armed)
        return;
    snprintf(text, sizeof text, "RCPT TO failed (%d) for %s", code, address);
    KeepLast(text);
    if (armed->refused[0])
        Keep(armed->refused, RefusedSeparator);
    Keep(armed->refused, text);
}

void SmtpCauseNote(const char *format, ...) {
    char text[SmtpCauseSize];
    va_list arguments;

    if (!armed)
        return;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    KeepLast(text);
}
