// Tracked allocation with memory, time and stop bounds.
#include "probe/parse_budget.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

namespace pagetally::probe {
namespace {

// Shared by every ParseBudget in the process, whatever its thread.
std::atomic<bool> g_stopping{false};

}  // namespace

// Relaxed ordering is enough: the flag publishes no other data, and a budget that misses it on one
// call sees it on a later one.
void SetParseStopping(bool stopping) { g_stopping.store(stopping, std::memory_order_relaxed); }
bool ParseStopping() { return g_stopping.load(std::memory_order_relaxed); }

ParseBudget::ParseBudget(size_t max_bytes, std::chrono::nanoseconds max_time)
    : max_bytes_(max_bytes),
      max_time_(max_time),
      deadline_(std::chrono::steady_clock::now() + max_time) {}

ParseBudget::~ParseBudget() { ReleaseAll(); }

// The checks run in a fixed order: a refusal already recorded, then the stop flag, then the clock,
// then the size. The first one that fails sets exceeded_ for good, so every later call returns
// null at its first check.
void* ParseBudget::Allocate(size_t size) {
  if (exceeded_ != BudgetExceeded::kNone) return nullptr;
  if (ParseStopping()) {
    exceeded_ = BudgetExceeded::kStopping;
    return nullptr;
  }
  // The clock is read only when calls_ reaches a multiple of 64, for example on call 64 or 128. A
  // deadline can therefore pass up to 63 allocations before it is noticed.
  if (++calls_ % kClockInterval == 0 && std::chrono::steady_clock::now() > deadline_) {
    exceeded_ = BudgetExceeded::kTime;
    return nullptr;
  }
  if (size > max_bytes_) {
    exceeded_ = BudgetExceeded::kMemory;
    return nullptr;
  }
  // Sizes are rounded up to kAlign so the next block stays aligned. With kAlign 16, a request of
  // 20 bytes takes 32 and a request of 0 bytes takes 16.
  const size_t rounded = size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign;
  if (static_cast<size_t>(end_ - cursor_) < rounded) {
    // Above a quarter of a chunk (16 KiB), the block gets a chunk of its own. The cursor is left
    // alone, so smaller blocks keep filling the current chunk.
    if (rounded > kChunkSize / 4) {
      // A large block gets a chunk of its own; the current chunk stays.
      return NewChunk(rounded);
    }
    // The unused tail of the previous chunk is abandoned; its bytes still count in held_bytes_
    // until ReleaseAll.
    char* space = NewChunk(kChunkSize - kChunkHeader);
    if (space == nullptr) return nullptr;
    cursor_ = space;
    end_ = space + (kChunkSize - kChunkHeader);
  }
  void* block = cursor_;
  cursor_ += rounded;
  return block;
}

char* ParseBudget::NewChunk(size_t size) {
  const size_t total = kChunkHeader + size;
  // held_bytes_ only grows after this check, so it never exceeds max_bytes_ and the subtraction
  // cannot wrap. With 256 MiB as the limit and 256 MiB − 10 KiB held, a 64 KiB chunk is refused.
  if (total > max_bytes_ - held_bytes_) {
    exceeded_ = BudgetExceeded::kMemory;
    return nullptr;
  }
  void* raw = std::malloc(total);
  if (raw == nullptr) {
    exceeded_ = BudgetExceeded::kMemory;
    return nullptr;
  }
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->next = chunks_;
  chunk->size = total;
  chunks_ = chunk;
  held_bytes_ += total;
  return static_cast<char*>(raw) + kChunkHeader;
}

// Walks the list from the newest chunk and frees each one. It resets every pointer and the byte
// count, but leaves exceeded_ and calls_ as they are.
void ParseBudget::ReleaseAll() {
  Chunk* c = chunks_;
  while (c != nullptr) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
  chunks_ = nullptr;
  cursor_ = nullptr;
  end_ = nullptr;
  held_bytes_ = 0;
}

// The memory text names the byte limit and the time text names the limit in whole milliseconds.
// The time limit is measured from construction, not from the deadline check.
std::string ParseBudget::Describe() const {
  switch (exceeded_) {
    case BudgetExceeded::kNone:
      return {};
    case BudgetExceeded::kMemory:
      return fmt::format("parser memory limit of {} bytes exceeded", max_bytes_);
    case BudgetExceeded::kTime:
      return fmt::format("parser time limit of {} ms exceeded",
                         std::chrono::duration_cast<std::chrono::milliseconds>(max_time_).count());
    case BudgetExceeded::kStopping:
      return "parse abandoned because the service is stopping";
  }
  return {};
}

}  // namespace pagetally::probe
