/*
 * file-access - file access for the configuration loader and the request log.
 *
 * FileOpen() retries for about a second when the refusal may pass, because
 * another instance of the program may hold the day's log file for the moment
 * of one line, and gives the file's size. A refusal that waiting cannot cure
 * (no such directory, no permission, a read-only or full disk) fails at once.
 * FileRead() and FileWrite() move one block and say whether all of it was
 * moved; FileClose() leaves the caller's handle null. FileAppend() is the
 * append of the request log and the archive: from the open to the close no
 * other instance appends (platform.h), so a write that a full disk cuts
 * short is taken back to the size at the open, and the file holds whole
 * lines only.
 */
#include <limits.h>

#include "cgi.h"
#include "platform.h"

/*
 * A file that stays held costs FileOpenAttempts x FileOpenPause ms, a
 * second. Another instance holds the day's log for the few milliseconds of
 * one line, so a second outlasts any such holder many times over, while a
 * file held longer is held by something that a request should not wait
 * for. 10 ms between attempts takes a released file soon without spinning.
 */
static const int FileOpenAttempts = 100;
static const int FileOpenPause = 10;

static FILE *OpenWithRetries(const char *path, const char *mode) {
    for (int attempt = 0; attempt < FileOpenAttempts; attempt++) {
        FILE *stream = PlatformFileOpen(path, mode);
        if (stream)
            return stream;
        if (!PlatformFileRefusalPasses())
            return nullptr;
        PlatformSleep(FileOpenPause);
    }
    return nullptr;
}

int FileOpen(FILE **file, const char *path, int *size, const char *mode) {
    CheckArgument(file);
    CheckArgument(path);
    CheckArgument(size);
    CheckArgument(mode);
    *file = nullptr;
    FILE *stream = OpenWithRetries(path, mode);
    if (!stream)
        return 0;
    /* Files here are read whole or written one line at a time: a stream buffer would only copy. */
    setvbuf(stream, nullptr, _IONBF, 0);
    *size = PlatformFileSize(stream);
    *file = stream;
    return 1;
}

int FileRead(FILE *file, void *dest, int count, int *read) {
    *read = count > 0 ? (int)fread(dest, 1, (size_t)count, file) : 0;
    return *read == count;
}

int FileWrite(FILE *file, const void *data, int count, int *written) {
    *written = 0;
    return count > 0 ? PlatformFileWrite(file, data, count, written) : count == 0;
}

int FileClose(FILE **file) {
    if (*file)
        PlatformFileClose(*file);
    *file = nullptr;
    return 1;
}

static int BlocksLength(const FileBlock *blocks, int count) {
    int total = 0;
    for (int at = 0; at < count; at++) {
        if (blocks[at].length > INT_MAX - total)
            return -1;
        total += blocks[at].length;
    }
    return total;
}

int FileAppend(const char *path, const char *mode, const FileBlock *blocks, int count,
               int *offset) {
    CheckArgument(blocks);
    FILE *file = nullptr;
    int size = 0;
    if (!FileOpen(&file, path, &size, mode))
        return 0;
    int total = BlocksLength(blocks, count);
    int whole = total >= 0 && size < INT_MAX - total;
    int taken = 0;
    for (int at = 0; at < count && whole; at++) {
        int written = 0;
        whole = FileWrite(file, blocks[at].data, blocks[at].length, &written);
        taken += written;
    }
    if (!whole && taken > 0)
        PlatformFileTakeBack(file, size, taken);
    FileClose(&file);
    if (whole && offset)
        *offset = size;
    return whole;
}
