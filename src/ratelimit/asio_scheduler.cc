#include "ratelimit/asio_scheduler.h"

#include <utility>  // must precede Asio

#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/io_loop.h"

namespace pagetally::ratelimit {
namespace {

using Clock = std::chrono::steady_clock;

// Adds `d` (>= 0) to `t`, saturating at the clock's maximum.
Clock::time_point SaturatingAdd(Clock::time_point t, Clock::duration d) {
  if (d > Clock::time_point::max() - t) return Clock::time_point::max();
  return t + d;
}

// Owned by the pending timer operation (or the posted start), so it lives
// exactly as long as the loop may still touch it.
struct TickState {
  TickState(boost::asio::io_context& context, Clock::duration p, std::function<void()> fn)
      : timer(context), period(p), tick(std::move(fn)) {}

  boost::asio::steady_timer timer;  // touched only on the loop thread
  const Clock::duration period;
  const std::function<void()> tick;
  Clock::time_point due;  // loop thread only
  std::atomic<bool> stopped{false};
};

void Arm(std::shared_ptr<TickState> state) {
  state->timer.expires_at(state->due);
  TickState& s = *state;
  s.timer.async_wait([state = std::move(state)](const boost::system::error_code& ec) mutable {
    if (ec || state->stopped.load(std::memory_order_acquire)) return;
    state->tick();
    if (state->stopped.load(std::memory_order_acquire)) return;
    state->due = NextTick(state->due, Clock::now(), state->period);
    Arm(std::move(state));
  });
}

class AsioTicker final : public Ticker {
 public:
  AsioTicker(net::IoLoop& loop, std::weak_ptr<TickState> state)
      : loop_(loop), state_(std::move(state)) {}
  ~AsioTicker() override { Stop(); }

  void Stop() override {
    // An expired state means the loop has already let go of the timer.
    std::shared_ptr<TickState> state = state_.lock();
    if (!state || state->stopped.exchange(true, std::memory_order_acq_rel)) return;
    // Cancel on the loop thread, the only one that touches the timer, so the
    // pending wait ends and releases the state now rather than a period later.
    loop_.Post([state] { state->timer.cancel(); });
  }

 private:
  net::IoLoop& loop_;
  std::weak_ptr<TickState> state_;
};

}  // namespace

Clock::time_point NextTick(Clock::time_point due, Clock::time_point now,
                           std::chrono::nanoseconds period) {
  const auto step = std::chrono::duration_cast<Clock::duration>(period);
  Clock::time_point next = SaturatingAdd(due, step);
  if (next > now || next == Clock::time_point::max()) return next;
  // Skip every tick that fell due while the loop was busy.
  const auto missed = (now - next) / step + 1;
  if (missed > (Clock::time_point::max() - next) / step) return Clock::time_point::max();
  return next + missed * step;
}

std::unique_ptr<Ticker> AsioScheduler::Every(std::chrono::nanoseconds period,
                                             std::function<void()> tick) {
  auto state = std::make_shared<TickState>(
      loop_.context(), std::chrono::duration_cast<Clock::duration>(period), std::move(tick));
  auto ticker = std::make_unique<AsioTicker>(loop_, state);
  const Clock::time_point start = Clock::now();
  // The timer is armed on the loop thread, so Every is safe while it runs.
  loop_.Post([state = std::move(state), start]() mutable {
    if (state->stopped.load(std::memory_order_acquire)) return;
    state->due = SaturatingAdd(start, state->period);
    Arm(std::move(state));
  });
  return ticker;
}

}  // namespace pagetally::ratelimit
