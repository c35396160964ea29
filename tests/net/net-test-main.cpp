// The entry point of the network and mail tests: the runtime as the program
// starts it, but with the debug console on so that tests can read the traces.
#include <gtest/gtest.h>

#include "tesk-core.h"

int main(int argc, char **argv) {
    int result;

    testing::InitGoogleTest(&argc, argv);
    RuntimeStart("debug.log", DebugToConsole);
    MemoryInit(MemoryUnlimited);
    result = RUN_ALL_TESTS();
    MemoryRemove();
    RuntimeStop();
    return result;
}
