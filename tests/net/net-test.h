// What the network and mail tests share: a fixture that starts the socket
// library and checks that nothing of tracked memory is left, a capture of
// the trace lines (the test programs run with the debug console, which is
// standard error), and configuration entries built by hand (field lists:
// test-fields.h).
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "fields.h"
#include "socket.h"
#include "../test-fields.h"
#include "../test-support.h"
#include "../trace-capture.h"
#include "config.h"
#include "tesk-core.h"

class NetTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NetStartup(), 1);
    }
    void TearDown() override {
        MemoryStats stats;
        EXPECT_EQ(NetCleanup(), 1);
        MemoryGetStats(&stats);
        EXPECT_EQ(stats.count, 0) << "blocks of tracked memory left";
        EXPECT_EQ(stats.bytes, 0);
    }
};

// A ConfigEntry with the texts SendMail() reads; body null means no BODY block.
class TestEntry {
  public:
    TestEntry(const std::string &server, const std::string &from, const std::string &to,
              const std::string &subject, const char *body = nullptr) {
        memset(&entry_, 0, sizeof entry_);
        Set(entry_.server, server);
        Set(entry_.from, from);
        Set(entry_.to, to);
        Set(entry_.subject, subject);
        if (body != nullptr) {
            body_ = body;
            entry_.body = body_.data();
        }
    }
    TestEntry(const TestEntry &) = delete;
    TestEntry &operator=(const TestEntry &) = delete;
    const ConfigEntry *entry() const {
        return &entry_;
    }

  private:
    static void Set(char *dest, const std::string &text) {
        ASSERT_LT(text.size(), (size_t)ConfigTextSize);
        memcpy(dest, text.c_str(), text.size() + 1);
    }
    ConfigEntry entry_;
    std::string body_;
};
