/*
 * Keeps a process-wide map from name to collector under a shared mutex: Add takes the exclusive
 * lock to insert or replace, and RegisterPrometheus takes the shared lock and registers each
 * collector in name order, logging and skipping any the registry refuses.
 */
#include "service/named_collectors.h"

#include <mutex>

#include "log/logger.h"

namespace pagetally::service {

void NamedCollectors::Add(std::string name, std::shared_ptr<exposition::Collector> collector) {
  std::unique_lock lock(mutex_);
  collectors_[std::move(name)] = std::move(collector);
}

void NamedCollectors::RegisterPrometheus(exposition::Registry& registry) const {
  std::shared_lock lock(mutex_);
  for (const auto& [name, collector] : collectors_) {
    if (auto st = registry.Register(collector); !st) {
      log::Warnf("Failed to register metric: {}. {}", name, st.error());
    }
  }
}

NamedCollectors& namedCollectors() {
  static NamedCollectors table;
  return table;
}

}  // namespace pagetally::service
