/*
 * Tests for Registry: checks at registration, grouping and sorting of gathered samples, reporting
 * of inconsistencies, and asynchronous completion. HeldCollector keeps each Done callback so a
 * test can finish, repeat or drop a collection on any thread. Outcome records how often the gather
 * callback ran, what it got and on which thread. Results are written as text with UTF-8 names
 * allowed, so the expected strings show the names unescaped and samples in their sorted order.
 */
#include "exposition/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "exposition/test_collectors.h"
#include "exposition/text_format.h"

namespace pagetally::exposition {
namespace {

Metric Sample(const DescPtr& desc, MetricType type, double value,
              std::vector<std::string> label_values = {}) {
  Result<Metric> metric = NewConstMetric(desc, type, value, std::move(label_values));
  // Reports the creation error in the test output instead of failing silently.
  EXPECT_TRUE(metric.has_value()) << metric.error().message;
  return std::move(*metric);
}

// Keeps each Done callback until the test completes it.
class HeldCollector : public Collector {
 public:
  explicit HeldCollector(std::vector<DescPtr> descs) : descs_(std::move(descs)) {}
  std::vector<DescPtr> Describe() override { return descs_; }
  // Collect only stores the callback, so a gathering stays pending until the test calls or drops
  // it.
  void Collect(Done done) override {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(done));
  }
  // Removes and returns the oldest pending callback.
  Done Take() {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(pending_.empty());
    // Returns a do-nothing callback when there is nothing pending, so a failed test can still go
    // on.
    if (pending_.empty()) return [](std::vector<Metric>) {};
    Done done = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return done;
  }

 private:
  std::vector<DescPtr> descs_;
  std::mutex mutex_;
  std::vector<Done> pending_;
};

// Records the outcome of one gathering; Wait() gives up after five seconds.
class Outcome {
 public:
  Registry::GatherDone Callback() {
    // The lambda captures this, so each Outcome must outlive any gathering that may still call it.
    return [this](Result<std::vector<MetricFamily>> result) {
      std::lock_guard lock(mutex_);
      ++calls_;
      result_ = std::move(result);
      thread_ = std::this_thread::get_id();
      cv_.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // Returns false if no call arrives within five seconds, instead of hanging.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ > 0; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The families as text, or "error: <text>".
  std::string Text() {
    std::lock_guard lock(mutex_);
    if (!result_) return "(none)";
    if (!result_->has_value()) return "error: " + result_->error().message;
    // With kAllowUtf8, names are written as they are, so the expected strings stay readable.
    return WriteText(**result_, EscapingScheme::kAllowUtf8);
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::optional<Result<std::vector<MetricFamily>>> result_;
  std::thread::id thread_;
};

TEST(RegistryTest, RefusesInvalidDescriptorsWithTheirError) {
  // Each of these label lists makes a descriptor that carries an error. The valid "fine"
  // descriptor comes first in the list, yet the whole collector is refused.
  const std::vector<std::string> bad_labels[] = {{"__a"}, {""}, {"a", "a"}};
  for (const auto& labels : bad_labels) {
    DescPtr desc = NewDesc("m", "h", labels);
    SCOPED_TRACE(desc->error()->message);
    Registry registry;
    Status status = registry.Register(std::make_shared<FixedCollector>(
        std::vector<DescPtr>{NewDesc("fine", "h", {}), desc}, std::vector<Metric>{}));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, desc->error()->message);
    // Nothing of the refused collector stays behind.
    EXPECT_TRUE(registry
                    .Register(std::make_shared<FixedCollector>(
                        std::vector<DescPtr>{NewDesc("fine", "h", {})}, std::vector<Metric>{}))
                    .has_value());
  }
}

TEST(RegistryTest, RefusesDuplicateNames) {
  Registry registry;
  ASSERT_TRUE(registry
                  .Register(std::make_shared<FixedCollector>(
                      std::vector<DescPtr>{NewDesc("a", "h", {})}, std::vector<Metric>{}))
                  .has_value());

  // "a" clashes even though its help and labels differ, because only names are compared. "b" comes
  // earlier in the list, but it must not be kept.
  Status again = registry.Register(std::make_shared<FixedCollector>(
      std::vector<DescPtr>{NewDesc("b", "h", {}), NewDesc("a", "other help", {"x"})},
      std::vector<Metric>{}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "a descriptor named \"a\" is already registered");

  Status twice = registry.Register(std::make_shared<FixedCollector>(
      std::vector<DescPtr>{NewDesc("c", "h", {}), NewDesc("c", "h", {})}, std::vector<Metric>{}));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "descriptor \"c\" is given twice by one collector");

  // "b" was not kept from the refused collector.
  EXPECT_TRUE(registry
                  .Register(std::make_shared<FixedCollector>(
                      std::vector<DescPtr>{NewDesc("b", "h", {})}, std::vector<Metric>{}))
                  .has_value());
  EXPECT_FALSE(registry.Register(nullptr).has_value());
}

TEST(RegistryTest, EmptyRegistryGathersNothingAtOnce) {
  Registry registry;
  Outcome outcome;
  registry.Gather(outcome.Callback());
  // The callback has already run before Gather returns, because there is nothing to wait for.
  EXPECT_EQ(outcome.calls(), 1);
  EXPECT_EQ(outcome.Text(), "");
}

TEST(RegistryTest, GroupsAndSortsFamiliesAndSamples) {
  // The labels are declared in the order b, a, but the samples sort by the value of a first.
  DescPtr zeta = NewDesc("zeta", "Z.", {"b", "a"});
  DescPtr alpha = NewDesc("alpha", "A.", {});
  DescPtr loose = NewDesc("mid", "M.", {"k"});
  Registry registry;
  ASSERT_TRUE(registry
                  .Register(std::make_shared<FixedCollector>(
                      std::vector<DescPtr>{zeta, alpha},
                      std::vector<Metric>{Sample(zeta, MetricType::kGauge, 1, {"y", "2"}),
                                          Sample(zeta, MetricType::kGauge, 2, {"x", "2"}),
                                          Sample(alpha, MetricType::kCounter, 3),
                                          Sample(zeta, MetricType::kGauge, 3, {"z", "10"})}))
                  .has_value());
  // A collector that describes nothing is accepted and not checked.
  ASSERT_TRUE(registry
                  .Register(std::make_shared<FixedCollector>(
                      std::vector<DescPtr>{},
                      std::vector<Metric>{Sample(loose, MetricType::kUntyped, 5, {"b"}),
                                          Sample(loose, MetricType::kUntyped, 4, {"a"})}))
                  .has_value());
  Outcome outcome;
  registry.Gather(outcome.Callback());
  // The families appear as alpha, mid, zeta. Within zeta, the value "10" sorts before "2" as a
  // string, and b then decides between x and y. The samples of mid are collected as b then a but
  // come out as a then b.
  EXPECT_EQ(outcome.Text(),
            "# HELP alpha A.\n# TYPE alpha counter\nalpha 3\n"
            "# HELP mid M.\n# TYPE mid untyped\nmid{k=\"a\"} 4\nmid{k=\"b\"} 5\n"
            "# HELP zeta Z.\n# TYPE zeta gauge\n"
            "zeta{a=\"10\",b=\"z\"} 3\nzeta{a=\"2\",b=\"x\"} 2\nzeta{a=\"2\",b=\"y\"} 1\n");
}

TEST(RegistryTest, GatherInconsistencies) {
  DescPtr a = NewDesc("a", "A.", {"l"});
  DescPtr stranger = NewDesc("s", "S.", {});
  DescPtr a_other_help = NewDesc("a", "Other.", {"l"});
  DescPtr u = NewDesc("u", "U.", {});
  DescPtr u_other_help = NewDesc("u", "V.", {});
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<Collector>> collectors;
    std::string error;
  };
  const Case cases[] = {
      {"undescribed descriptor",
       {std::make_shared<FixedCollector>(
           std::vector<DescPtr>{a}, std::vector<Metric>{Sample(stranger, MetricType::kGauge, 1)})},
       "collected metric \"s\" {} has a descriptor its collector did not describe"},
      {"same name, different descriptor",
       {std::make_shared<FixedCollector>(
           std::vector<DescPtr>{a},
           std::vector<Metric>{Sample(a_other_help, MetricType::kGauge, 1, {"x"})})},
       "collected metric \"a\" {l=\"x\"} has a descriptor its collector did not describe"},
      {"unchecked collector uses a described name",
       {std::make_shared<FixedCollector>(std::vector<DescPtr>{a}, std::vector<Metric>{}),
        std::make_shared<FixedCollector>(
            std::vector<DescPtr>{}, std::vector<Metric>{Sample(a, MetricType::kGauge, 1, {"x"})})},
       "collected metric \"a\" {l=\"x\"} has a descriptor its collector did not describe"},
      {"same labels twice",
       {std::make_shared<FixedCollector>(
           std::vector<DescPtr>{a}, std::vector<Metric>{Sample(a, MetricType::kGauge, 1, {"x"}),
                                                        Sample(a, MetricType::kGauge, 2, {"y"}),
                                                        Sample(a, MetricType::kGauge, 3, {"x"})})},
       "collected metric \"a\" {l=\"x\"} was collected before with the same name and label "
       "values"},
      {"two types",
       {std::make_shared<FixedCollector>(
           std::vector<DescPtr>{a},
           std::vector<Metric>{Sample(a, MetricType::kGauge, 1, {"x"}),
                               Sample(a, MetricType::kCounter, 2, {"y"})})},
       "metric \"a\" was collected as gauge and as counter"},
      {"two help texts",
       {std::make_shared<FixedCollector>(std::vector<DescPtr>{},
                                         std::vector<Metric>{Sample(u, MetricType::kGauge, 1)}),
        std::make_shared<FixedCollector>(
            std::vector<DescPtr>{},
            std::vector<Metric>{Sample(u_other_help, MetricType::kGauge, 2)})},
       "metric \"u\" was collected with help \"U.\" and with help \"V.\""},
      {"every error is reported",
       {std::make_shared<FixedCollector>(
           std::vector<DescPtr>{a}, std::vector<Metric>{Sample(stranger, MetricType::kGauge, 1),
                                                        Sample(a, MetricType::kGauge, 1, {"x"}),
                                                        Sample(a, MetricType::kGauge, 1, {"x"})})},
       "collected metric \"s\" {} has a descriptor its collector did not describe\n"
       "collected metric \"a\" {l=\"x\"} was collected before with the same name and label "
       "values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry registry;
    for (const auto& collector : c.collectors) {
      ASSERT_TRUE(registry.Register(collector).has_value());
    }
    Outcome outcome;
    registry.Gather(outcome.Callback());
    EXPECT_EQ(outcome.Text(), "error: " + c.error);
  }
}

TEST(RegistryTest, CompletesOnTheThreadOfTheLastCollector) {
  DescPtr a = NewDesc("a", "A.", {});
  DescPtr b = NewDesc("b", "B.", {});
  auto held = std::make_shared<HeldCollector>(std::vector<DescPtr>{a});
  Registry registry;
  ASSERT_TRUE(registry.Register(held).has_value());
  ASSERT_TRUE(
      registry
          .Register(std::make_shared<FixedCollector>(
              std::vector<DescPtr>{b}, std::vector<Metric>{Sample(b, MetricType::kGauge, 2)}))
          .has_value());
  Outcome outcome;
  registry.Gather(outcome.Callback());
  // The fixed collector has already delivered, while the held one has not, so done must wait.
  EXPECT_EQ(outcome.calls(), 0);  // still waiting for the held collector

  std::thread worker([done = held->Take(), a] { done({Sample(a, MetricType::kGauge, 1)}); });
  const std::thread::id worker_id = worker.get_id();
  ASSERT_TRUE(outcome.Wait());
  worker.join();
  EXPECT_EQ(outcome.calls(), 1);
  // done runs on the worker, because that thread made the last delivery.
  EXPECT_EQ(outcome.thread(), worker_id);
  EXPECT_EQ(outcome.Text(), "# HELP a A.\n# TYPE a gauge\na 1\n# HELP b B.\n# TYPE b gauge\nb 2\n");
}

TEST(RegistryTest, DroppedOrRepeatedCompletion) {
  DescPtr a = NewDesc("a", "A.", {});
  auto held = std::make_shared<HeldCollector>(std::vector<DescPtr>{a});
  Registry registry;
  ASSERT_TRUE(registry.Register(held).has_value());

  // A collector that loses its callback counts as one that found nothing.
  Outcome dropped;
  registry.Gather(dropped.Callback());
  { Collector::Done lost = held->Take(); }
  EXPECT_EQ(dropped.calls(), 1);
  EXPECT_EQ(dropped.Text(), "");

  // Only the first call counts.
  Outcome repeated;
  registry.Gather(repeated.Callback());
  Collector::Done done = held->Take();
  done({Sample(a, MetricType::kGauge, 1)});
  done({Sample(a, MetricType::kGauge, 2)});
  // Dropping the callback after it was called must not deliver a second time.
  done = nullptr;
  EXPECT_EQ(repeated.calls(), 1);
  EXPECT_EQ(repeated.Text(), "# HELP a A.\n# TYPE a gauge\na 1\n");
}

TEST(RegistryTest, OverlappingGatheringsAreIndependent) {
  DescPtr a = NewDesc("a", "A.", {});
  auto held = std::make_shared<HeldCollector>(std::vector<DescPtr>{a});
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Register(held).has_value());
  Outcome first;
  Outcome second;
  // Each gathering gets its own callbacks and its own Completions, so their results never mix.
  registry->Gather(first.Callback());
  registry->Gather(second.Callback());
  Collector::Done first_done = held->Take();
  Collector::Done second_done = held->Take();
  // The pending gatherings own everything they need, so they still complete after the registry is
  // gone.
  registry.reset();  // gatherings outlive the registry

  second_done({Sample(a, MetricType::kGauge, 2)});
  EXPECT_EQ(first.calls(), 0);
  EXPECT_EQ(second.Text(), "# HELP a A.\n# TYPE a gauge\na 2\n");
  first_done({Sample(a, MetricType::kGauge, 1)});
  EXPECT_EQ(first.Text(), "# HELP a A.\n# TYPE a gauge\na 1\n");
}

TEST(RegistryTest, ConcurrentRegistrationAndGathering) {
  auto registry = std::make_shared<Registry>();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([registry, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The names are unique per thread and index, so no registration clashes.
        DescPtr desc = NewDesc("m_" + std::to_string(t) + "_" + std::to_string(i), "h", {});
        EXPECT_TRUE(registry
                        ->Register(std::make_shared<FixedCollector>(
                            std::vector<DescPtr>{desc},
                            std::vector<Metric>{Sample(desc, MetricType::kGauge, i)}))
                        .has_value());
        Outcome outcome;
        registry->Gather(outcome.Callback());
        // FixedCollector completes inside Gather here, so the callback has already run once.
        EXPECT_EQ(outcome.calls(), 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Outcome all;
  registry->Gather(all.Callback());
  const std::string text = all.Text();
  // Each of the 100 families is written as three lines: HELP, TYPE and one sample.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * kThreads * kPerThread);
}

}  // namespace
}  // namespace pagetally::exposition
