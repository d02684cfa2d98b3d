/*
 * Tests for WriteProto. The fixture builds three families, including one whose names need escaping
 * and one with an odd label value. The length-delimited output is parsed back into protobuf
 * messages and checked field by field. The text forms are compared with exact strings, and empty
 * input is checked for all three forms. The Decode helper reads the varint length before each
 * message, so it also shows the framing that the delimited form must produce.
 */
#include "exposition/proto_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "metrics.pb.h"

namespace pagetally::exposition {
namespace {

namespace pb = ::io::prometheus::client;

class ProtoFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The help text holds a newline and a non-ASCII character, and the label "a.b" holds a dot, so
    // escaping of help, metric names and label names is all exercised; the labels are declared
    // zone first.
    DescPtr price = NewDesc("shop.price", "Price\nin €.", {"zone", "a.b"});
    // Empty help: the delimited test expects the help field to be present but empty, and the text
    // forms print help: "".
    DescPtr hits = NewDesc("hits_total", "", {});
    // The label value contains a double quote, which must come back unchanged from the binary
    // form.
    DescPtr raw = NewDesc("raw", "Raw.", {"k"});
    families_ = {
        MetricFamily{
            "hits_total", "", MetricType::kCounter, {Must(hits, MetricType::kCounter, 7, {})}},
        MetricFamily{
            "raw", "Raw.", MetricType::kUntyped, {Must(raw, MetricType::kUntyped, -1.5, {"x\"y"})}},
        MetricFamily{"shop.price",
                     "Price\nin €.",
                     MetricType::kGauge,
                     {Must(price, MetricType::kGauge, 12.5, {"eu", "1"}),
                      Must(price, MetricType::kGauge, 0.25, {"us", "2"})}},
    };
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void.
  static Metric Must(const DescPtr& desc, MetricType type, double value,
                     std::vector<std::string> values) {
    Result<Metric> metric = NewConstMetric(desc, type, value, std::move(values));
    EXPECT_TRUE(metric.has_value());
    return std::move(*metric);
  }

  // Splits a length-delimited stream back into messages; fails the test on
  // trailing garbage.
  static std::vector<pb::MetricFamily> Decode(const std::string& bytes) {
    std::vector<pb::MetricFamily> out;
    google::protobuf::io::ArrayInputStream array(bytes.data(), static_cast<int>(bytes.size()));
    google::protobuf::io::CodedInputStream input(&array);
    // The cap of 100 messages keeps a malformed stream from looping without end. The loop stops
    // when the whole input is consumed.
    for (int i = 0; i < 100 && input.CurrentPosition() < static_cast<int>(bytes.size()); ++i) {
      uint32_t length = 0;
      // A length that cannot be read ends decoding; the position check after the loop then reports
      // the leftover bytes.
      if (!input.ReadVarint32(&length)) break;
      // Limiting the stream to the declared length lets ConsumedEntireMessage confirm that the
      // message filled exactly its prefix, no more and no less.
      auto limit = input.PushLimit(static_cast<int>(length));
      pb::MetricFamily family;
      EXPECT_TRUE(family.ParseFromCodedStream(&input));
      EXPECT_TRUE(input.ConsumedEntireMessage());
      input.PopLimit(limit);
      out.push_back(std::move(family));
    }
    EXPECT_EQ(input.CurrentPosition(), static_cast<int>(bytes.size()));
    return out;
  }

  std::vector<MetricFamily> families_;
};

// Families come back in the input order, not sorted. Within a sample, labels come back in name
// order: a_b comes before zone, although the descriptor lists zone first.
TEST_F(ProtoFormatTest, DelimitedDecodesBack) {
  std::vector<pb::MetricFamily> got =
      Decode(WriteProto(families_, ProtoForm::kDelimited, EscapingScheme::kUnderscores));
  ASSERT_EQ(got.size(), 3u);

  EXPECT_EQ(got[0].name(), "hits_total");
  EXPECT_TRUE(got[0].has_help());
  EXPECT_EQ(got[0].help(), "");
  EXPECT_EQ(got[0].type(), pb::COUNTER);
  ASSERT_EQ(got[0].metric_size(), 1);
  EXPECT_EQ(got[0].metric(0).label_size(), 0);
  EXPECT_TRUE(got[0].metric(0).has_counter());
  EXPECT_FALSE(got[0].metric(0).has_gauge());
  EXPECT_EQ(got[0].metric(0).counter().value(), 7);
  // No timestamp field is written for any sample.
  EXPECT_FALSE(got[0].metric(0).has_timestamp_ms());

  EXPECT_EQ(got[1].type(), pb::UNTYPED);
  ASSERT_EQ(got[1].metric_size(), 1);
  EXPECT_EQ(got[1].metric(0).untyped().value(), -1.5);
  EXPECT_EQ(got[1].metric(0).label(0).value(), "x\"y");

  EXPECT_EQ(got[2].name(), "shop_price");
  EXPECT_EQ(got[2].help(), "Price\nin €.");
  EXPECT_EQ(got[2].type(), pb::GAUGE);
  EXPECT_FALSE(got[2].has_unit());
  ASSERT_EQ(got[2].metric_size(), 2);
  const pb::Metric& second = got[2].metric(1);
  ASSERT_EQ(second.label_size(), 2);
  EXPECT_EQ(second.label(0).name(), "a_b");
  EXPECT_EQ(second.label(0).value(), "2");
  EXPECT_EQ(second.label(1).name(), "zone");
  EXPECT_EQ(second.label(1).value(), "us");
  EXPECT_EQ(second.gauge().value(), 0.25);
}

// Only shop.price and its label a.b contain a character that needs escaping. hits_total must come
// out the same under every scheme, and kAllowUtf8 keeps the dot as it is.
TEST_F(ProtoFormatTest, NamesFollowTheScheme) {
  struct Case {
    EscapingScheme scheme;
    std::string_view name;
    std::string_view label;
  };
  const Case cases[] = {
      {EscapingScheme::kUnderscores, "shop_price", "a_b"},
      {EscapingScheme::kDots, "shop_dot_price", "a_dot_b"},
      {EscapingScheme::kValues, "U__shop_2e_price", "U__a_2e_b"},
      {EscapingScheme::kAllowUtf8, "shop.price", "a.b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapingSchemeName(c.scheme));
    std::vector<pb::MetricFamily> got =
        Decode(WriteProto(families_, ProtoForm::kDelimited, c.scheme));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].name(), c.name);
    EXPECT_EQ(got[2].metric(0).label(0).name(), c.label);
    EXPECT_EQ(got[0].name(), "hits_total");
  }
}

// The raw family is left out so that the expected strings stay short. The newline in the help is
// written as the escape \n, while € is passed through unchanged.
TEST_F(ProtoFormatTest, TextForms) {
  const std::vector<MetricFamily> two = {families_[0], families_[2]};
  EXPECT_EQ(WriteProto(two, ProtoForm::kText, EscapingScheme::kUnderscores),
            "name: \"hits_total\"\n"
            "help: \"\"\n"
            "type: COUNTER\n"
            "metric {\n"
            "  counter {\n"
            "    value: 7\n"
            "  }\n"
            "}\n"
            "name: \"shop_price\"\n"
            "help: \"Price\\nin €.\"\n"
            "type: GAUGE\n"
            "metric {\n"
            "  label {\n"
            "    name: \"a_b\"\n"
            "    value: \"1\"\n"
            "  }\n"
            "  label {\n"
            "    name: \"zone\"\n"
            "    value: \"eu\"\n"
            "  }\n"
            "  gauge {\n"
            "    value: 12.5\n"
            "  }\n"
            "}\n"
            "metric {\n"
            "  label {\n"
            "    name: \"a_b\"\n"
            "    value: \"2\"\n"
            "  }\n"
            "  label {\n"
            "    name: \"zone\"\n"
            "    value: \"us\"\n"
            "  }\n"
            "  gauge {\n"
            "    value: 0.25\n"
            "  }\n"
            "}\n");
  // The compact form puts each family on one space-separated line ending in a newline.
  EXPECT_EQ(WriteProto(two, ProtoForm::kCompactText, EscapingScheme::kUnderscores),
            "name: \"hits_total\" help: \"\" type: COUNTER metric { counter { value: 7 } }\n"
            "name: \"shop_price\" help: \"Price\\nin €.\" type: GAUGE "
            "metric { label { name: \"a_b\" value: \"1\" } label { name: \"zone\" value: \"eu\" } "
            "gauge { value: 12.5 } } "
            "metric { label { name: \"a_b\" value: \"2\" } label { name: \"zone\" value: \"us\" } "
            "gauge { value: 0.25 } }\n");
}

// Both an empty list and a family with no samples must produce empty output in all three forms.
TEST_F(ProtoFormatTest, NothingToWrite) {
  for (ProtoForm form : {ProtoForm::kDelimited, ProtoForm::kText, ProtoForm::kCompactText}) {
    EXPECT_EQ(WriteProto({}, form, EscapingScheme::kUnderscores), "");
    EXPECT_EQ(WriteProto({MetricFamily{"e", "h", MetricType::kGauge, {}}}, form,
                         EscapingScheme::kUnderscores),
              "");
  }
}

}  // namespace
}  // namespace pagetally::exposition
