/*
 * tesk-core - the runtime of TeskCore: checked operations, fatal failure
 * reports, trace output to a console and a debug log, start-up and shut-down,
 * tracked memory with guard bytes, and the minute stamp of the request log.
 *
 * A program calls RuntimeStart() and MemoryInit() first and MemoryRemove()
 * and RuntimeStop() last. A checked operation records its own place and tests
 * each pointer it is handed:
 *
 *	CheckArgument(text);
 *
 * A null pointer ends the process with an "ASSERT:" report naming that place.
 * Every block of memory comes from MemAlloc() and goes back through MemFree()
 * with the same size, which sets the caller's pointer variable to null.
 *
 * The runtime lock guards the failure context, the message buffer and the
 * memory counters against a second thread. A program that runs one thread
 * says so with SetSingleThread(1) after RuntimeStart(); the checked calls,
 * which run for every pointer argument everywhere, then cost no lock work.
 *
 * The layers depend one way: platform -> tesk-core, tesk-memory -> tesk-str
 * -> cgi, socket, program-directory -> https (with http-answer and
 * json-read) -> the form mailer -> the checker. The form mailer is layered
 * in turn, from the bottom: fields, mime, utf8, sha256, sasl-oauth,
 * oauth-store, the refusals' cause (smtp-cause) and the visitor's key
 * (visitor-key) -> the commands and replies (smtp-command), the key table
 * (config-keys), the expansion (expand), smtp-data, multipart,
 * archive-format and the token (oauth-token) -> the configuration (config),
 * the token login (smtp-oauth) and the rate limit's state (rate-state) ->
 * address and attachments -> the message and the submission's TLS and
 * login (smtp-submit) -> the dialogue (email) -> the answers, the log line
 * and siteverify -> the archive (with archive-read), the submission checks
 * and the guards against robots (origins, rate-limit, captcha) -> the
 * request's stages (formmail).
 * This module and tesk-memory use the platform layer and the C library
 * only, never the modules above.
 */
#ifndef TESKCORE_TESK_CORE_H
#define TESKCORE_TESK_CORE_H

#define TESK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

/* DebugFlags bits, fixed at start-up. */
const int DebugToConsole = 1;
const int DebugToFile = 2;
const int DebugVerbose = 4;
const int DebugAppend = 8;
const int DebugNoMessageBox = 16;

const char TeskCoreVersion[] = "0.31";

/*
 * The longest text that a trace or a failure report may compose: one page
 * for the one message buffer. It holds every failure report and every
 * trace of the SMTP dialogue, whose lines have at most 1000 characters (RFC
 * 5321); a longer text, such as a field of several kilobytes traced whole,
 * is taken for a programming error and ends the process.
 */
const int DebugMessageMax = 4096;

int RuntimeStart(const char *logName, int flags);
int RuntimeStop(void);

int SetSourceContext(const char *file, int line);
int CheckPointer(const void *pointer);
int Assert(int condition, const char *format, ...) TESK_PRINTF(2, 3);
[[noreturn]] void FatalError(const char *format, ...) TESK_PRINTF(1, 2);

#define CheckArgument(pointer) (SetSourceContext(__FILE__, __LINE__), CheckPointer(pointer))

/* The runtime lock, for the runtime's own modules; checked operations take it themselves. */
void RuntimeLock(void);
void RuntimeUnlock(void);
/* The DebugFlags that RuntimeStart() fixed. */
int RuntimeFlags(void);

int DebugPrint(const char *format, ...) TESK_PRINTF(1, 2);
int DebugSection(const char *title);
/* 1 turns the runtime lock off for a process that has one thread; any other value turns it on. */
int SetSingleThread(int on);

/*
 * Copies argument index of a command line in the Windows form into dest,
 * which holds capacity bytes. Returns 0 with dest empty when there is no such
 * argument or it does not fit.
 */
int GetCommandArgument(const char *commandLine, int index, char *dest, int capacity);

/*
 * Tracked memory. MemoryUnlimited is a limit that reports as "Maximum":
 * 268,435,455 bytes, far beyond what one request takes, and far enough
 * below the largest int that the counters of live bytes never overflow
 * before it stops them.
 */
const int MemoryUnlimited = 0xFFFFFFF;

struct MemoryStats {
    int count;
    int bytes;
    int limit;
    int maxCount;
    int maxBytes;
};

void *MemAlloc(int size, const char *file, int line);
/* The same without zeroing the caller's bytes, for a buffer written before it is read. */
void *MemAllocUncleared(int size, const char *file, int line);
/* pointerAddress is the address of the caller's pointer variable. */
int MemFree(void *pointerAddress, int size, const char *file, int line);
int MemoryInit(int limit);
int MemoryRemove(void);
int MemoryGetStats(MemoryStats *stats);

/* Minutes since 31 December 1969, 00:00; years counts from 1900, month from 0. */
int DateToMinutes(int *minutes, unsigned char hour, unsigned char minute, unsigned char month,
                  unsigned char day, unsigned char years);

#endif
