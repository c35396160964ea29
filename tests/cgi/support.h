// Shared by the gateway's unit tests: the tracked memory's live block count,
// a temporary directory that removes itself, and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../temp-dir.h"
#include "tesk-core.h"

inline int LiveBlocks() {
    MemoryStats stats;
    MemoryGetStats(&stats);
    return stats.count;
}

inline void WriteWholeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
