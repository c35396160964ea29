/*
 * platform - the operating system services that TeskCore needs: the process
 * command line, one recursive mutex, the failure message box, the debug
 * console, sleeping, and opening, writing, locking, listing and removing
 * files by the system's backslash paths.
 *
 * Every other module reaches the kernel and the user interface only through
 * these calls, so that a second implementation of this file's functions is
 * all a port needs. The socket services are in platform-net.h.
 *
 * Layer: the lowest; it calls the system and the C library alone.
 */
#ifndef TESKCORE_PLATFORM_H
#define TESKCORE_PLATFORM_H

#include <stdio.h>

/*
 * Room for the process command line, terminator included: Windows starts no
 * process with a command line longer than 32767 characters.
 */
const int PlatformCommandLineMax = 32768;

/*
 * The process command line as one text, argument 0 first, arguments joined
 * by single blanks and an argument holding a blank, a tab or a double quote
 * enclosed in double quotes. Arguments that would not fit are left out.
 */
const char *PlatformCommandLine(void);

/*
 * The arguments that main() was given. Where reading the command line back
 * costs a file (Linux: /proc, which may also be missing), PlatformCommandLine()
 * is built from these once they were kept; where the system always tells it
 * at no cost (Windows), there is nothing to keep.
 */
void PlatformKeepArguments(int count, char *const *arguments);

/* The process-wide mutex; the owner may take it again, each take is released once. */
struct PlatformMutex;
PlatformMutex *PlatformMutexCreate(void);
int PlatformMutexTake(PlatformMutex *mutex);
int PlatformMutexRelease(PlatformMutex *mutex);
int PlatformMutexClose(PlatformMutex *mutex);

/* Shows a modal failure report; returns 1 once the user has seen it, 0 when none could be shown. */
int PlatformMessageBox(const char *title, const char *text);

/* Gives the process a debug console titled as given; returns its output handle. */
int PlatformConsoleOpen(const char *title);

/*
 * For a tool whose standard output is no answer to a web server: the
 * consoles opened from now on write to standard output, so that the trace
 * and the tool's own lines arrive in one stream, in the order written (the
 * tool flushes its stream before a trace). Where the console already is
 * standard output (Windows), nothing changes.
 */
void PlatformConsoleOnStandardOutput(void);
int PlatformConsoleWrite(int handle, const char *text, int length);

int PlatformSleep(int milliseconds);

/* A millisecond count that only moves forward and wraps; only differences mean anything. */
int PlatformMilliseconds(void);

/* This process's number, which no other process running at the same time has. */
int PlatformProcessId(void);

/* Puts standard input in binary mode, so that a POST body arrives byte for byte. */
int PlatformStdinBinary(void);
/*
 * Puts standard output in binary mode, for a tool whose output has line
 * ends of its own (CSV's CR LF), which text mode would double. Whatever
 * waits in the stream is written first.
 */
int PlatformStdoutBinary(void);

/*
 * fopen() of a path written with backslashes, in the platform's text mode.
 * A file opened for reading must be a regular file (a symbolic link to one
 * is fine) and is opened without blocking on anything else; a file opened
 * for writing or appending must be a regular file reached without a
 * symbolic link. Anything else is refused with a null stream. A stream for
 * appending holds its file against other appenders until it is closed
 * (PlatformFileClose()).
 */
FILE *PlatformFileOpen(const char *path, const char *mode);

/*
 * The size in bytes of a file that PlatformFileOpen() opened, int's largest
 * for a larger one, 0 when the system cannot tell it; the stream's place
 * stays where it is.
 */
int PlatformFileSize(FILE *stream);

/*
 * 1 when users other than the file's owner and its group may read it; 0
 * when not, and where the system's rights cannot be put that way (Windows).
 */
int PlatformFileOthersRead(const char *path);

/*
 * After PlatformFileOpen() gave a null stream: 1 when the refusal may pass
 * if the caller waits and tries again (another process holds the file, or
 * the system is short of open files or memory), 0 when waiting cannot cure
 * it (no such file or directory, no permission, a read-only file system,
 * no space, a file of the wrong kind).
 */
int PlatformFileRefusalPasses(void);

/*
 * Writes count bytes of data to a stream of PlatformFileOpen() that has no
 * buffer (setvbuf() with _IONBF, as FileOpen() makes it) and tells in
 * written how many the file took; 1 when it took them all. Where appending
 * is the system's own step (POSIX), the block goes out in one system call,
 * so that it lands whole at the end or is cut short only at its tail.
 */
int PlatformFileWrite(FILE *stream, const void *data, int count, int *written);

/*
 * After a short write to a stream opened for appending: cuts the file back
 * to its end before that write, so that no part of the write stays. size is
 * the file's size when the stream was opened, written the count of bytes
 * that the stream took. Where another process has appended behind the
 * write, the file is left as it is. 1 when the file was cut back.
 */
int PlatformFileTakeBack(FILE *stream, int size, int written);

/*
 * Cuts a stream opened for appending (and so held by its lock) to nothing
 * and puts it at the start, so that the next write begins the file anew:
 * a file that is read and rewritten whole under the lock. 1 when it was cut.
 */
int PlatformFileEmpty(FILE *stream);

/*
 * Closes a stream of PlatformFileOpen(). A stream opened for appending holds
 * its file against every other appending stream, in this process or
 * another, from the open to this close: a second one is refused meanwhile
 * (PlatformFileRefusalPasses() says 1) and the caller tries again. So the
 * size at the open, the writes and a take-back are one step that no other
 * appender comes between, and no take-back cuts off another's line.
 */
int PlatformFileClose(FILE *stream);

/*
 * Calls visit(context, name) for every entry of the directory at path
 * (written with backslashes and ending in one), "." and ".." left out, in
 * no particular order. visit may remove the entry it is given. 0 when the
 * directory cannot be read.
 */
typedef void (*PlatformDirectoryVisit)(void *context, const char *name);
int PlatformDirectoryList(const char *path, PlatformDirectoryVisit visit, void *context);

/*
 * Removes the file at path (with backslashes); a symbolic link is removed
 * itself, never what it leads to. 1 when it is gone.
 */
int PlatformFileRemove(const char *path);

#endif
