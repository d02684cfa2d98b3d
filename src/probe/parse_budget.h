// Memory and time budget for one run of a C parser that allocates through
// callbacks and cannot be cancelled: every block it takes is tracked, so the
// whole run can be released at once, and every allocation checks the bounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pagetally::probe {

// Why a budget refused an allocation.
enum class BudgetExceeded {
  kNone,
  kMemory,    // the live bytes would pass the memory limit, or malloc failed
  kTime,      // the deadline has passed
  kStopping,  // the process is stopping
};

// Sets or clears the process-wide "stopping" flag that every budget checks on
// each allocation. Set it when the service begins to stop so that a parse
// under way gives up at once. Thread-safe.
void SetParseStopping(bool stopping);
[[nodiscard]] bool ParseStopping();

class ParseBudget {
 public:
  // `max_bytes` bounds the bytes held at once (including a small header per
  // block); `max_time` is measured on the steady clock from construction.
  ParseBudget(size_t max_bytes, std::chrono::nanoseconds max_time);
  // Releases every block still held.
  ~ParseBudget();
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  // Returns a block of `size` bytes aligned for any type, or null when the
  // budget is exceeded (see Exceeded()). Once null has been returned, every
  // later call returns null too.
  [[nodiscard]] void* Allocate(size_t size);
  // Returns a block from Allocate to the system; null is ignored.
  void Deallocate(void* block);
  // Returns every block still held to the system.
  void ReleaseAll();

  [[nodiscard]] BudgetExceeded Exceeded() const { return exceeded_; }
  // A text for the refusal, for example "parser memory limit of 268435456
  // bytes exceeded"; empty while nothing was refused.
  [[nodiscard]] std::string Describe() const;
  [[nodiscard]] size_t LiveBytes() const { return live_bytes_; }

 private:
  struct Header {
    Header* prev;
    Header* next;
    size_t size;
  };
  static constexpr size_t kHeaderSize =
      (sizeof(Header) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
      alignof(std::max_align_t);
  // The clock is read once per this many allocations.
  static constexpr uint32_t kClockInterval = 64;

  size_t max_bytes_;
  std::chrono::nanoseconds max_time_;
  std::chrono::steady_clock::time_point deadline_;
  size_t live_bytes_ = 0;
  uint32_t calls_ = 0;
  BudgetExceeded exceeded_ = BudgetExceeded::kNone;
  Header* head_ = nullptr;  // most recent block first
};

}  // namespace pagetally::probe
