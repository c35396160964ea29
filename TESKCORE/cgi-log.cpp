/*
 * cgi-log - the request log: one line per accepted submission, appended to
 * the file of the local day under a directory below the program's own.
 *
 * CgiLog() opens the file, appends the line in one write and closes it again
 * (FileAppend()), so that instances of the program serving requests side by
 * side do not tear each other's lines. A write that a full disk cuts short
 * is taken back, so that the file holds whole lines only and the next line
 * is not glued to a fragment. A log that cannot be written never stops a
 * request: the page says so in a comment.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "cgi.h"
#include "tesk-str.h"
#include "program-directory.h"

/*
 * Room for the log file's path, and for one line, each with its terminator.
 * A line is the client's address (an IPv6 one has at most 45 characters),
 * the minute stamp, and a log text of a configured text's room with its
 * "(N) [trap] " in front: under 400 bytes. A program directory too long
 * for the rest leaves the line unwritten, as any log that cannot be written.
 */
static const int LogWorkSize = 512;

static const char LogFailedComment[] = "Unable to update log\n\n";

/* The day's file name, month, day and year: 02112025.log. */
static int ComposeDayName(char *name, int size, const struct tm *day) {
    int length = snprintf(name, (size_t)size, "%.2d%.2d%.4d.log", day->tm_mon + 1, day->tm_mday,
                          day->tm_year + 1900);
    return length >= 0 && length < size;
}

/*
 * The program's directory, the caller's directory and the day's file name.
 * A path that does not fit is refused whole: cut short it would name another file.
 */
static int ComposeLogPath(char *path, const char *directory, const struct tm *now) {
    if (!GetProgramDirectory(path, LogWorkSize))
        return 0;
    int used = StrLength(path);
    int length = StrLength(directory);
    if (length >= LogWorkSize - used)
        return 0;
    memcpy(path + used, directory, (size_t)length);
    used += length;
    return ComposeDayName(path + used, LogWorkSize - used, now);
}

int CgiLogFileName(char *name, int size) {
    CheckArgument(name);
    time_t clock = time(nullptr);
    const struct tm *local = localtime(&clock);

    return local && ComposeDayName(name, size, local);
}

static unsigned MinuteStamp(const struct tm *now) {
    int minutes = 0;
    DateToMinutes(&minutes, (unsigned char)now->tm_hour, (unsigned char)now->tm_min,
                  (unsigned char)now->tm_mon, (unsigned char)now->tm_mday,
                  (unsigned char)now->tm_year);
    return (unsigned)minutes;
}

/* The address as one line: a line end in it would start a line of the sender's choosing. */
static void CopyWithoutLineEnds(char *dest, const char *text) {
    int used = 0;
    for (; *text && used < LogWorkSize - 1; text++)
        if (*text != '\r' && *text != '\n')
            dest[used++] = *text;
    dest[used] = '\0';
}

/* The client's address and the minute stamp, then the caller's text; 0 when it does not fit. */
TESK_PRINTF(3, 0)
static int ComposeLogLine(char *line, const struct tm *now, const char *format, va_list args) {
    const char *remote = CgiRemoteAddress();
    char address[LogWorkSize];
    if (remote)
        CopyWithoutLineEnds(address, remote);
    int used = remote ? snprintf(line, LogWorkSize, "%s %.8X ", address, MinuteStamp(now))
                      : snprintf(line, LogWorkSize, "0.0.0.0 %.8X ", MinuteStamp(now));
    if (used < 0 || used >= LogWorkSize)
        return 0;
    int room = LogWorkSize - used;
    int length = vsnprintf(line + used, (size_t)room, format, args);
    return length >= 0 && length < room;
}

static int AppendLine(const char *path, const char *line) {
    FileBlock block = {line, StrLength(line)};
    return FileAppend(path, "at+", &block, 1, nullptr);
}

int CgiLog(const char *directory, const char *format, ...) {
    CheckArgument(directory);
    CheckArgument(format);
    time_t clock = time(nullptr);
    const struct tm *local = localtime(&clock);

    char path[LogWorkSize];
    char line[LogWorkSize];
    va_list args;
    va_start(args, format);
    int composed = local && ComposeLogPath(path, directory, local) &&
                   ComposeLogLine(line, local, format, args);
    va_end(args);
    if (!composed || !AppendLine(path, line))
        CgiCommentOnPage(LogFailedComment);
    return 1;
}
