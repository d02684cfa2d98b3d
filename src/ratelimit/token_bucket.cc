/*
 * A lock-free bounded counter. TryTake and Put retry compare-exchange loops on one atomic, so
 * concurrent calls keep the count within [0, capacity].
 */
#include "ratelimit/token_bucket.h"

#include <algorithm>
#include <cassert>

namespace pagetally::ratelimit {

TokenBucket::TokenBucket(int64_t capacity, int64_t initial)
    : capacity_(capacity), tokens_(std::clamp<int64_t>(initial, 0, capacity)) {
  assert(capacity > 0);
}

bool TokenBucket::TryTake() {
  int64_t have = tokens_.load(std::memory_order_relaxed);
  // A failed compare_exchange_weak reloads have, and the loop ends once have reaches zero.
  while (have > 0) {
    if (tokens_.compare_exchange_weak(have, have - 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

int64_t TokenBucket::Put(int64_t n) {
  if (n <= 0) return 0;
  int64_t have = tokens_.load(std::memory_order_relaxed);
  while (true) {
    // capacity_ - have cannot overflow: both are in [0, capacity_].
    const int64_t added = std::min(n, capacity_ - have);
    // A full bucket returns 0 without writing anything.
    if (added == 0) return 0;
    if (tokens_.compare_exchange_weak(have, have + added, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return added;
    }
  }
}

}  // namespace pagetally::ratelimit
