/*
 * platform-win32 - the services of platform.h on 32-bit Windows.
 *
 * Each call is the Windows service that the interface was modelled on: the
 * command line as GetCommandLineA() gives it, an unnamed kernel mutex (which
 * its owner may take again), MessageBoxA(), a console of its own for the
 * debug output, Sleep() and GetTickCount(). The message box is the one
 * service of user32, which the program loads only when a failure report shows
 * it (platform-win32-library.h): a box that cannot be shown, because
 * user32 does not load or the process's window station is not visible (a
 * CGI program under IIS), leaves the report to the debug outputs. The
 * console's calls are kernel32's. Files are opened by fopen(),
 * which takes the backslash paths as they are; PlatformFileOpen() refuses
 * anything but a disk file (a device such as NUL or CON, a pipe), and for
 * writing a path that is a reparse point (a symbolic link, a junction). An
 * appending stream holds a file lock until PlatformFileClose().
 * Standard input is switched to binary mode; standard output and the files
 * opened with "t" keep the text mode, in which "\n" is written as CR LF.
 */
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform-win32-library.h"

struct PlatformMutex {
    HANDLE handle;
};

static PlatformMutex runtimeMutex;

/* Windows keeps the command line itself; GetCommandLineA() never fails. */
const char *PlatformCommandLine(void) {
    return GetCommandLineA();
}

void PlatformKeepArguments(int, char *const *) {}

PlatformMutex *PlatformMutexCreate(void) {
    runtimeMutex.handle = CreateMutexA(nullptr, FALSE, nullptr);
    return &runtimeMutex;
}

/* An abandoned mutex is owned by the caller all the same. */
int PlatformMutexTake(PlatformMutex *mutex) {
    DWORD result = WaitForSingleObject(mutex->handle, INFINITE);

    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

int PlatformMutexRelease(PlatformMutex *mutex) {
    return ReleaseMutex(mutex->handle) != 0;
}

int PlatformMutexClose(PlatformMutex *mutex) {
    int closed = CloseHandle(mutex->handle) != 0;

    mutex->handle = nullptr;
    return closed;
}

struct BoxCalls {
    int(WINAPI *messageBox)(HWND owner, LPCSTR text, LPCSTR title, UINT style);
    HWINSTA(WINAPI *processWindowStation)(void);
    BOOL(WINAPI *objectInformation)(HANDLE object, int kind, void *data, DWORD size, DWORD *need);
};

static BoxCalls box;
static const PlatformLibraryFunction BoxFunctions[] = {
    {"MessageBoxA", offsetof(BoxCalls, messageBox)},
    {"GetProcessWindowStation", offsetof(BoxCalls, processWindowStation)},
    {"GetUserObjectInformationA", offsetof(BoxCalls, objectInformation)},
};
const int BoxFunctionCount = sizeof BoxFunctions / sizeof BoxFunctions[0];
static PlatformLibrary user32 = {"user32.dll", BoxFunctions, BoxFunctionCount, &box};

/*
 * A box waits until someone clicks it. Under IIS, as in a service, the
 * process's window station has no desktop that anyone sees, and the box
 * would hold the request until the web server's time-out. A station whose
 * flags cannot be read counts as unseen: a report without a box is better
 * than a process that never ends.
 */
static int StationVisible(void) {
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    HWINSTA station = box.processWindowStation();

    return station != nullptr &&
           box.objectInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

int PlatformMessageBox(const char *title, const char *text) {
    if (!PlatformLibraryLoad(&user32) || !StationVisible())
        return 0;
    box.messageBox(nullptr, text, title, MB_OK | MB_ICONERROR);
    return 1;
}

/* A console that the process already has is kept; its output handle is the answer either way. */
int PlatformConsoleOpen(const char *title) {
    AllocConsole();
    SetConsoleTitleA(title);
    return (int)(INT_PTR)GetStdHandle(STD_OUTPUT_HANDLE);
}

/* The console's output handle is the process's standard output already. */
void PlatformConsoleOnStandardOutput(void) {}

int PlatformConsoleWrite(int handle, const char *text, int length) {
    HANDLE output = (HANDLE)(INT_PTR)handle;

    while (length > 0) {
        DWORD done = 0;
        if (!WriteFile(output, text, (DWORD)length, &done, nullptr) || done == 0)
            break;
        text += done;
        length -= (int)done;
    }
    return 1;
}

int PlatformSleep(int milliseconds) {
    Sleep(milliseconds > 0 ? (DWORD)milliseconds : 0);
    return 1;
}

int PlatformMilliseconds(void) {
    return (int)GetTickCount();
}

/* Windows grants reading by access control lists, which have no "others" to ask about. */
int PlatformFileOthersRead(const char *) {
    return 0;
}

int PlatformProcessId(void) {
    return (int)GetCurrentProcessId();
}

int PlatformStdinBinary(void) {
    return _setmode(_fileno(stdin), _O_BINARY) != -1;
}

int PlatformStdoutBinary(void) {
    fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
}

static int ModeWrites(const char *mode) {
    return strpbrk(mode, "wa+") != nullptr;
}

/* A reparse point (a symbolic link or a junction) would lead the write elsewhere. */
static int IsReparsePoint(const char *path) {
    DWORD attributes = GetFileAttributesA(path);

    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static HANDLE StreamHandle(FILE *stream) {
    return (HANDLE)_get_osfhandle(_fileno(stream));
}

/* A device (CON, NUL, COM1 ...) or a pipe opens as well as a file does. */
static int IsDiskFile(FILE *stream) {
    HANDLE handle = StreamHandle(stream);

    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

/*
 * msvcrt appends by moving to the end and then writing: two steps, between
 * which another process may append a line that the write then overwrites.
 * So an appending stream holds an exclusive lock on one byte far beyond the
 * end of any log until it is closed. A second appender is refused meanwhile
 * rather than kept waiting, since FileOpen() tries again; readers never
 * reach that byte and are not held up.
 */
static const DWORD AppendLockOffsetHigh = 0x40000000; /* the byte at 2^62 */

static OVERLAPPED AppendLockPlace(void) {
    OVERLAPPED place = {};

    place.OffsetHigh = AppendLockOffsetHigh;
    return place;
}

static int TakeAppendLock(HANDLE handle) {
    OVERLAPPED place = AppendLockPlace();

    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &place) != 0;
}

/* The system's error code of the last refused PlatformFileOpen(). */
static DWORD openRefusal;

static FILE *RefuseOpen(DWORD code) {
    openRefusal = code;
    return nullptr;
}

/* fopen() leaves the code of its CreateFile() in _doserrno; the other refusals name their own. */
FILE *PlatformFileOpen(const char *path, const char *mode) {
    FILE *stream;

    if (ModeWrites(mode) && IsReparsePoint(path))
        return RefuseOpen(ERROR_CANT_ACCESS_FILE);
    _doserrno = 0;
    stream = fopen(path, mode);
    if (stream == nullptr)
        return RefuseOpen((DWORD)_doserrno);
    if (!IsDiskFile(stream)) {
        fclose(stream);
        return RefuseOpen(ERROR_BAD_FILE_TYPE);
    }
    if (mode[0] == 'a' && !TakeAppendLock(StreamHandle(stream))) {
        fclose(stream);
        return RefuseOpen(ERROR_LOCK_VIOLATION);
    }
    return stream;
}

/* Another process that holds the file (or the append lock) lets go of it; nothing else passes. */
int PlatformFileRefusalPasses(void) {
    return openRefusal == ERROR_SHARING_VIOLATION || openRefusal == ERROR_LOCK_VIOLATION ||
           openRefusal == ERROR_TOO_MANY_OPEN_FILES || openRefusal == ERROR_NOT_ENOUGH_MEMORY;
}

/*
 * msvcrt turns each "\n" of a text stream into CR LF, which the file must
 * hold; the append lock, not the count of system calls, keeps other
 * appenders from coming between the pieces of one write.
 */
int PlatformFileWrite(FILE *stream, const void *data, int count, int *written) {
    *written = (int)fwrite(data, 1, (size_t)count, stream);
    return *written == count;
}

int PlatformFileSize(FILE *stream) {
    LARGE_INTEGER size = {};

    if (!GetFileSizeEx(StreamHandle(stream), &size) || size.QuadPart < 0)
        return 0;
    return size.QuadPart > INT_MAX ? INT_MAX : (int)size.QuadPart;
}

/* The append lock keeps other appenders off until the close: the write began at the open's size. */
int PlatformFileTakeBack(FILE *stream, int size, int) {
    HANDLE handle = StreamHandle(stream);
    LARGE_INTEGER start = {};

    start.QuadPart = size;
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

/*
 * msvcrt moves an appending stream to the end before each write, which is
 * then the start; the seek also ends a read, as a write after one needs.
 */
int PlatformFileEmpty(FILE *stream) {
    HANDLE handle = StreamHandle(stream);
    LARGE_INTEGER start = {};

    return fseek(stream, 0, SEEK_SET) == 0 &&
           SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

/* A stream that holds no lock fails the unlock, and is closed all the same. */
int PlatformFileClose(FILE *stream) {
    OVERLAPPED place = AppendLockPlace();

    UnlockFileEx(StreamHandle(stream), 0, 1, 0, &place);
    return fclose(stream) == 0;
}

/* Room for a directory's search pattern: the path, "*" and the terminator. */
static const int DirectoryPatternSize = MAX_PATH + 2;

static int IsDotEntry(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* An empty directory still lists "." and ".."; only a missing one finds nothing at all. */
int PlatformDirectoryList(const char *path, PlatformDirectoryVisit visit, void *context) {
    char pattern[DirectoryPatternSize];
    WIN32_FIND_DATAA found;
    int length = (int)strlen(path);

    if (length + 2 > DirectoryPatternSize)
        return 0;
    memcpy(pattern, path, (size_t)length);
    memcpy(pattern + length, "*", 2);
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do
        if (!IsDotEntry(found.cFileName))
            visit(context, found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return 1;
}

/* DeleteFileA() removes a symbolic link itself, and refuses a directory. */
int PlatformFileRemove(const char *path) {
    return DeleteFileA(path) != 0;
}
