// The timer seam of the rate limiter: "call me every period" and "stop".
// The service passes an event-loop implementation (asio_scheduler.h); tests
// pass a simulated one and fire ticks by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pagetally::ratelimit {

// A running periodic timer. Destroying it stops it.
class Ticker {
 public:
  virtual ~Ticker() = default;

  // Stops the ticks. After Stop returns no new tick starts; a tick that is
  // already running may finish. Idempotent; safe from any thread, including
  // from inside the tick function.
  virtual void Stop() = 0;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Calls `tick` once per `period` (period > 0) until the returned ticker is
  // stopped or destroyed. The first call comes one period after Every.
  // Ticks missed while the caller was busy are dropped, never made up:
  // `tick` runs at most once per period. `tick` runs on the scheduler's own
  // thread, never concurrently with itself.
  [[nodiscard]] virtual std::unique_ptr<Ticker> Every(std::chrono::nanoseconds period,
                                                      std::function<void()> tick) = 0;
};

}  // namespace pagetally::ratelimit
