/*
 * Tests the limiter against a FakeScheduler whose ticks fire only when it is advanced. The tests
 * cover the argument checks and their order, the full start, and one token per tick capped at the
 * size. They also cover no catch-up after a stall, Stop and destruction ending the ticker, batched
 * refill for short intervals, a size near the int64 limit, and concurrent takers.
 */
#include "ratelimit/rate_limiter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ratelimit/fake_scheduler.h"

namespace pagetally::ratelimit {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Takes tokens until the limiter refuses (at most `max` tries); returns how
// many were taken.
int64_t Drain(RateLimiter& limiter, int64_t max = 1'000'000) {
  // The loop stops at the first refused Get or after max tokens have been taken.
  int64_t taken = 0;
  while (taken < max && limiter.Get()) ++taken;
  return taken;
}

TEST(NewRateLimiterTest, RefusesBadValuesSizeFirst) {
  // The cases where both values are bad expect the size error, which shows that size is checked
  // first.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    nanoseconds interval;
    int64_t size;
    std::string want;  // empty: built
  } cases[] = {
      {nanoseconds(0), 0, "limit must be greater than zero"},
      {nanoseconds(-1), -1, "limit must be greater than zero"},
      {hours(1), 0, "limit must be greater than zero"},
      {hours(1), kMin, "limit must be greater than zero"},
      {nanoseconds(0), 5, "invalid limit"},
      {nanoseconds(-1), 5, "invalid limit"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), 5, "invalid limit"},
      {nanoseconds(1), 1, ""},
      {hours(1), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval=" << c.interval.count() << " size=" << c.size);
    FakeScheduler scheduler;
    auto limiter = NewRateLimiter(c.interval, c.size, scheduler);
    // An empty want means the limiter was built and exactly one ticker runs. Otherwise, the
    // scheduler must never have been asked for a ticker.
    if (c.want.empty()) {
      ASSERT_TRUE(limiter.has_value()) << limiter.error().message;
      EXPECT_EQ((*limiter)->limit(), c.interval);
      EXPECT_EQ(scheduler.running(), 1u);
    } else {
      ASSERT_FALSE(limiter.has_value());
      EXPECT_EQ(limiter.error().message, c.want);
      EXPECT_EQ(scheduler.made(), 0u) << "a refused limiter must not start a timer";
    }
  }
}

class RateLimiterTest : public testing::Test {
 protected:
  // When the limiter cannot be built, it records a failure through EXPECT_TRUE and returns
  // nullptr.
  std::shared_ptr<RateLimiter> Make(nanoseconds interval, int64_t size) {
    auto limiter = NewRateLimiter(interval, size, scheduler_);
    EXPECT_TRUE(limiter.has_value());
    return limiter ? *limiter : nullptr;
  }
  FakeScheduler scheduler_;
};

TEST_F(RateLimiterTest, StartsFullThenOneTokenPerTick) {
  auto limiter = Make(hours(1), 3);
  // The ticker period equals the interval because one hour is not below kMinTickPeriod.
  EXPECT_EQ(scheduler_.last_period(), hours(1));
  EXPECT_TRUE(limiter->Get());
  EXPECT_TRUE(limiter->Get());
  EXPECT_TRUE(limiter->Get());
  Status refused = limiter->Get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "rate limited");

  // 59 minutes fire no tick. The sixtieth minute completes the period and puts one token.
  scheduler_.Advance(std::chrono::minutes(59));
  EXPECT_FALSE(limiter->Get()) << "no token before the interval is over";
  scheduler_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(Drain(*limiter), 1);
  scheduler_.Advance(hours(1));
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RateLimiterTest, IdleRefillStopsAtSize) {
  auto limiter = Make(hours(1), 3);
  ASSERT_EQ(Drain(*limiter), 3);
  // Ten ticks offer ten tokens, but the bucket is capped at its size of 3.
  for (int i = 0; i < 10; ++i) scheduler_.Advance(hours(1));
  EXPECT_EQ(Drain(*limiter), 3);
}

TEST_F(RateLimiterTest, LongStallAddsOneToken) {
  auto limiter = Make(hours(1), 3);
  ASSERT_EQ(Drain(*limiter), 3);
  // An advance that spans five intervals fires a single tick, because missed ticks are dropped,
  // not made up. So only one token comes back.
  scheduler_.Advance(hours(5));  // the loop was busy for five intervals
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RateLimiterTest, StopEndsRefillButKeepsTokens) {
  auto limiter = Make(hours(1), 2);
  ASSERT_TRUE(limiter->Get());
  // One of the two tokens is taken before Stop. No tick runs after Stop, so the remaining token is
  // all the bucket ever holds.
  limiter->Stop();
  limiter->Stop();  // idempotent
  EXPECT_EQ(scheduler_.running(), 0u);
  for (int i = 0; i < 3; ++i) scheduler_.Advance(hours(1));
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RateLimiterTest, DestructionStopsTicker) {
  // Dropping the only shared_ptr runs the destructor, whose Stop leaves the single made ticker not
  // running.
  Make(hours(1), 2).reset();
  EXPECT_EQ(scheduler_.made(), 1u);
  EXPECT_EQ(scheduler_.running(), 0u);
}

// Intervals shorter than the timer's floor are refilled in exact batches.
TEST_F(RateLimiterTest, ShortIntervalsRefillInBatches) {
  // The period is interval times per_tick. For example, 300µs needs 4 tokens per tick, which gives
  // 1200µs, and 1ns needs 1,000,000 tokens per 1ms.
  struct Case {
    nanoseconds interval;
    nanoseconds want_period;
    int64_t want_per_tick;
  } cases[] = {
      {milliseconds(1), milliseconds(1), 1},
      {milliseconds(2), milliseconds(2), 1},
      {microseconds(250), milliseconds(1), 4},
      {microseconds(300), microseconds(1200), 4},
      {nanoseconds(1), milliseconds(1), 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval=" << c.interval.count() << "ns");
    FakeScheduler scheduler;
    // A size of 2,000,000 is larger than every per-tick count, so the capacity does not clip the
    // batch after a drain.
    auto limiter = NewRateLimiter(c.interval, 2'000'000, scheduler);
    ASSERT_TRUE(limiter.has_value());
    EXPECT_EQ(scheduler.last_period(), c.want_period);
    // Drain's limit is above the size, so a full drain shows that the bucket started with exactly
    // its size.
    ASSERT_EQ(Drain(**limiter, 3'000'000), 2'000'000);
    scheduler.Advance(c.want_period);
    EXPECT_EQ(Drain(**limiter, 3'000'000), c.want_per_tick);
  }
}

TEST_F(RateLimiterTest, HugeSizeNeedsNoStorage) {
  // This size sits at the int64 maximum, and the bucket holds only a count. After 1000 takes, the
  // tick's Put still computes capacity - have within range.
  auto limiter = Make(hours(1), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Drain(*limiter, 1000), 1000);
  scheduler_.Advance(hours(1));  // refill near the largest count
  EXPECT_TRUE(limiter->Get());
}

TEST_F(RateLimiterTest, ConcurrentTakersShareExactlySizeTokens) {
  constexpr int64_t kSize = 4000;
  constexpr int kThreads = 4;
  constexpr int kTriesEach = 2000;  // 8000 tries for 4000 tokens
  auto limiter = Make(hours(1), kSize);
  // taken is read only after join, which already orders every increment, so relaxed adds are
  // enough.
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTriesEach; ++i) {
        if (limiter->Get()) taken.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& th : threads) th.join();
  // There are twice as many tries as tokens. Exactly kSize must succeed, which checks that no
  // token is taken twice or lost under contention.
  EXPECT_EQ(taken.load(), kSize);
  EXPECT_FALSE(limiter->Get());
}

}  // namespace
}  // namespace pagetally::ratelimit
