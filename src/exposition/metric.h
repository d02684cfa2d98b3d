// The metric model: descriptors, constant samples and metric families, as a
// collector hands them to a registry and a registry hands them to a writer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace pagetally::exposition {

enum class MetricType { kCounter, kGauge, kUntyped };

// "counter", "gauge" or "untyped", as the text format's TYPE line has it.
[[nodiscard]] std::string_view MetricTypeName(MetricType type);

struct LabelPair {
  std::string name;
  std::string value;

  bool operator==(const LabelPair&) const = default;
};

// Describes one metric: its fully-qualified name, help text and variable label
// names (there are no constant labels). A descriptor is built even when its
// names break the naming rules; it then carries the error, and a registry
// refuses it. The rules: the name is non-empty, valid UTF-8 text (it is not
// limited to the legacy character set); each label name is non-empty, valid
// UTF-8, does not begin with "__" and appears only once. The help text is
// not checked. Immutable, so safe to share between threads.
class Desc {
 public:
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels);

  [[nodiscard]] const std::string& fq_name() const { return fq_name_; }
  [[nodiscard]] const std::string& help() const { return help_; }
  [[nodiscard]] const std::vector<std::string>& variable_labels() const { return variable_labels_; }
  // The first rule the descriptor breaks, or nullopt when it is valid.
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }

  // Same name, help and label names (the error follows from those).
  bool operator==(const Desc& other) const;

 private:
  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  std::optional<Error> error_;
};

using DescPtr = std::shared_ptr<const Desc>;

// Builds a shared descriptor; see Desc for the checks.
[[nodiscard]] DescPtr NewDesc(std::string fq_name, std::string help,
                              std::vector<std::string> variable_labels);

// One constant sample of a descriptor's metric: its type, label pairs sorted
// by label name, and value; no timestamp. Built only by NewConstMetric, so a
// Metric always matches a valid descriptor. Immutable.
class Metric {
 public:
  [[nodiscard]] const DescPtr& desc() const { return desc_; }
  [[nodiscard]] MetricType type() const { return type_; }
  [[nodiscard]] const std::vector<LabelPair>& labels() const { return labels_; }
  [[nodiscard]] double value() const { return value_; }

 private:
  friend Result<Metric> NewConstMetric(DescPtr desc, MetricType type, double value,
                                       std::vector<std::string> label_values);
  Metric(DescPtr desc, MetricType type, std::vector<LabelPair> labels, double value)
      : desc_(std::move(desc)), type_(type), labels_(std::move(labels)), value_(value) {}

  DescPtr desc_;
  MetricType type_;
  std::vector<LabelPair> labels_;
  double value_;
};

// A constant sample of `desc` with `type` and `value`; label_values[i] is the
// value of desc->variable_labels()[i]. Fails with the descriptor's own error
// when it carries one, when the number of values differs from the number of
// label names, or when a value is not valid UTF-8. A label value may be empty.
[[nodiscard]] Result<Metric> NewConstMetric(DescPtr desc, MetricType type, double value,
                                            std::vector<std::string> label_values);

// All samples of one metric name, as gathered from a registry: the registry
// sorts the samples by their label values.
struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kUntyped;
  std::vector<Metric> metrics;
};

}  // namespace pagetally::exposition
