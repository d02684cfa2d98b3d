// The clock seam of the log file writer: wall-clock time for file ages that
// start at a file's modification time, and a monotonic reading for ages
// that start at a moment the writer saw itself.
#pragma once

#include <chrono>

namespace pagetally::log {

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::chrono::system_clock::time_point WallNow() = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;
};

// The real clocks. Lives for the whole process; safe from any thread.
Clock& SystemClock();

}  // namespace pagetally::log
