// The table of named collectors that set-up registers into the service
// registry. Nothing adds to it today, so the service registry stays empty;
// the table is where an in-process metric of the service would go.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "exposition/registry.h"

namespace pagetally::service {

class NamedCollectors {
 public:
  // Adds `collector` under `name`, replacing an earlier one. Thread-safe.
  void Add(std::string name, std::shared_ptr<exposition::Collector> collector);

  // RegisterPrometheus: registers every collector into `registry`; one that
  // is refused is logged at warning level as
  // "Failed to register metric: <name>. <error>" and skipped.
  void RegisterPrometheus(exposition::Registry& registry) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<exposition::Collector>> collectors_;  // guarded by mutex_
};

// The process-wide table.
NamedCollectors& namedCollectors();

}  // namespace pagetally::service
