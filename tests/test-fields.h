// test-fields - a FieldList of name and value pairs for the tests and the fuzz
// harnesses, built by the program's own FieldListFromPairs(), so that it is
// laid out and indexed as the parser leaves a request's list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fields.h"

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
