// Collectors for tests of the registry and the exposition handler.
#pragma once

#include <utility>
#include <vector>

#include "exposition/collector.h"

namespace pagetally::exposition {

// Describes and yields fixed descriptors and samples, synchronously.
class FixedCollector : public Collector {
 public:
  FixedCollector(std::vector<DescPtr> descs, std::vector<Metric> metrics)
      : descs_(std::move(descs)), metrics_(std::move(metrics)) {}
  std::vector<DescPtr> Describe() override { return descs_; }
  void Collect(Done done) override { done(metrics_); }

 private:
  std::vector<DescPtr> descs_;
  std::vector<Metric> metrics_;
};

}  // namespace pagetally::exposition
