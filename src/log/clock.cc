// The real clocks.
#include "log/clock.h"

#include <new>

namespace pagetally::log {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point MonotonicNow() override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

Clock& SystemClock() {
  // Never destroyed: threads may still log while the process exits.
  alignas(RealClock) static unsigned char storage[sizeof(RealClock)];
  static Clock* const clock = ::new (storage) RealClock();
  return *clock;
}

}  // namespace pagetally::log
