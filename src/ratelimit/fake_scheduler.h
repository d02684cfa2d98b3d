// A simulated-time Scheduler for tests: nothing ticks until the test moves
// the clock with Advance.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ratelimit/scheduler.h"

namespace pagetally::ratelimit {

class FakeScheduler final : public Scheduler {
 public:
  std::unique_ptr<Ticker> Every(std::chrono::nanoseconds period,
                                std::function<void()> tick) override {
    auto entry = std::make_shared<Entry>(Entry{period, now_ + period, std::move(tick), false});
    entries_.push_back(entry);
    return std::make_unique<FakeTicker>(entry);
  }

  // Moves simulated time forward by `d` in one jump. Each running ticker
  // whose tick fell due ticks once, however many periods passed, as a real
  // timer does after the loop was busy.
  void Advance(std::chrono::nanoseconds d) {
    now_ += d;
    for (const auto& e : entries_) {
      if (e->stopped || e->due > now_) continue;
      e->tick();
      e->due += e->period * ((now_ - e->due) / e->period + 1);
    }
  }

  // Tickers made so far, and how many of them are still running.
  [[nodiscard]] size_t made() const { return entries_.size(); }
  [[nodiscard]] size_t running() const {
    size_t n = 0;
    for (const auto& e : entries_) n += e->stopped ? 0 : 1;
    return n;
  }
  // Period of the most recent ticker; zero when none was made.
  [[nodiscard]] std::chrono::nanoseconds last_period() const {
    return entries_.empty() ? std::chrono::nanoseconds::zero() : entries_.back()->period;
  }

 private:
  struct Entry {
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds due;
    std::function<void()> tick;
    bool stopped;
  };
  class FakeTicker final : public Ticker {
   public:
    explicit FakeTicker(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
    ~FakeTicker() override { Stop(); }
    void Stop() override { entry_->stopped = true; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::chrono::nanoseconds now_{0};
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace pagetally::ratelimit
