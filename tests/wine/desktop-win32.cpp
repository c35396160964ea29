// What the Windows build of the unit tests puts where a Windows desktop
// would show something, so that the tests can read it as the POSIX build's
// tests read standard error. Linked into the test programs only; dovra.exe
// and the runtime probe keep the real calls.
//
// The message box: the platform layer loads user32 when it first shows one
// and looks MessageBoxA() up with GetProcAddress(), which it calls through
// its import pointer. This file defines that pointer, so the linker takes
// it instead of kernel32's: the lookup of MessageBoxA gives a box that
// writes its title, a line break and its text to standard error, as the
// POSIX layer does, and every other lookup goes to ntdll's
// LdrGetProcedureAddress(), on which kernel32's own rests.
//
// The debug console: a Windows program writes it to the handle that
// GetStdHandle(STD_OUTPUT_HANDLE) gives. That call is replaced the same way:
// it gives a file of its own, which TraceCapture (trace-capture-win32.h)
// reads, or in the child of a death test or of RunChild() standard error,
// where the test looks for the failure report. The C library's stdout keeps its own handle,
// and every other handle is the system's.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "child-win32.h"
#include "trace-capture-win32.h"

// ntdll's counted text and its lookup of an export, declared here for the one call below.
struct CountedName {
    USHORT length;
    USHORT size;
    const char *text;
};
extern "C" __declspec(dllimport) LONG NTAPI
    LdrGetProcedureAddress(HMODULE module, const CountedName *name, ULONG ordinal, void **found);

namespace {

HANDLE WINAPI SystemStdHandle(DWORD which);

void WriteError(const char *text) {
    DWORD written;
    WriteFile(SystemStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, nullptr);
}

int WINAPI BoxToStandardError(HWND, LPCSTR text, LPCSTR title, UINT) {
    WriteError(title);
    WriteError("\n");
    WriteError(text);
    return IDOK;
}

// A name whose upper 16 bits are zero is an ordinal.
FARPROC WINAPI LookUp(HMODULE module, LPCSTR name) {
    bool byName = ((ULONG_PTR)name >> 16) != 0;
    if (byName && strcmp(name, "MessageBoxA") == 0)
        return (FARPROC)(void *)BoxToStandardError;
    CountedName counted = {0, 0, nullptr};
    if (byName)
        counted = {(USHORT)strlen(name), (USHORT)(strlen(name) + 1), name};
    void *found = nullptr;
    if (LdrGetProcedureAddress(module, byName ? &counted : nullptr,
                               byName ? 0 : (ULONG)(ULONG_PTR)name, &found) < 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return (FARPROC)found;
}

std::string consolePath;

std::string NewFile() {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    GetTempFileNameA(directory, "con", 0, name);
    return name;
}

HANDLE ConsoleFile() {
    consolePath = NewFile();
    return CreateFileA(consolePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE WINAPI SystemStdHandle(DWORD which) {
    static const auto system = (HANDLE(WINAPI *)(DWORD))(void *)GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "GetStdHandle");
    return system(which);
}

bool ChildProcess() {
    return strstr(GetCommandLineA(), "--gtest_internal_run_death_test") ||
           getenv(ChildCallVariable) != nullptr;
}

HANDLE WINAPI ConsoleStdHandle(DWORD which) {
    if (which != STD_OUTPUT_HANDLE)
        return SystemStdHandle(which);
    if (ChildProcess())
        return SystemStdHandle(STD_ERROR_HANDLE);
    static const HANDLE console = ConsoleFile();
    return console;
}

struct ConsoleFileRemoval {
    ~ConsoleFileRemoval() {
        if (!consolePath.empty())
            DeleteFileA(consolePath.c_str());
    }
} consoleFileRemoval;

} // namespace

// The import pointers through which the program calls the two services.
extern "C" {
__attribute__((used))
FARPROC(WINAPI *LookUpImport)(HMODULE, LPCSTR) __asm__("__imp__GetProcAddress@8") = LookUp;
__attribute__((used))
HANDLE(WINAPI *StdHandleImport)(DWORD) __asm__("__imp__GetStdHandle@4") = ConsoleStdHandle;
}

// Reading the file leaves the thread's last error as it was, for the tests that read it next.
long TraceConsoleSize() {
    DWORD error = GetLastError();
    std::ifstream in(consolePath, std::ios::binary | std::ios::ate);
    long size = (long)in.tellg();
    SetLastError(error);
    return size;
}

std::string TraceConsoleFrom(long offset) {
    DWORD error = GetLastError();
    std::ifstream in(consolePath, std::ios::binary);
    in.seekg(offset);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetLastError(error);
    return text;
}
