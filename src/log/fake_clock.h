// A Clock for tests: both readings stand still until a test moves them.
#pragma once

#include <chrono>

#include "log/clock.h"

namespace pagetally::log {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall) : wall_(wall) {}

  std::chrono::system_clock::time_point WallNow() override {
    ++reads_;
    return wall_;
  }
  std::chrono::steady_clock::time_point MonotonicNow() override {
    ++reads_;
    return monotonic_;
  }

  // Moves both readings forward.
  void Advance(std::chrono::nanoseconds d) {
    wall_ += d;
    monotonic_ += d;
  }
  // Moves only the wall clock, as a clock step does.
  void StepWall(std::chrono::nanoseconds d) { wall_ += d; }
  int reads() const { return reads_; }

 private:
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1)};
  int reads_ = 0;
};

}  // namespace pagetally::log
