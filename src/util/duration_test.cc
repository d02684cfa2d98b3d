/*
 * Table tests for ParseDuration and FormatDuration. Accepted texts pair with their nanosecond
 * counts, and refused texts pair with their exact error messages. Every formatted text is parsed
 * back to check that the two functions agree, including at INT64_MAX and INT64_MIN.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pagetally {
namespace {

using std::chrono::nanoseconds;

// One second in nanoseconds, so expected values read as multiples of seconds.
constexpr int64_t kSec = 1'000'000'000;

// Cases include repeated units ("1h1h" adds up to two hours), a point with digits on one side only
// (".5s", "5.s") and both ends of the int64_t range.
TEST(ParseDurationTest, Accepts) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"1s", kSec},
      {"1.5h", 5400 * kSec},
      {"-1.5h", -5400 * kSec},
      {"+5s", 5 * kSec},
      {"2h45m", (2 * 3600 + 45 * 60) * kSec},
      {"1h1h", 7200 * kSec},
      {"168h", 168 * 3600 * kSec},
      {"300ms", 300'000'000},
      {".5s", 500'000'000},
      {"5.s", 5 * kSec},
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00b5s", 1000},
      {"1\u03bcs", 1000},
      {"1.5s", 1'500'000'000},
      {"0.000000001s", 1},
      {"1.0000000001s", kSec},  // below a nanosecond: dropped
      {"1.000000000000000000000001s", kSec},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562047h", int64_t{2562047} * 3600 * kSec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->count(), c.want);
  }
}

// Each failure kind appears: malformed numbers, a sign that is not at the very start ("1s-1s"
// reads "s-" as a unit), missing or case-mismatched units, and overflow both within one term and
// in the sum of terms.
TEST(ParseDurationTest, Refuses) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".s", R"(invalid duration ".s")"},
      {"- 1s", R"(invalid duration "- 1s")"},
      {"1s-1s", R"(unknown unit "s-" in duration "1s-1s")"},
      {"10", R"(missing unit in duration "10")"},
      {"1.5", R"(missing unit in duration "1.5")"},
      {"1h30", R"(missing unit in duration "1h30")"},
      {"1x", R"(unknown unit "x" in duration "1x")"},
      {"1S", R"(unknown unit "S" in duration "1S")"},
      {"1s ", R"(unknown unit "s " in duration "1s ")"},
      {"9223372036854775808ns", R"(duration "9223372036854775808ns" out of range)"},
      {"2562048h", R"(duration "2562048h" out of range)"},
      {"99999999999999999999s", R"(duration "99999999999999999999s" out of range)"},
      {"5000000000h1h", R"(duration "5000000000h1h" out of range)"},
      {"2562047h2562047h", R"(duration "2562047h2562047h" out of range)"},
      {"-9223372036854775809ns", R"(duration "-9223372036854775809ns" out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDuration(c.text);
    // Prints the unexpected count, and ASSERT keeps error() from being read on a success.
    ASSERT_FALSE(got.has_value()) << got->count();
    EXPECT_EQ(got.error().message, c.want);
  }
}

// Formats a count, compares the text, then parses it back; the round trip must give the same
// count, so a change to either function has to keep the two consistent.
TEST(FormatDurationTest, GoStyleTexts) {
  struct Case {
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {-3, "-3ns"},
      {999, "999ns"},
      {1500, "1.5\u00b5s"},
      {100'000'000, "100ms"},
      {1'234'567, "1.234567ms"},
      {kSec, "1s"},
      {1'500'000'000, "1.5s"},
      {60 * kSec, "1m0s"},
      {120 * kSec + 500'000'000, "2m0.5s"},
      {5400 * kSec, "1h30m0s"},
      {168 * 3600 * kSec, "168h0m0s"},
      {-5400 * kSec, "-1h30m0s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = FormatDuration(nanoseconds(c.nanos));
    EXPECT_EQ(text, c.want);
    auto back = ParseDuration(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->count(), c.nanos);
  }
}

}  // namespace
}  // namespace pagetally
