// The collector interface: something a registry can describe and gather.
#pragma once

#include <functional>
#include <vector>

#include "exposition/metric.h"

namespace pagetally::exposition {

class Collector {
 public:
  // Receives the samples of one collection. See Collect.
  using Done = std::function<void(std::vector<Metric> metrics)>;

  virtual ~Collector() = default;

  // The descriptors of every metric this collector can yield; fixed for the
  // collector's life. A registry calls it once, when the collector is
  // registered. A collector that describes nothing is registered unchecked:
  // its samples are not compared with descriptors when gathering.
  [[nodiscard]] virtual std::vector<DescPtr> Describe() = 0;

  // Starts one collection. The collector calls `done` exactly once with the
  // samples it found (none is fine), either before returning or later from
  // any thread. If every copy of `done` is destroyed without a call, the
  // collection counts as one with no samples. A registry may call Collect
  // again, from another thread, before an earlier collection has finished.
  virtual void Collect(Done done) = 0;
};

}  // namespace pagetally::exposition
