// A temporary directory for one test, removed with everything in it when
// the test is done, so that repeated runs leave nothing behind in /tmp.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
  public:
    explicit TempDir(const std::string &prefix = "dovra-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        const char *made = mkdtemp(&pattern[0]);
        path_ = made ? made : "";
        if (path_.empty())
            throw std::runtime_error("no temporary directory for " + prefix);
    }
    ~TempDir() {
        std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const {
        return path_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};
