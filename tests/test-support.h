// test-support - the small helpers that the tests of every group share:
// whole files read and written, a text up to its first NUL, and the count of
// live blocks of tracked memory, with which a test shows that it released
// all it took.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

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

inline std::string UpToNul(const std::string &text) {
    return text.substr(0, text.find('\0'));
}
