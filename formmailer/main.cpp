/*
 * main - the entry point of the dovra program.
 */
#include "tesk-core.h"

int main(void)
{
    RuntimeStart("debug.log", 0);
    MemoryInit(MemoryUnlimited, 0);
    MemoryRemove();
    RuntimeStop();
    return 1;
}
