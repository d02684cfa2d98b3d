// Tracked allocation with memory, time and stop bounds.
#include "probe/parse_budget.h"

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

namespace pagetally::probe {
namespace {

std::atomic<bool> g_stopping{false};

}  // namespace

void SetParseStopping(bool stopping) { g_stopping.store(stopping, std::memory_order_relaxed); }
bool ParseStopping() { return g_stopping.load(std::memory_order_relaxed); }

ParseBudget::ParseBudget(size_t max_bytes, std::chrono::nanoseconds max_time)
    : max_bytes_(max_bytes),
      max_time_(max_time),
      deadline_(std::chrono::steady_clock::now() + max_time) {}

ParseBudget::~ParseBudget() { ReleaseAll(); }

void* ParseBudget::Allocate(size_t size) {
  if (exceeded_ != BudgetExceeded::kNone) return nullptr;
  if (ParseStopping()) {
    exceeded_ = BudgetExceeded::kStopping;
    return nullptr;
  }
  if (++calls_ % kClockInterval == 0 && std::chrono::steady_clock::now() > deadline_) {
    exceeded_ = BudgetExceeded::kTime;
    return nullptr;
  }
  if (size > max_bytes_ || kHeaderSize + size > max_bytes_ - live_bytes_) {
    exceeded_ = BudgetExceeded::kMemory;
    return nullptr;
  }
  void* raw = std::malloc(kHeaderSize + size);
  if (raw == nullptr) {
    exceeded_ = BudgetExceeded::kMemory;
    return nullptr;
  }
  auto* header = static_cast<Header*>(raw);
  header->prev = nullptr;
  header->next = head_;
  header->size = kHeaderSize + size;
  if (head_ != nullptr) head_->prev = header;
  head_ = header;
  live_bytes_ += header->size;
  return static_cast<char*>(raw) + kHeaderSize;
}

void ParseBudget::Deallocate(void* block) {
  if (block == nullptr) return;
  auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeaderSize);
  if (header->prev != nullptr) {
    header->prev->next = header->next;
  } else {
    head_ = header->next;
  }
  if (header->next != nullptr) header->next->prev = header->prev;
  live_bytes_ -= header->size;
  std::free(header);
}

void ParseBudget::ReleaseAll() {
  Header* h = head_;
  while (h != nullptr) {
    Header* next = h->next;
    std::free(h);
    h = next;
  }
  head_ = nullptr;
  live_bytes_ = 0;
}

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
