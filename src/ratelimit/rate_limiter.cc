/*
 * Builds a limiter from a full token bucket and a scheduler ticker that refills it, after checking
 * size and then interval. Get takes a token or fails with "rate limited". Stop and the destructor
 * end the ticker.
 */
#include "ratelimit/rate_limiter.h"

#include <string>

namespace pagetally::ratelimit {
namespace {

// Tokens one tick puts: 1, or enough intervals to span kMinTickPeriod.
int64_t TokensPerTick(std::chrono::nanoseconds interval) {
  if (interval >= kMinTickPeriod) return 1;
  // Ceiling division. For 300µs: (1000000 + 300000 - 1) / 300000 = 4, so 4 tokens come every
  // 1200µs. For 250µs: exactly 4 every 1ms.
  return (kMinTickPeriod.count() + interval.count() - 1) / interval.count();
}

}  // namespace

RateLimiter::RateLimiter(Key, std::chrono::nanoseconds interval, int64_t size, Scheduler& scheduler)
    : tokens_(std::make_shared<TokenBucket>(size, size)), limit_(interval) {
  const int64_t per_tick = TokensPerTick(interval);
  ticker_ =
      scheduler.Every(interval * per_tick, [tokens = tokens_, per_tick] { tokens->Put(per_tick); });
}

RateLimiter::~RateLimiter() { Stop(); }

Status RateLimiter::Get() {
  if (tokens_->TryTake()) return {};
  return Fail(std::string(kErrRateLimited));
}

void RateLimiter::Stop() {
  if (ticker_) ticker_->Stop();
}

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval, int64_t size,
                                                    Scheduler& scheduler) {
  if (size <= 0) return Fail(std::string(kErrSizeNotPositive));
  if (interval <= std::chrono::nanoseconds::zero()) return Fail(std::string(kErrInvalidInterval));
  return std::make_shared<RateLimiter>(RateLimiter::Key{}, interval, size, scheduler);
}

}  // namespace pagetally::ratelimit
