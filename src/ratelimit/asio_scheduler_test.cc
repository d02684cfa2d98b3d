/*
 * Tests NextTick's arithmetic on fixed time points, and AsioScheduler on a real IoLoop run by
 * hand. The loop tests cover: ticks until Stop, Stop called from inside the tick, a ticker dropped
 * before the loop runs, and a ticker that outlives its loop. When the context reports stopped(),
 * no timer wait is left pending.
 */
#include "ratelimit/asio_scheduler.h"

#include <utility>  // must precede Asio

#include <chrono>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "net/io_loop.h"

namespace pagetally::ratelimit {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(NextTickTest, DropsMissedTicksAndKeepsPhase) {
  const Clock::time_point t0{seconds(1000)};
  struct Case {
    const char* name;
    Clock::time_point due;
    Clock::time_point now;
    nanoseconds period;
    Clock::time_point want;
  } cases[] = {
      {"on time", t0, t0, seconds(10), t0 + seconds(10)},
      {"a little late", t0, t0 + seconds(3), seconds(10), t0 + seconds(10)},
      {"exactly one period late", t0, t0 + seconds(10), seconds(10), t0 + seconds(20)},
      {"five and a half late", t0, t0 + seconds(55), seconds(10), t0 + seconds(60)},
      {"one nanosecond period", t0, t0 + nanoseconds(7), nanoseconds(1), t0 + nanoseconds(8)},
      {"period past the clock's end", t0, t0, nanoseconds::max(), Clock::time_point::max()},
      {"near the clock's end", Clock::time_point::max() - seconds(15),
       Clock::time_point::max() - seconds(1), seconds(10), Clock::time_point::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextTick(c.due, c.now, c.period), c.want);
  }
}

// Runs `loop` until `done()` holds, at most `max_rounds` handlers and 10 s.
template <class Done>
bool RunUntil(net::IoLoop& loop, Done done, int max_rounds = 10'000) {
  const auto deadline = Clock::now() + seconds(10);
  for (int i = 0; i < max_rounds && !done() && Clock::now() < deadline; ++i) {
    // run_one_for returns after one handler or 100 ms, so done() is checked again between
    // handlers. The deadline bounds the test if ticks never come.
    loop.context().run_one_for(milliseconds(100));
  }
  return done();
}

TEST(AsioSchedulerTest, TicksOnTheLoopUntilStopped) {
  net::IoLoop loop;
  AsioScheduler scheduler(loop);
  int ticks = 0;
  auto ticker = scheduler.Every(milliseconds(1), [&] { ++ticks; });
  ASSERT_TRUE(RunUntil(loop, [&] { return ticks >= 3; }));

  ticker->Stop();
  const int at_stop = ticks;
  // With the timer cancelled the loop runs out of work and returns.
  loop.context().restart();
  loop.context().run_for(seconds(10));
  EXPECT_TRUE(loop.context().stopped()) << "the timer is still pending";
  EXPECT_EQ(ticks, at_stop);
}

TEST(AsioSchedulerTest, StopFromInsideTheTick) {
  net::IoLoop loop;
  AsioScheduler scheduler(loop);
  int ticks = 0;
  std::unique_ptr<Ticker> ticker;
  ticker = scheduler.Every(milliseconds(1), [&] {
    // Arm checks stopped again after tick() returns, so the timer is not re-armed and exactly two
    // ticks happen.
    if (++ticks == 2) ticker->Stop();
  });
  loop.context().run_for(seconds(10));
  EXPECT_TRUE(loop.context().stopped());
  EXPECT_EQ(ticks, 2);
}

TEST(AsioSchedulerTest, DestroyedBeforeTheLoopRunsNeverTicks) {
  net::IoLoop loop;
  AsioScheduler scheduler(loop);
  int ticks = 0;
  // Destroying the ticker sets stopped before the posted start runs, so the start returns without
  // arming the timer.
  scheduler.Every(milliseconds(1), [&] { ++ticks; }).reset();
  loop.context().run_for(seconds(10));
  EXPECT_TRUE(loop.context().stopped());
  EXPECT_EQ(ticks, 0);
}

TEST(AsioSchedulerTest, TickerMayOutliveTheLoop) {
  auto loop = std::make_unique<net::IoLoop>();
  auto scheduler = std::make_unique<AsioScheduler>(*loop);
  auto shared = std::make_shared<int>(0);
  // An hour-long period never fires in the test, and poll runs only the posted start that arms the
  // timer.
  auto ticker = scheduler->Every(seconds(3600), [shared] { ++*shared; });
  loop->context().poll();  // arms the timer
  scheduler.reset();
  loop.reset();  // drops the pending wait and, with it, the tick function
  // A use count of 1 shows the copy captured in the tick function was destroyed along with the
  // loop's pending wait.
  EXPECT_EQ(shared.use_count(), 1);
  // The weak state has expired, so Stop returns without posting to the destroyed loop.
  ticker->Stop();
  ticker.reset();
}

}  // namespace
}  // namespace pagetally::ratelimit
