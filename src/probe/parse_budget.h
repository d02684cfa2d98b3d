// Memory and time budget for one run of a C parser that allocates through
// callbacks and cannot be cancelled: blocks come from an arena that is
// released as a whole, and every allocation checks the bounds.
//
// Blocks are carved from chunks of 64 KiB (a larger request gets a chunk of
// its own) and are not reused when the parser frees them. An HTML parse frees
// little besides short-lived token buffers: on an ordinary page the arena
// holds about 1.2 times what the parser has live (tag soup that the parser
// drops, up to about 5 bytes per input byte), and an allocation costs a
// pointer bump instead of a malloc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pagetally::probe {

// Why a budget refused an allocation.
enum class BudgetExceeded {
  kNone,
  kMemory,    // the arena would pass the memory limit, or malloc failed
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
  // `max_bytes` bounds the bytes of the chunks held; `max_time` is measured
  // on the steady clock from construction.
  ParseBudget(size_t max_bytes, std::chrono::nanoseconds max_time);
  // Releases every block still held.
  ~ParseBudget();
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  // Returns a block of `size` bytes aligned for any type, or null when the
  // budget is exceeded (see Exceeded()). Once null has been returned, every
  // later call returns null too.
  [[nodiscard]] void* Allocate(size_t size);
  // Takes back a block from Allocate. Its memory stays in the arena until
  // ReleaseAll.
  void Deallocate(void* block) { (void)block; }
  // Returns every chunk to the system; earlier blocks become invalid.
  void ReleaseAll();

  [[nodiscard]] BudgetExceeded Exceeded() const { return exceeded_; }
  // A text for the refusal, for example "parser memory limit of 268435456
  // bytes exceeded"; empty while nothing was refused.
  [[nodiscard]] std::string Describe() const;
  [[nodiscard]] size_t HeldBytes() const { return held_bytes_; }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;  // bytes of the whole chunk, this header included
  };
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kChunkHeader = (sizeof(Chunk) + kAlign - 1) / kAlign * kAlign;
  static constexpr size_t kChunkSize = size_t{64} << 10;
  // The clock is read once per this many allocations.
  static constexpr uint32_t kClockInterval = 64;

  // Takes a chunk with room for `size` bytes; null when refused.
  char* NewChunk(size_t size);

  size_t max_bytes_;
  std::chrono::nanoseconds max_time_;
  std::chrono::steady_clock::time_point deadline_;
  size_t held_bytes_ = 0;
  uint32_t calls_ = 0;
  BudgetExceeded exceeded_ = BudgetExceeded::kNone;
  Chunk* chunks_ = nullptr;  // most recent first
  char* cursor_ = nullptr;   // free space of the current chunk
  char* end_ = nullptr;
};

}  // namespace pagetally::probe
