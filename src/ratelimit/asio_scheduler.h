// The event-loop implementation of the limiter's timer seam: ticks run as
// steady-clock timers on the service's I/O loop, with no thread of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "ratelimit/scheduler.h"

namespace pagetally::net {
class IoLoop;
}

namespace pagetally::ratelimit {

class AsioScheduler final : public Scheduler {
 public:
  // Ticks run on `loop`'s thread. The loop must outlive this scheduler.
  // A ticker may outlive the loop: once the loop is destroyed (which drops
  // its pending timer), stopping or destroying the ticker does nothing.
  // Stopping or destroying a ticker must not race with the loop's
  // destruction.
  explicit AsioScheduler(net::IoLoop& loop) : loop_(loop) {}

  // Safe from any thread, before or while the loop runs.
  [[nodiscard]] std::unique_ptr<Ticker> Every(std::chrono::nanoseconds period,
                                              std::function<void()> tick) override;

 private:
  net::IoLoop& loop_;
};

// When the tick due at `due` ran at `now`, the time the next tick is due:
// the first instant due + k * period (k >= 1) later than `now`, so missed
// ticks are dropped and the phase is kept. Saturates at the clock's maximum
// instead of overflowing.
[[nodiscard]] std::chrono::steady_clock::time_point NextTick(
    std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now,
    std::chrono::nanoseconds period);

}  // namespace pagetally::ratelimit
