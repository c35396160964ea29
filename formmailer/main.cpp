/*
 * main - the entry point of the dovra program; the request itself is served
 * by formmail.
 */
#include "formmail.h"
#include "platform.h"

int main(int argc, char **argv) {
    /* Where the system cannot tell the command line (no /proc), the program's path comes from here.
     */
    PlatformKeepArguments(argc, argv);
    return FormMailMain(argc, argv);
}
