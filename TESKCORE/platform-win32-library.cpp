/*
 * platform-win32-library - loading a system DLL when it is first needed and
 * releasing it at the end (see platform-win32-library.h).
 */
#include "platform-win32-library.h"

#include <stdlib.h>
#include <string.h>

static PlatformLibrary *loadedLibraries;
static int exitHookSet;

static void ForgetLoaded(PlatformLibrary *library) {
    PlatformLibrary **link = &loadedLibraries;

    while (*link != nullptr && *link != library)
        link = &(*link)->nextLoaded;
    if (*link != nullptr)
        *link = library->nextLoaded;
    library->nextLoaded = nullptr;
}

static void ReleaseAtExit(void) {
    while (loadedLibraries != nullptr)
        PlatformLibraryRelease(loadedLibraries);
}

static void EmptyCalls(PlatformLibrary *library) {
    for (int i = 0; i < library->functionCount; i++)
        memset((char *)library->calls + library->functions[i].offset, 0, sizeof(FARPROC));
}

/* Every pointer has the representation of FARPROC, so it is copied into its member as it is. */
static int FindCalls(PlatformLibrary *library) {
    for (int i = 0; i < library->functionCount; i++) {
        FARPROC found = GetProcAddress(library->module, library->functions[i].name);
        if (found == nullptr)
            return 0;
        memcpy((char *)library->calls + library->functions[i].offset, &found, sizeof found);
    }
    return 1;
}

/* The system directory and a DLL's name fit the path limit of the file calls. */
const int SystemPathMax = MAX_PATH;

/*
 * By its full path in the system directory, and the DLLs it needs from
 * there too (LOAD_WITH_ALTERED_SEARCH_PATH): a file of the same name in the
 * program's own directory, where the plain search would look first, is
 * never taken for it.
 */
static HMODULE LoadFromSystem(const char *fileName) {
    char path[SystemPathMax];
    int length = (int)GetSystemDirectoryA(path, sizeof path);
    int nameLength = (int)strlen(fileName);

    if (length == 0 || length + 1 + nameLength >= SystemPathMax)
        return nullptr;
    path[length] = '\\';
    memcpy(path + length + 1, fileName, nameLength + 1);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

int PlatformLibraryLoad(PlatformLibrary *library) {
    if (library->module != nullptr)
        return 1;
    library->module = LoadFromSystem(library->fileName);
    if (library->module == nullptr)
        return 0;
    if (!FindCalls(library)) {
        PlatformLibraryRelease(library);
        return 0;
    }
    library->nextLoaded = loadedLibraries;
    loadedLibraries = library;
    if (!exitHookSet)
        exitHookSet = atexit(ReleaseAtExit) == 0;
    return 1;
}

int PlatformLibraryLoaded(const PlatformLibrary *library) {
    return library->module != nullptr;
}

void PlatformLibraryRelease(PlatformLibrary *library) {
    if (library->module == nullptr)
        return;
    ForgetLoaded(library);
    FreeLibrary(library->module);
    library->module = nullptr;
    EmptyCalls(library);
}
