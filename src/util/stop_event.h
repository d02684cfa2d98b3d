// A one-shot event: set at most once, and setting it releases everyone who
// waits on it. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pagetally {

class StopEvent {
 public:
  // Sets the event; later calls do nothing.
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  // Blocks until the event is set.
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }
  // Blocks until the event is set or `timeout` passes; true when set.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }
  [[nodiscard]] bool IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;  // guarded by mutex_
};

}  // namespace pagetally
