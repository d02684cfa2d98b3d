/*
 * Tests YamlDecoder through Record: each reader is wrapped as the single field "v" of a record, so
 * it receives a value node from a real parsed document. Decode turns the outcome into text, either
 * the field's final value or the decoder's error, so one table can cover accepted values and
 * mismatch messages alike. A second test feeds one document to a lenient and a strict decoder and
 * checks that every problem is reported in document order, and which of two repeated values
 * stands.
 */
#include "config/yaml_decoder.h"

#include <gtest/gtest.h>

#include "util/duration.h"

namespace pagetally::config {
namespace {

// Selects which decoder reader Decode calls for the field "v".
enum class Into { kText, kInteger, kBoolean, kDuration, kTextMap };

// Reads the value of key `v` in `yaml` into a field of kind `into` that
// holds a non-empty start value, and returns the field as text afterwards,
// or the decoder's error.
std::string Decode(Into into, std::string_view yaml, Strictness strictness = Strictness::kLenient) {
  // Parse errors and an empty stream come back as distinct texts, so a case can tell them apart
  // from decoder errors.
  auto doc = ReadFirstDocument(yaml);
  if (!doc) return doc.error().message;
  if (!doc->has_value()) return "no document";
  YamlDecoder d(strictness);
  // Start values are non-empty, so a null that clears a field shows up: "v:" gives "" for text and
  // 0 for an integer.
  std::string text = "start";
  int64_t integer = -1;
  bool boolean = true;
  std::chrono::nanoseconds duration(-1);
  // The entry start=1 shows TextMap adds to the map rather than replacing it, as in
  // "a=1;b=yes;c=;start=1;".
  std::map<std::string, std::string> map = {{"start", "1"}};
  // No clear callback is passed, so a document whose root is null would leave every field
  // unchanged.
  d.Record(**doc, "Test",
           {{"v",
             [&](const YamlNode& n) {
               switch (into) {
                 case Into::kText:
                   d.Text(n, text);
                   break;
                 case Into::kInteger:
                   d.Integer(n, integer);
                   break;
                 case Into::kBoolean:
                   d.Boolean(n, boolean);
                   break;
                 case Into::kDuration:
                   d.Duration(n, duration);
                   break;
                 case Into::kTextMap:
                   d.TextMap(n, map);
                   break;
               }
             }}},
           nullptr);
  // On failure only the message is returned; the fields are not shown.
  if (Status s = d.Finish(); !s) return s.error().message;
  switch (into) {
    case Into::kText:
      return "\"" + text + "\"";
    case Into::kInteger:
      return std::to_string(integer);
    case Into::kBoolean:
      return boolean ? "true" : "false";
    case Into::kDuration:
      // Renders nanosecond counts, so 3600 appears as "3.6µs" and 24h as "24h0m0s".
      return FormatDuration(duration);
    case Into::kTextMap: {
      std::string out;
      for (const auto& [k, v] : map) out += k + "=" + v + ";";
      return out;
    }
  }
  // Reached only for a value outside Into.
  return "";
}

constexpr const char* kErr = "yaml: unmarshal errors:\n  line 1: ";

TEST(YamlDecoderTest, ScalarTyping) {
  struct Case {
    Into into;
    const char* yaml;
    std::string want;
  } cases[] = {
      // Text takes any scalar as written; null empties it.
      {Into::kText, "v: hello", "\"hello\""},
      {Into::kText, "v: 9100", "\"9100\""},
      {Into::kText, "v: 0x1F", "\"0x1F\""},
      {Into::kText, "v: yes", "\"yes\""},
      {Into::kText, "v: 1.50", "\"1.50\""},
      {Into::kText, "v: \"quoted\"", "\"quoted\""},
      {Into::kText, "v:", "\"\""},
      {Into::kText, "v: ~", "\"\""},
      {Into::kText, "v: Null", "\"\""},
      {Into::kText, "v: \"null\"", "\"null\""},
      {Into::kText, "v: {a: 1}", std::string(kErr) + "cannot unmarshal !!map into string"},
      {Into::kText, "v: [1]", std::string(kErr) + "cannot unmarshal !!seq into string"},
      // Integers: YAML 1.1 forms; quoted numbers and non-integers are not.
      {Into::kInteger, "v: 9100", "9100"},
      {Into::kInteger, "v: -42", "-42"},
      {Into::kInteger, "v: +7", "7"},
      {Into::kInteger, "v: 0x1F", "31"},
      {Into::kInteger, "v: 017", "15"},
      {Into::kInteger, "v: 0b101", "5"},
      {Into::kInteger, "v: 1_000", "1000"},
      {Into::kInteger, "v: 9223372036854775807", "9223372036854775807"},
      {Into::kInteger, "v: -9223372036854775808", "-9223372036854775808"},
      {Into::kInteger, "v:", "0"},
      {Into::kInteger, "v: \"9100\"",
       std::string(kErr) + "cannot unmarshal !!str `9100` into int64"},
      {Into::kInteger, "v: !!str 9100",
       std::string(kErr) + "cannot unmarshal !!str `9100` into int64"},
      {Into::kInteger, "v: 9100.5",
       std::string(kErr) + "cannot unmarshal !!float `9100.5` into int64"},
      {Into::kInteger, "v: 1e3", std::string(kErr) + "cannot unmarshal !!float `1e3` into int64"},
      {Into::kInteger, "v: 9223372036854775808",
       std::string(kErr) + "cannot unmarshal !!float `9223372036854775808` into int64"},
      {Into::kInteger, "v: 08", std::string(kErr) + "cannot unmarshal !!float `08` into int64"},
      {Into::kInteger, "v: true", std::string(kErr) + "cannot unmarshal !!bool `true` into int64"},
      {Into::kInteger, "v: abc", std::string(kErr) + "cannot unmarshal !!str `abc` into int64"},
      {Into::kInteger, "v: [1]", std::string(kErr) + "cannot unmarshal !!seq into int64"},
      // Booleans: the YAML 1.1 words in three spellings.
      {Into::kBoolean, "v: yes", "true"},
      {Into::kBoolean, "v: On", "true"},
      {Into::kBoolean, "v: TRUE", "true"},
      {Into::kBoolean, "v: off", "false"},
      {Into::kBoolean, "v: No", "false"},
      {Into::kBoolean, "v:", "false"},
      {Into::kBoolean, "v: tRUE", std::string(kErr) + "cannot unmarshal !!str `tRUE` into bool"},
      {Into::kBoolean, "v: \"true\"",
       std::string(kErr) + "cannot unmarshal !!str `true` into bool"},
      {Into::kBoolean, "v: 1", std::string(kErr) + "cannot unmarshal !!int `1` into bool"},
      // Durations: an integer counts nanoseconds, a text is a duration text.
      {Into::kDuration, "v: 24h", "24h0m0s"},
      {Into::kDuration, "v: \"1.5s\"", "1.5s"},
      {Into::kDuration, "v: 3600", "3.6\u00b5s"},
      {Into::kDuration, "v:", "0s"},
      {Into::kDuration, "v: \"3600\"",
       std::string(kErr) + "cannot unmarshal !!str `3600` into duration"},
      {Into::kDuration, "v: 1.5",
       std::string(kErr) + "cannot unmarshal !!float `1.5` into duration"},
      {Into::kDuration, "v: soon",
       std::string(kErr) + "cannot unmarshal !!str `soon` into duration"},
      // Maps of texts add to what is there; null empties.
      {Into::kTextMap, "v: {a: 1, b: yes, c: ~}", "a=1;b=yes;c=;start=1;"},
      {Into::kTextMap, "v:", ""},
      {Into::kTextMap, "v: {a: 1, a: 2}", "a=2;start=1;"},
      {Into::kTextMap, "v: text",
       std::string(kErr) + "cannot unmarshal !!str `text` into map of strings"},
      {Into::kTextMap, "v: {a: [1]}", std::string(kErr) + "cannot unmarshal !!seq into string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(Decode(c.into, c.yaml), c.want);
  }
}

TEST(YamlDecoderTest, RecordsEveryProblemInDocumentOrder) {
  const char* yaml =
      "a: 1\n"
      "b: x\n"
      "a: 2\n"
      "v: {k: 1,\n"
      "    k: 2}\n"
      "w: [1]\n";
  // Parsed once and shared; each case gets its own decoder because problems accumulate within one
  // decoder.
  auto doc = ReadFirstDocument(yaml);
  ASSERT_TRUE(doc.has_value());
  struct Case {
    Strictness strictness;
    const char* want;
  } cases[] = {
      {Strictness::kLenient,
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `x` into int64\n"
       "  line 6: cannot unmarshal !!seq into string"},
      {Strictness::kStrict,
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `x` into int64\n"
       "  line 3: field \"a\" repeated, first set at line 1\n"
       "  line 5: key \"k\" repeated, first set at line 4\n"
       "  line 6: unknown field \"w\" in Test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    YamlDecoder d(c.strictness);
    int64_t a = 0;
    int64_t b = 7;
    std::map<std::string, std::string> v;
    std::string w;
    const auto read_a = [&](const YamlNode& n) { d.Integer(n, a); };
    const auto read_b = [&](const YamlNode& n) { d.Integer(n, b); };
    const auto read_v = [&](const YamlNode& n) { d.TextMap(n, v); };
    // The lenient reading declares w as text, so [1] is a mismatch; the strict one omits w so that
    // it is reported as unknown. The lenient reading records neither repeat.
    if (c.strictness == Strictness::kLenient) {
      d.Record(**doc, "Test",
               {{"a", read_a},
                {"b", read_b},
                {"v", read_v},
                {"w", [&](const YamlNode& n) { d.Text(n, w); }}},
               nullptr);
    } else {
      // No field "w" here: strict reading reports it as unknown.
      d.Record(**doc, "Test", {{"a", read_a}, {"b", read_b}, {"v", read_v}}, nullptr);
    }
    Status s = d.Finish();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, c.want);
    // A mismatch leaves the field as it was, whatever the strictness.
    EXPECT_EQ(b, 7);  // the mismatched field keeps its value
    // Lenient: the last of the repeated keys stands; strict: the first.
    EXPECT_EQ(a, c.strictness == Strictness::kLenient ? 2 : 1);
  }
}

}  // namespace
}  // namespace pagetally::config
