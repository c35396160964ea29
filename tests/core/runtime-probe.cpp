// Starts the runtime the way a program does, with the flags and log name
// given as arguments, and traces the remaining arguments, so that tests can
// choose argument 0 and look at the debug outputs.
//
//   runtime_probe FLAGS LOGNAME [TEXT...]
//   runtime_probe alloc-first      allocates before MemoryInit
//   runtime_probe kept             prints the command line built from kept arguments
//   runtime_probe net              starts and ends the socket library, tracing to the console
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "socket.h"
#include "tesk-core.h"

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "kept") == 0) {
        static char program[] = "/kept/prog";
        static char spaced[] = "a b";
        char *const kept[] = {program, spaced};
        PlatformKeepArguments(2, kept);
        puts(PlatformCommandLine());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "net") == 0) {
        RuntimeStart("debug.log", DebugToConsole);
        NetStartup();
        NetCleanup();
        RuntimeStop();
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "alloc-first") == 0) {
        RuntimeStart("debug.log", DebugToConsole | DebugNoMessageBox);
        MemAlloc(1, "probe.cpp", 5);
    }
    RuntimeStart(argc > 2 ? argv[2] : "debug.log", argc > 1 ? atoi(argv[1]) : DebugToConsole);
    MemoryInit(MemoryUnlimited);
    for (int i = 3; i < argc; i++)
        DebugPrint("%s\n", argv[i]);
    MemoryRemove();
    RuntimeStop();
    return 0;
}
