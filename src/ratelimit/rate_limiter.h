// The request rate limiter: a token bucket that starts full, gains one
// token per interval and never holds more than its size. Taking a token
// never waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ratelimit/scheduler.h"
#include "ratelimit/token_bucket.h"
#include "util/error.h"

namespace pagetally::ratelimit {

// The limiter's fixed error texts.
inline constexpr std::string_view kErrSizeNotPositive = "limit must be greater than zero";
inline constexpr std::string_view kErrInvalidInterval = "invalid limit";
inline constexpr std::string_view kErrRateLimited = "rate limited";

// The shortest period the limiter asks its scheduler for. An interval below
// it is refilled in batches: every ceil(kMinTickPeriod / interval) intervals
// one tick puts that many tokens, so the rate stays one token per interval
// without the timer firing more often than this.
inline constexpr std::chrono::nanoseconds kMinTickPeriod = std::chrono::milliseconds(1);

class RateLimiter {
  struct Key {};  // restricts construction to NewRateLimiter

 public:
  RateLimiter(Key, std::chrono::nanoseconds interval, int64_t size, Scheduler& scheduler);
  // Stops the refill.
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting. Fails with "rate limited" when the
  // bucket is empty. Thread-safe.
  [[nodiscard]] Status Get();

  // Stops the refill: no token is added after Stop returns (a refill tick
  // already running may still add its tokens). Tokens already in the bucket
  // stay takeable. Idempotent; thread-safe.
  void Stop();

  // The refill interval given at construction.
  [[nodiscard]] std::chrono::nanoseconds limit() const { return limit_; }

 private:
  friend Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds, int64_t,
                                                             Scheduler&);

  // Shared with the tick function, so a tick that races with destruction
  // still finds its bucket.
  std::shared_ptr<TokenBucket> tokens_;
  const std::chrono::nanoseconds limit_;
  std::unique_ptr<Ticker> ticker_;
};

// Builds a limiter whose bucket holds `size` tokens, starts full and gains
// one token per `interval`, refilled by a ticker from `scheduler` (which
// need not outlive the limiter). Fails with "limit must be greater than
// zero" when size <= 0 (checked first), else with "invalid limit" when
// interval <= 0.
[[nodiscard]] Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                                  int64_t size,
                                                                  Scheduler& scheduler);

}  // namespace pagetally::ratelimit
