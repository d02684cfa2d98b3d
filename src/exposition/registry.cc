/*
 * Validates collectors when they are registered, and gathers their samples asynchronously into
 * sorted metric families. Register checks a collector's descriptors and stores them next to the
 * collector. Gather copies the entries under the lock and hands each collector a Completion that
 * shares one Gathering. Each Completion delivers exactly once, either when called or when its
 * callback is destroyed. The last delivery runs BuildFamilies, which checks all samples together
 * and either returns the families or reports every inconsistency at once.
 */
#include "exposition/registry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>

#include "util/utf8.h"
#include "util/quote.h"

namespace pagetally::exposition {
namespace {

// The collectors of one gathering, copied from the registry so that the
// registry's lock is not held while collectors run.
struct Snapshot {
  std::shared_ptr<Collector> collector;
  std::vector<DescPtr> descs;
};

// `metric "name" {a="x",b="y"}` for error texts.
std::string Describe(const Metric& metric) {
  // For example, a sample of "a" with label l set to x gives: metric "a" {l="x"}.
  std::string out = "metric " + QuoteText(metric.desc()->fq_name()) + " {";
  bool first = true;
  for (const LabelPair& label : metric.labels()) {
    if (!first) out.push_back(',');
    first = false;
    out += label.name + "=" + QuoteText(label.value);
  }
  out.push_back('}');
  return out;
}

// Orders samples by their label values first, in label order. Then the shorter label list comes
// first, and last the label names decide. Example: values ("10","z"), ("2","x") and ("2","y") sort
// in that order, because the strings compare character by character and "1" < "2".
bool LabelsLess(const Metric& a, const Metric& b) {
  const auto& la = a.labels();
  const auto& lb = b.labels();
  const size_t n = std::min(la.size(), lb.size());
  for (size_t i = 0; i < n; ++i) {
    if (la[i].value != lb[i].value) return la[i].value < lb[i].value;
  }
  if (la.size() != lb.size()) return la.size() < lb.size();
  for (size_t i = 0; i < n; ++i) {
    if (la[i].name != lb[i].name) return la[i].name < lb[i].name;
  }
  return false;
}

Result<std::vector<MetricFamily>> BuildFamilies(const std::vector<Snapshot>& snapshots,
                                                std::vector<std::vector<Metric>> collected) {
  // Every name described by any collector. A collector that describes nothing may only use names
  // outside this set.
  std::set<std::string> described;
  for (const Snapshot& s : snapshots) {
    for (const DescPtr& d : s.descs) described.insert(d->fq_name());
  }

  std::vector<std::string> errors;
  std::map<std::string, MetricFamily> families;
  // Each key is a name plus its label pairs, so two samples count as duplicates only when every
  // label matches.
  std::set<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> seen;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const std::vector<DescPtr>& descs = snapshots[i].descs;
    for (Metric& metric : collected[i]) {
      const Desc& desc = *metric.desc();
      bool registered;
      if (descs.empty()) {
        registered = !described.contains(desc.fq_name());
      } else {
        // A sample is accepted when it has the same descriptor object as one this collector
        // described, or an equal descriptor. A descriptor with the same name but different help is
        // neither, so it is refused.
        registered = std::any_of(descs.begin(), descs.end(),
                                 [&](const DescPtr& d) { return d.get() == &desc || *d == desc; });
      }
      if (!registered) {
        errors.push_back("collected " + Describe(metric) +
                         " has a descriptor its collector did not describe");
        continue;
      }

      // Families are kept in a std::map so they come out sorted by name. The first sample of a
      // name sets that family's help and type.
      auto [it, inserted] = families.try_emplace(desc.fq_name());
      MetricFamily& family = it->second;
      if (inserted) {
        family.name = desc.fq_name();
        family.help = desc.help();
        family.type = metric.type();
      } else if (family.type != metric.type()) {
        errors.push_back("metric " + QuoteText(family.name) + " was collected as " +
                         std::string(MetricTypeName(family.type)) + " and as " +
                         std::string(MetricTypeName(metric.type())));
        // Later samples of a name that was already accepted are compared with that first sample. A
        // mismatch is recorded, and the loop goes on so that every error is collected.
        continue;
      } else if (family.help != desc.help()) {
        errors.push_back("metric " + QuoteText(family.name) + " was collected with help " +
                         QuoteText(family.help) + " and with help " + QuoteText(desc.help()));
        continue;
      }

      std::vector<std::pair<std::string, std::string>> key;
      key.reserve(metric.labels().size());
      for (const LabelPair& label : metric.labels()) key.emplace_back(label.name, label.value);
      if (!seen.emplace(desc.fq_name(), std::move(key)).second) {
        errors.push_back("collected " + Describe(metric) +
                         " was collected before with the same name and label values");
        continue;
      }
      family.metrics.push_back(std::move(metric));
    }
  }

  // If any error was found, no families are returned; the messages are joined in collection order,
  // one per line.
  if (!errors.empty()) {
    std::string text;
    for (const std::string& e : errors) {
      if (!text.empty()) text.push_back('\n');
      text += e;
    }
    return Fail(std::move(text));
  }

  std::vector<MetricFamily> out;
  out.reserve(families.size());
  for (auto& [name, family] : families) {
    if (family.metrics.empty()) continue;
    // stable_sort keeps samples whose labels compare equal in the order they were collected.
    std::stable_sort(family.metrics.begin(), family.metrics.end(), LabelsLess);
    out.push_back(std::move(family));
  }
  return out;
}

// The shared state of one gathering.
class Gathering {
 public:
  // collected_ gets one slot per collector, and remaining_ counts the collectors that have not yet
  // delivered.
  Gathering(std::vector<Snapshot> snapshots, Registry::GatherDone done)
      : snapshots_(std::move(snapshots)),
        done_(std::move(done)),
        collected_(snapshots_.size()),
        remaining_(snapshots_.size()) {}

  const std::vector<Snapshot>& snapshots() const { return snapshots_; }

  // Records collector `index`'s samples; the last delivery builds the
  // families and finishes the gathering.
  void Deliver(size_t index, std::vector<Metric> metrics) {
    {
      std::lock_guard lock(mutex_);
      collected_[index] = std::move(metrics);
      // Only the delivery that brings the count to zero goes on. done_ is then called outside the
      // lock, on that delivering thread.
      if (--remaining_ != 0) return;
    }
    // Every collector has delivered, so nothing else touches collected_.
    done_(BuildFamilies(snapshots_, std::move(collected_)));
  }

 private:
  const std::vector<Snapshot> snapshots_;
  const Registry::GatherDone done_;
  std::mutex mutex_;
  std::vector<std::vector<Metric>> collected_;  // guarded by mutex_
  size_t remaining_;                            // guarded by mutex_
};

// One collector's completion: delivers once, on the first call or, failing
// that, when the last copy of the Done callback is destroyed.
class Completion {
 public:
  Completion(std::shared_ptr<Gathering> gathering, size_t index)
      : gathering_(std::move(gathering)), index_(index) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  // If the callback is dropped without being called, the collector counts as having delivered no
  // samples, so the gathering still finishes.
  ~Completion() { Call({}); }

  void Call(std::vector<Metric> metrics) {
    // The exchange makes sure that only the first call delivers. Repeated calls, and the call from
    // the destructor after a real call, do nothing.
    if (called_.exchange(true)) return;
    gathering_->Deliver(index_, std::move(metrics));
  }

 private:
  // This shared ownership keeps the Gathering alive until every Completion is gone, even after the
  // Registry itself is destroyed.
  std::shared_ptr<Gathering> gathering_;
  size_t index_;
  std::atomic<bool> called_{false};
};

}  // namespace

Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return Fail("cannot register a null collector");
  // The descriptors are checked before the lock is taken; nothing is stored until all checks pass,
  // so a refused collector leaves the registry unchanged.
  std::vector<DescPtr> descs = collector->Describe();
  std::set<std::string> own;
  for (const DescPtr& desc : descs) {
    if (!desc) return Fail("collector gave a null descriptor");
    if (desc->error()) return std::unexpected(*desc->error());
    if (!own.insert(desc->fq_name()).second) {
      return Fail("descriptor " + QuoteText(desc->fq_name()) + " is given twice by one collector");
    }
  }

  std::lock_guard lock(mutex_);
  // Only names are compared against other collectors, so a clash is refused even when help or
  // labels differ.
  for (const Entry& entry : entries_) {
    for (const DescPtr& desc : entry.descs) {
      if (own.contains(desc->fq_name())) {
        return Fail("a descriptor named " + QuoteText(desc->fq_name()) + " is already registered");
      }
    }
  }
  entries_.push_back(Entry{std::move(collector), std::move(descs)});
  return {};
}

void Registry::Gather(GatherDone done) const {
  std::vector<Snapshot> snapshots;
  {
    std::lock_guard lock(mutex_);
    snapshots.reserve(entries_.size());
    // The entries are copied under the lock, so collectors run without it and can register or
    // gather again without deadlock.
    for (const Entry& entry : entries_) snapshots.push_back(Snapshot{entry.collector, entry.descs});
  }
  if (snapshots.empty()) {
    // With no collectors, done runs at once on the calling thread with an empty list.
    done(std::vector<MetricFamily>{});
    return;
  }
  auto gathering = std::make_shared<Gathering>(std::move(snapshots), std::move(done));
  // Collectors are taken from the gathering's own copy; after the last
  // delivery the gathering is left alone apart from this loop's reads.
  const size_t count = gathering->snapshots().size();
  for (size_t i = 0; i < count; ++i) {
    auto completion = std::make_shared<Completion>(gathering, i);
    // The local copy keeps the collector alive for the whole Collect call.
    std::shared_ptr<Collector> collector = gathering->snapshots()[i].collector;
    // The lambda shares ownership of the Completion. Copies of the Done callback therefore keep it
    // alive, and the last copy to be destroyed triggers delivery if no call was made.
    collector->Collect([completion = std::move(completion)](std::vector<Metric> metrics) {
      completion->Call(std::move(metrics));
    });
  }
}

}  // namespace pagetally::exposition
