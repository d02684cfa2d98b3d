/*
 * Builds the metric model's validated values. A descriptor checks its name and label names once,
 * at construction, and stores the first broken rule instead of failing. NewConstMetric refuses a
 * descriptor carrying such an error, checks the label values against the descriptor's label names,
 * and pairs them up sorted by name. MetricTypeName gives each type's text-format spelling.
 */
#include "exposition/metric.h"

#include <algorithm>
#include <utility>

#include "util/utf8.h"
#include "util/quote.h"

namespace pagetally::exposition {
namespace {

// The rules are tested in a fixed order, and only the first failure is returned: the name is
// checked for emptiness and UTF-8, then each label in turn for emptiness, UTF-8, the "__" prefix
// and duplication.
std::optional<Error> CheckNames(const std::string& fq_name,
                                const std::vector<std::string>& labels) {
  if (fq_name.empty()) return Error{"invalid metric name \"\": the name is empty"};
  if (!IsValidUtf8(fq_name)) {
    return Error{"invalid metric name " + QuoteText(fq_name) + ": the name is not valid UTF-8"};
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    const std::string where =
        "invalid label name " + QuoteText(label) + " for metric " + QuoteText(fq_name);
    if (label.empty()) return Error{where + ": the name is empty"};
    if (!IsValidUtf8(label)) return Error{where + ": the name is not valid UTF-8"};
    if (label.starts_with("__")) {
      return Error{where + ": names beginning with \"__\" are reserved"};
    }
    // Only earlier labels are searched, so a duplicate is reported at its second occurrence; for
    // {"a", "b", "a"}, the check at i = 2 finds "a" at index 0.
    if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), label) !=
        labels.begin() + static_cast<std::ptrdiff_t>(i)) {
      return Error{"duplicate label name " + QuoteText(label) + " for metric " + QuoteText(fq_name)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view MetricTypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kUntyped:
      return "untyped";
  }
  // This is reached only for a value outside the enum.
  return "untyped";
}

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels)
    : fq_name_(std::move(fq_name)),
      help_(std::move(help)),
      variable_labels_(std::move(variable_labels)),
      error_(CheckNames(fq_name_, variable_labels_)) {}

// error_ is left out because it follows from the three compared fields.
bool Desc::operator==(const Desc& other) const {
  return fq_name_ == other.fq_name_ && help_ == other.help_ &&
         variable_labels_ == other.variable_labels_;
}

DescPtr NewDesc(std::string fq_name, std::string help, std::vector<std::string> variable_labels) {
  return std::make_shared<const Desc>(std::move(fq_name), std::move(help),
                                      std::move(variable_labels));
}

Result<Metric> NewConstMetric(DescPtr desc, MetricType type, double value,
                              std::vector<std::string> label_values) {
  if (!desc) return Fail("constant metric without a descriptor");
  // The descriptor's own naming error is returned unchanged, so a Metric is never built from an
  // invalid descriptor.
  if (desc->error()) return std::unexpected(*desc->error());
  const auto& names = desc->variable_labels();
  // For example, one label name given two values fails here, reporting 1 name and 2 values.
  if (label_values.size() != names.size()) {
    return Fail("metric " + QuoteText(desc->fq_name()) + " has " + std::to_string(names.size()) +
                " label names but " + std::to_string(label_values.size()) +
                " label values were given");
  }
  std::vector<LabelPair> labels;
  labels.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsValidUtf8(label_values[i])) {
      return Fail("label value " + QuoteText(label_values[i]) + " of label " + QuoteText(names[i]) +
                  " for metric " + QuoteText(desc->fq_name()) + " is not valid UTF-8");
    }
    // The value is moved out of the by-value argument; nothing reads it afterwards.
    labels.push_back(LabelPair{names[i], std::move(label_values[i])});
  }
  // Sorting by name makes the label order independent of the descriptor's order: names {"site",
  // "path"} with values {"shop", "/"} become path="/" then site="shop". Names are unique after
  // CheckNames, so the unstable sort still gives one order.
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  return Metric(std::move(desc), type, std::move(labels), value);
}

}  // namespace pagetally::exposition
