/*
 * Table tests for descriptor validation and constant metrics. NewDesc always returns a descriptor
 * that keeps its name and label names as given and reports any naming fault through error().
 * NewConstMetric refuses bad input with a message; on success it pairs values with label names by
 * position and returns the pairs sorted by name.
 */
#include "exposition/metric.h"

#include <gtest/gtest.h>

namespace pagetally::exposition {
namespace {

TEST(DescTest, NamingRules) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::string error;  // empty when valid
  };
  // Dots, dashes, non-ASCII letters and a leading digit are all accepted, so descriptors are
  // refused only for emptiness, invalid UTF-8, the "__" prefix and duplicates; invalid bytes
  // appear in messages as backslash-x escapes.
  const Case cases[] = {
      {"shop_price", {}, ""},
      {"my.metric", {"label.name"}, ""},
      {"price-eur", {"_a", "b"}, ""},
      {"温度", {"房间"}, ""},
      {"9lives", {"a:b"}, ""},
      {"", {}, "invalid metric name \"\": the name is empty"},
      {"a\xff", {}, "invalid metric name \"a\\xff\": the name is not valid UTF-8"},
      {"m",
       {"__a"},
       "invalid label name \"__a\" for metric \"m\": names beginning with \"__\" are reserved"},
      {"m",
       {"a", "__"},
       "invalid label name \"__\" for metric \"m\": names beginning with \"__\" are reserved"},
      {"m", {""}, "invalid label name \"\" for metric \"m\": the name is empty"},
      {"m",
       {"lab\xc0"},
       "invalid label name \"lab\\xc0\" for metric \"m\": the name is not valid UTF-8"},
      {"m", {"a", "b", "a"}, "duplicate label name \"a\" for metric \"m\""},
      // The name is checked before the labels.
      {"", {"__a"}, "invalid metric name \"\": the name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DescPtr desc = NewDesc(c.name, "help", c.labels);
    EXPECT_EQ(desc->fq_name(), c.name);
    EXPECT_EQ(desc->variable_labels(), c.labels);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, which is exactly
      // when error() holds a value, so the dereference is reached only then.
      EXPECT_FALSE(desc->error().has_value()) << desc->error()->message;
    } else {
      ASSERT_TRUE(desc->error().has_value());
      EXPECT_EQ(desc->error()->message, c.error);
    }
  }
}

TEST(ConstMetricTest, SortsLabelsByName) {
  DescPtr desc = NewDesc("m", "h", {"zone", "app", "mid"});
  // Values pair with label names in declaration order (zone=z1, app="", mid=m1) before sorting; an
  // empty value and a negative counter value are both accepted.
  Result<Metric> metric = NewConstMetric(desc, MetricType::kCounter, -3, {"z1", "", "m1"});
  ASSERT_TRUE(metric.has_value()) << metric.error().message;
  EXPECT_EQ(metric->labels(), (std::vector<LabelPair>{{"app", ""}, {"mid", "m1"}, {"zone", "z1"}}));
  EXPECT_EQ(metric->type(), MetricType::kCounter);
  EXPECT_EQ(metric->value(), -3);
  EXPECT_EQ(metric->desc(), desc);
}

TEST(ConstMetricTest, Refusals) {
  struct Case {
    DescPtr desc;
    std::vector<std::string> values;
    std::string error;
  };
  // A descriptor carrying a naming error makes construction fail with that same message; a value
  // count that differs from the name count fails, zero names included; an invalid value is
  // reported together with its label's name.
  const Case cases[] = {
      {NewDesc("m", "h", {"__a"}),
       {"x"},
       "invalid label name \"__a\" for metric \"m\": names beginning with \"__\" are reserved"},
      {NewDesc("m", "h", {"a", "b"}),
       {"x"},
       "metric \"m\" has 2 label names but 1 label values were given"},
      {NewDesc("m", "h", {}),
       {"x"},
       "metric \"m\" has 0 label names but 1 label values were given"},
      {NewDesc("m", "h", {"a", "b"}),
       {"ok", "bad\xff"},
       "label value \"bad\\xff\" of label \"b\" for metric \"m\" is not valid UTF-8"},
      {nullptr, {}, "constant metric without a descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<Metric> metric = NewConstMetric(c.desc, MetricType::kGauge, 1, c.values);
    ASSERT_FALSE(metric.has_value());
    EXPECT_EQ(metric.error().message, c.error);
  }
}

}  // namespace
}  // namespace pagetally::exposition
