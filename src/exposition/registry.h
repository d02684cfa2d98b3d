// A registry of collectors: validates collectors when they are registered and
// gathers them into sorted metric families.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exposition/collector.h"
#include "exposition/metric.h"
#include "util/error.h"

namespace pagetally::exposition {

class Registry {
 public:
  // The outcome of one gathering: families sorted by name, or the error text
  // of every inconsistency found, one per line.
  using GatherDone = std::function<void(Result<std::vector<MetricFamily>> families)>;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Asks `collector` for its descriptors and adds it. Fails, leaving the
  // registry unchanged, with the error text of the first descriptor that
  // carries one, or when a descriptor's name is already registered (by this
  // or another collector) or appears twice in this collector's list. A
  // collector with no descriptors is accepted. Thread-safe.
  [[nodiscard]] Status Register(std::shared_ptr<Collector> collector);

  // Collects every registered collector without waiting for any of them
  // (each Collect call is started from the calling thread; an asynchronous
  // collector finishes later on a thread of its own), then calls `done`
  // exactly once, on the thread that delivered the last collection (the
  // calling thread when there are no collectors or all complete at once).
  //
  // The families group the samples by name, are sorted by name, and their
  // samples are sorted by label values. Gathering fails when a sample of a
  // describing collector has a descriptor that collector did not give, when a
  // sample of an undescribing collector uses a name that some collector
  // describes, when two samples have the same name and label pairs, or when
  // one name is collected with two types or two help texts.
  //
  // Thread-safe; concurrent gatherings are independent. The registry may be
  // destroyed before `done` runs.
  void Gather(GatherDone done) const;

 private:
  struct Entry {
    std::shared_ptr<Collector> collector;
    std::vector<DescPtr> descs;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_, in registration order
};

}  // namespace pagetally::exposition
