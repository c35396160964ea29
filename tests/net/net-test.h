// What the network and mail tests share: a fixture that starts the socket
// library and checks that nothing of tracked memory is left, a capture of
// the trace lines (the test programs run with the debug console, which is
// standard error), and field lists and configuration entries built by hand.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "socket.h"
#include "../test-support.h"
#include "../trace-capture.h"
#include "template.h"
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

typedef std::vector<std::pair<std::string, std::string>> FieldPairs;

// A FieldList of the pairs, as the parser leaves one for a request whose
// buffer has bufferSize bytes (or the room of the pairs, when that is more).
class TestFields {
  public:
    TestFields() : TestFields(FieldPairs()) {}
    explicit TestFields(const FieldPairs &pairs, int bufferSize = 0) {
        std::vector<const char *> names, values;
        for (const auto &pair : pairs) {
            names.push_back(pair.first.c_str());
            values.push_back(pair.second.c_str());
        }
        FieldListCreate(&list_);
        FieldListFromPairs(list_, (int)pairs.size(), names.data(), values.data(),
                           bufferSize > FieldListBufferSlack ? bufferSize - FieldListBufferSlack
                                                             : 0);
    }
    ~TestFields() {
        FieldListDestroy(&list_);
    }
    TestFields(const TestFields &) = delete;
    TestFields &operator=(const TestFields &) = delete;
    const FieldList *list() const {
        return list_;
    }

  private:
    FieldList *list_ = nullptr;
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
