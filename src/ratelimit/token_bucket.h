// A bucket of data-less tokens with a fixed capacity, shared by any number
// of threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace pagetally::ratelimit {

class TokenBucket {
 public:
  // A bucket that holds at most `capacity` tokens (capacity > 0) and starts
  // with `initial` of them, clamped to [0, capacity].
  TokenBucket(int64_t capacity, int64_t initial);
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  // Takes one token if there is one; never waits. Thread-safe.
  [[nodiscard]] bool TryTake();

  // Puts up to `n` tokens (n >= 0) without exceeding the capacity; tokens
  // that do not fit are dropped. Returns how many were put. Never waits.
  // Thread-safe.
  int64_t Put(int64_t n);

  // Tokens held at this moment. Thread-safe.
  [[nodiscard]] int64_t Available() const { return tokens_.load(std::memory_order_acquire); }
  [[nodiscard]] int64_t capacity() const { return capacity_; }

 private:
  const int64_t capacity_;
  std::atomic<int64_t> tokens_;  // always in [0, capacity_]
};

}  // namespace pagetally::ratelimit
