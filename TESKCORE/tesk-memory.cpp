/*
 * tesk-memory - tracked memory of TeskCore: counted, limited, zero-filled
 * blocks framed by guard bytes.
 *
 * A block of n bytes is T = (n + 11) & ~3 bytes: four guard bytes 0xCC, the
 * caller's bytes and fill (zeroed, except from MemAllocUncleared()), four
 * more guard bytes. The counters and every message speak of T. In front of
 * the block lies a hidden header that keeps T, so that a release with a wrong
 * size is caught without reading outside the block, and that puts the
 * caller's area on a 16-byte boundary for any record kept there.
 */
#include "tesk-core.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/*
 * Four guard bytes on each side, a 32-bit word, where an overrun of a byte
 * or of a whole int lands first; 0xCC is a byte that neither zeroed memory
 * nor ASCII text holds, so that an overwrite shows.
 */
static const unsigned char GuardByte = 0xCC;
static const int GuardSize = 4;
static const int HeaderSize = 12; /* with the leading guard, 16 bytes before the caller's area */
static const long long KiloByte = 1024;

static MemoryStats stats;

static int Verbose(void) {
    return (RuntimeFlags() & DebugVerbose) != 0;
}

static long long BlockSize(int size) {
    return ((long long)size + 11) & ~3LL;
}

/* For the messages, which print T as an int. */
static int ShownSize(long long blockSize) {
    return blockSize > INT_MAX ? INT_MAX : (int)blockSize;
}

static int Kilo(long long bytes) {
    return (int)(bytes / KiloByte);
}

/* Every failure of tracked memory names its caller's place. */
#define MemoryFail(file, line, ...)                                                                \
    do {                                                                                           \
        SetSourceContext(file, line);                                                              \
        FatalError(__VA_ARGS__);                                                                   \
    } while (0)

/* A zeroed block comes from calloc(), which hands out fresh pages without touching them. */
static void FrameBlock(unsigned char *block, int blockSize) {
    memset(block, GuardByte, GuardSize);
    memset(block + blockSize - GuardSize, GuardByte, GuardSize);
}

static int GuardIntact(const unsigned char *guard) {
    for (int i = 0; i < GuardSize; i++)
        if (guard[i] != GuardByte)
            return 0;
    return 1;
}

static void CountBlock(int blockSize) {
    stats.count++;
    stats.bytes += blockSize;
    if (stats.count > stats.maxCount)
        stats.maxCount = stats.count;
    if (stats.bytes > stats.maxBytes)
        stats.maxBytes = stats.bytes;
}

static void *AllocateBlock(int size, int cleared, const char *file, int line) {
    long long blockSize = BlockSize(size);
    size_t rawSize;
    unsigned char *raw;

    RuntimeLock();
    if (size <= 0)
        MemoryFail(file, line, "Invalid Memory Size (%d)\n", size);
    if (stats.bytes + blockSize > stats.limit)
        MemoryFail(file, line, "Memory exceeds limit ((%d + %d) / %d)\n", stats.bytes,
                   ShownSize(blockSize), stats.limit);
    rawSize = (size_t)(HeaderSize + blockSize);
    raw = (unsigned char *)(cleared ? calloc(1, rawSize) : malloc(rawSize));
    if (raw == nullptr)
        MemoryFail(file, line, "No Memory available (%d / %d)\n", size, ShownSize(blockSize));
    memcpy(raw, &blockSize, sizeof blockSize);
    FrameBlock(raw + HeaderSize, (int)blockSize);
    CountBlock((int)blockSize);
    RuntimeUnlock();
    return raw + HeaderSize + GuardSize;
}

void *MemAlloc(int size, const char *file, int line) {
    return AllocateBlock(size, 1, file, line);
}

/* A buffer that is always written before it is read needs no zeroes, nor the pages they touch. */
void *MemAllocUncleared(int size, const char *file, int line) {
    return AllocateBlock(size, 0, file, line);
}

int MemFree(void *pointerAddress, int size, const char *file, int line) {
    long long blockSize = BlockSize(size);
    long long kept;
    unsigned char *area = nullptr;
    unsigned char *block;

    RuntimeLock();
    if (size <= 0)
        MemoryFail(file, line, "Invalid Memory Size (%d)\n", size);
    if (pointerAddress)
        memcpy(&area, pointerAddress, sizeof area);
    if (area == nullptr)
        MemoryFail(file, line, "No Memory address to free (%d / %d)\n", size, ShownSize(blockSize));
    block = area - GuardSize;
    if (!GuardIntact(block))
        MemoryFail(file, line, "Memory corrupt before (%d)\n", size);
    memcpy(&kept, block - HeaderSize, sizeof kept);
    if (kept != blockSize || !GuardIntact(block + blockSize - GuardSize))
        MemoryFail(file, line, "Memory corrupt after (%d)\n", size);
    stats.count--;
    stats.bytes -= (int)blockSize;
    free(block - HeaderSize);
    area = nullptr;
    memcpy(pointerAddress, &area, sizeof area);
    RuntimeUnlock();
    return 1;
}

int MemoryGetStats(MemoryStats *out) {
    CheckArgument(out);
    *out = stats;
    return 1;
}

int MemoryInit(int limit) {
    if (Verbose())
        DebugSection("Memory Init");
    stats = MemoryStats();
    stats.limit = limit;
    if (Verbose()) {
        if (limit == MemoryUnlimited)
            DebugPrint("Memory Initialized (Maximum)\n");
        else
            DebugPrint("Memory Initialized (limit %dk)\n", Kilo(limit));
        DebugSection(nullptr);
    }
    return 1;
}

int MemoryRemove(void) {
    if (Verbose())
        DebugSection("Memory Remove");
    if (Verbose())
        DebugPrint("Maximum Memory in use (%d / %dk)\n", stats.maxCount, Kilo(stats.maxBytes));
    if (stats.bytes >= KiloByte)
        DebugPrint("Not all memory was free'd (%d / %dk)\n", stats.count, Kilo(stats.bytes));
    else if (stats.bytes != 0)
        DebugPrint("Not all memory was free'd (%d / %db)\n", stats.count, stats.bytes);
    if (Verbose())
        DebugSection(nullptr);
    return 1;
}
