/*
 * Tests FormatValue against a table of values and their expected text. Tests WriteText on families
 * built by a fixture helper, covering escaping of help and label values, several families and
 * types, each escaping scheme, quoted names containing quotes and backslashes, and empty input.
 */
#include "exposition/text_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace pagetally::exposition {
namespace {

TEST(FormatValueTest, MatchesTheGoClientsForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The table brackets both switch points of the exponent rule: 999999 stays plain while 1e6
  // becomes "1e+06", and 0.0001 stays plain while 0.00001 becomes "1e-05". It also covers the
  // smallest subnormal, the smallest normal, DBL_MAX and a literal above 2^53 that rounds to
  // 9007199254740992.
  const Case cases[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {2, "2"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1234567.5, "1.2345675e+06"},
      {123456789, "1.23456789e+08"},
      {123456.7, "123456.7"},
      {12345.678, "12345.678"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1.1, "1.1"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {-1e-7, "-1e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e6, "-2.5e+06"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {9007199254740993.0, "9.007199254740992e+15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatValue(c.value), c.text);
  }
}

// Family builds one descriptor and attaches each sample's label values to it, so every sample of a
// family shares the same label names.
class TextFormatTest : public ::testing::Test {
 protected:
  // One family of `type` whose samples all use a descriptor with `labels`.
  static MetricFamily Family(
      const std::string& name, const std::string& help, MetricType type,
      const std::vector<std::string>& labels,
      const std::vector<std::pair<std::vector<std::string>, double>>& samples) {
    DescPtr desc = NewDesc(name, help, labels);
    MetricFamily family{name, help, type, {}};
    for (const auto& [values, value] : samples) {
      Result<Metric> metric = NewConstMetric(desc, type, value, values);
      // The streamed message is evaluated only when the expectation fails, so error() is reached
      // only for a failed metric; that sample is then left out and the test goes on.
      EXPECT_TRUE(metric.has_value()) << metric.error().message;
      if (metric) family.metrics.push_back(std::move(*metric));
    }
    return family;
  }
};

// The descriptor lists z before a, yet the expected line has a first, so the test relies on labels
// coming out ordered by name. Help keeps its double quotes while label values escape them.
TEST_F(TextFormatTest, EscapesHelpAndLabelValues) {
  const auto family = Family("shop_price", "Price of \"x\"\\ and\nmore", MetricType::kGauge,
                             {"z", "a"}, {{{"q\"v", "back\\slash\nnl"}, 12.5}});
  EXPECT_EQ(WriteText({family}, EscapingScheme::kUnderscores),
            "# HELP shop_price Price of \"x\"\\\\ and\\nmore\n"
            "# TYPE shop_price gauge\n"
            "shop_price{a=\"back\\\\slash\\nnl\",z=\"q\\\"v\"} 12.5\n");
}

TEST_F(TextFormatTest, SeveralFamiliesAndTypes) {
  const std::vector<MetricFamily> families = {
      Family("c_total", "", MetricType::kCounter, {}, {{{}, 3}}),
      Family("temp", "Temperature.", MetricType::kUntyped, {"room"},
             {{{"hall"}, -0.5}, {{""}, 1e-7}}),
  };
  EXPECT_EQ(WriteText(families, EscapingScheme::kUnderscores),
            "# HELP c_total \n"
            "# TYPE c_total counter\n"
            "c_total 3\n"
            "# HELP temp Temperature.\n"
            "# TYPE temp untyped\n"
            "temp{room=\"hall\"} -0.5\n"
            "temp{room=\"\"} 1e-07\n");
}

// Each scheme must rewrite both the metric name and the dotted label name, while the legacy label
// a stays the same. Only under kAllowUtf8 do names remain quoted, with the metric name moved
// inside the braces.
TEST_F(TextFormatTest, NamesUnderEachScheme) {
  const std::vector<MetricFamily> families = {
      Family("my.metric", "h", MetricType::kGauge, {"label.name", "a"}, {{{"v", "1"}, 2}}),
      Family("bare.name", "h", MetricType::kGauge, {}, {{{}, 4}}),
  };
  struct Case {
    EscapingScheme scheme;
    std::string_view body;
  };
  const Case cases[] = {
      {EscapingScheme::kUnderscores,
       "# HELP my_metric h\n# TYPE my_metric gauge\nmy_metric{a=\"1\",label_name=\"v\"} 2\n"
       "# HELP bare_name h\n# TYPE bare_name gauge\nbare_name 4\n"},
      {EscapingScheme::kDots,
       "# HELP my_dot_metric h\n# TYPE my_dot_metric gauge\n"
       "my_dot_metric{a=\"1\",label_dot_name=\"v\"} 2\n"
       "# HELP bare_dot_name h\n# TYPE bare_dot_name gauge\nbare_dot_name 4\n"},
      {EscapingScheme::kValues,
       "# HELP U__my_2e_metric h\n# TYPE U__my_2e_metric gauge\n"
       "U__my_2e_metric{a=\"1\",U__label_2e_name=\"v\"} 2\n"
       "# HELP U__bare_2e_name h\n# TYPE U__bare_2e_name gauge\nU__bare_2e_name 4\n"},
      {EscapingScheme::kAllowUtf8,
       "# HELP \"my.metric\" h\n# TYPE \"my.metric\" gauge\n"
       "{\"my.metric\",a=\"1\",\"label.name\"=\"v\"} 2\n"
       "# HELP \"bare.name\" h\n# TYPE \"bare.name\" gauge\n{\"bare.name\"} 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapingSchemeName(c.scheme));
    EXPECT_EQ(WriteText(families, c.scheme), c.body);
  }
}

TEST_F(TextFormatTest, QuotedNamesEscapeQuotesAndBackslashes) {
  const auto family = Family("a\"b\\c", "", MetricType::kGauge, {}, {{{}, 1}});
  EXPECT_EQ(WriteText({family}, EscapingScheme::kAllowUtf8),
            "# HELP \"a\\\"b\\\\c\" \n# TYPE \"a\\\"b\\\\c\" gauge\n{\"a\\\"b\\\\c\"} 1\n");
}

// Both an empty list and a family without samples yield the empty string, with no HELP or TYPE
// lines.
TEST_F(TextFormatTest, NothingToWrite) {
  EXPECT_EQ(WriteText({}, EscapingScheme::kUnderscores), "");
  EXPECT_EQ(
      WriteText({MetricFamily{"empty", "h", MetricType::kGauge, {}}}, EscapingScheme::kUnderscores),
      "");
}

}  // namespace
}  // namespace pagetally::exposition
