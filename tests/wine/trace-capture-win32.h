// TraceCapture of tests/trace-capture.h for the Windows build. The debug
// console of a Windows program writes to its standard output handle, which
// desktop-win32.cpp points at a file of its own before the runtime
// starts; a capture gives what the console received since it began.
#pragma once

#include <string>

long TraceConsoleSize();
std::string TraceConsoleFrom(long offset);

class TraceCapture {
  public:
    TraceCapture() : start_(TraceConsoleSize()) {}
    std::string Text() {
        return TraceConsoleFrom(start_);
    }

  private:
    long start_;
};
