// TraceCapture: everything the debug console traced between construction and
// Text(). On POSIX the console is standard error; a Windows console writes to
// the standard output handle, which the Windows build of the tests captures
// itself (wine/trace-capture-win32.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "wine/trace-capture-win32.h"
#else
class TraceCapture {
  public:
    TraceCapture() {
        testing::internal::CaptureStderr();
    }
    ~TraceCapture() {
        if (!taken_)
            testing::internal::GetCapturedStderr();
    }
    std::string Text() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

  private:
    bool taken_ = false;
};
#endif
