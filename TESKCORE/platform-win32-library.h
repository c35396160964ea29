/*
 * platform-win32-library - system DLLs that the Win32 layer loads the first
 * time it needs one of their functions, so that the program imports nothing
 * but kernel32 and the C runtime at start. Loading a DLL costs a process
 * more than most requests do, and most requests never show a message box,
 * and many never open a socket.
 *
 * A PlatformLibrary names a DLL and the functions the caller takes from it,
 * each by its exported name and the place of its pointer in a record of the
 * caller's own, whose members have the function types the caller declares:
 *
 *     struct BoxCalls { int(WINAPI *messageBox)(HWND, LPCSTR, LPCSTR, UINT); };
 *     static BoxCalls box;
 *     static const PlatformLibraryFunction BoxFunctions[] = {
 *         {"MessageBoxA", offsetof(BoxCalls, messageBox)}};
 *     static PlatformLibrary user32 = {"user32.dll", BoxFunctions, 1, &box};
 *
 *     if (PlatformLibraryLoad(&user32))
 *         box.messageBox(...);
 *
 * PlatformLibraryLoad() loads the DLL from the system directory (never one
 * of that name beside the program) and fills the record the first time;
 * later calls find it loaded and cost a test. It answers 0, with the DLL
 * released again and the record empty, when the DLL cannot be loaded or
 * lacks a function; the caller then fails as the function would have
 * failed, and the next call tries again. A loaded DLL stays loaded until
 * PlatformLibraryRelease() or the end of the process, where an exit hook
 * (atexit) releases every library still loaded. Meant for the layer's one
 * thread: the first use is not guarded against a second thread.
 */
#ifndef TESKCORE_PLATFORM_WIN32_LIBRARY_H
#define TESKCORE_PLATFORM_WIN32_LIBRARY_H

#include <windows.h>

struct PlatformLibraryFunction {
    const char *name;
    int offset; /* of its pointer in the caller's record */
};

struct PlatformLibrary {
    const char *fileName;
    const PlatformLibraryFunction *functions;
    int functionCount;
    void *calls;                           /* the caller's record of function pointers */
    HMODULE module = nullptr;              /* null while not loaded */
    PlatformLibrary *nextLoaded = nullptr; /* the chain that the exit hook releases */
};

int PlatformLibraryLoad(PlatformLibrary *library);
int PlatformLibraryLoaded(const PlatformLibrary *library);
/* Unloads the DLL and empties the record; a library not loaded is left as it is. */
void PlatformLibraryRelease(PlatformLibrary *library);

#endif
