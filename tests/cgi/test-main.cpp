// The gateway's operations need the core runtime and the tracked memory, as
// in the program itself, before any test runs.
#include <gtest/gtest.h>

#include "tesk-core.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    RuntimeStart("debug.log", 0);
    MemoryInit(MemoryUnlimited);
    int result = RUN_ALL_TESTS();
    MemoryRemove();
    RuntimeStop();
    return result;
}
