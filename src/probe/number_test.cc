/*
 * Tests ParseFloat and TrimUnicodeSpace with table-driven cases, each run under SCOPED_TRACE so
 * that a failing row names its input. Accepted texts must equal the expected double exactly and
 * match its sign bit, so a negative zero from underflow counts as distinct from positive zero.
 * Rejected texts are compared by their full error message, which also checks how QuoteText escapes
 * the input. Trimming cases compare the returned view's contents with the expected text.
 */
#include "probe/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pagetally::probe {
namespace {

// Each row must parse and equal its expected double exactly. The rows cover signs, missing integer
// or fraction digits, hex mantissas with the required p exponent, underscores between digits, the
// infinity words in any case, and rounding and underflow at both ends of the double range.
TEST(ParseFloatTest, AcceptedSyntax) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double want;
  } cases[] = {
      {"0", 0},
      {"1234.56", 1234.56},
      {"+1.5", 1.5},
      {"-1.5", -1.5},
      {"1.", 1},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-3", 0.0025},
      {"0x1p-2", 0.25},
      {"0X1P-2", 0.25},
      {"0x1.8p1", 3},
      {"0x.8p1", 1},
      {"-0x10p0", -16},
      {"1_000", 1000},
      {"1_000.000_1", 1000.0001},
      {"0x_1p0", 1},
      {"0xf_fp0", 255},
      {"1e1_0", 1e10},
      {"inf", inf},
      {"+Inf", inf},
      {"-Inf", -inf},
      {"infinity", inf},
      {"INFINITY", inf},
      {"-iNfInItY", -inf},
      // Rounds to nearest; underflow gives the nearest value, not an error.
      {"0.1000000000000000055511151231257827", 0.1},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"4.9e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseFloat(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is checked on its own; this is what
    // separates "-1e-400" giving -0.0 from plain zero.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want));
  }
}

// NaN never compares equal to itself, so these cases are kept out of the table above and checked
// with std::isnan.
TEST(ParseFloatTest, NanAnyCase) {
  for (std::string_view text : {"nan", "NaN", "NAN"}) {
    SCOPED_TRACE(text);
    const auto got = ParseFloat(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(std::isnan(*got));
  }
}

// Each row must fail, and its message must match in full: "parsing", the quoted text, then either
// invalid syntax or value out of range for an overflow to infinity.
TEST(ParseFloatTest, Failures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", R"(parsing "": invalid syntax)"},
      {"1 234", R"(parsing "1 234": invalid syntax)"},
      {"$12", R"(parsing "$12": invalid syntax)"},
      {"12 kg", R"(parsing "12 kg": invalid syntax)"},
      {"1,5", R"(parsing "1,5": invalid syntax)"},
      {".", R"(parsing ".": invalid syntax)"},
      {"+", R"(parsing "+": invalid syntax)"},
      {"e5", R"(parsing "e5": invalid syntax)"},
      {"1e", R"(parsing "1e": invalid syntax)"},
      {"1e+", R"(parsing "1e+": invalid syntax)"},
      {"1.2.3", R"(parsing "1.2.3": invalid syntax)"},
      {"--1", R"(parsing "--1": invalid syntax)"},
      {"0x", R"(parsing "0x": invalid syntax)"},
      {"0x1", R"(parsing "0x1": invalid syntax)"},  // binary exponent required
      {"0x1p", R"(parsing "0x1p": invalid syntax)"},
      {"0x.p1", R"(parsing "0x.p1": invalid syntax)"},
      {"0x1e2", R"(parsing "0x1e2": invalid syntax)"},
      {"1p2", R"(parsing "1p2": invalid syntax)"},
      {"1__0", R"(parsing "1__0": invalid syntax)"},
      {"_1", R"(parsing "_1": invalid syntax)"},
      {"1_", R"(parsing "1_": invalid syntax)"},
      {"1_.5", R"(parsing "1_.5": invalid syntax)"},
      {"1._5", R"(parsing "1._5": invalid syntax)"},
      {"1_e5", R"(parsing "1_e5": invalid syntax)"},
      {"1e_5", R"(parsing "1e_5": invalid syntax)"},
      {"0x1_p0", R"(parsing "0x1_p0": invalid syntax)"},
      {"0x__1p0", R"(parsing "0x__1p0": invalid syntax)"},
      {"-nan", R"(parsing "-nan": invalid syntax)"},
      {"+nan", R"(parsing "+nan": invalid syntax)"},
      {"infinit", R"(parsing "infinit": invalid syntax)"},
      {"infs", R"(parsing "infs": invalid syntax)"},
      {"nan(1)", R"-(parsing "nan(1)": invalid syntax)-"},
      {"1e400", R"(parsing "1e400": value out of range)"},
      {"-1e400", R"(parsing "-1e400": value out of range)"},
      {"0x1p1024", R"(parsing "0x1p1024": value out of range)"},
      // Inner white space and other characters are shown escaped.
      {"1\u00a0234", R"(parsing "1\u00a0234": invalid syntax)"},
      {"1\t2\"3\\", R"(parsing "1\t2\"3\\": invalid syntax)"},
      {"\xff"
       "1",
       R"(parsing "\xff1": invalid syntax)"},
      {"12\xe2\x82\xac", "parsing \"12\xe2\x82\xac\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseFloat(c.text);
    // On an unexpected success, the streamed *got shows the parsed value, and the ASSERT ends the
    // test before got.error() is read from a result holding a value.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message, c.message);
  }
}

// The rows cover ASCII and Unicode white space trimmed at either end, and an input that is only
// white space. They also cover blank-looking code points that are kept, and a lone byte that is
// not valid UTF-8 and so is not trimmed.
TEST(TrimUnicodeSpaceTest, TrimsEveryUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r12\r\n", "12"},
      {"\u00a012\u00a0", "12"},              // U+00A0
      {"\u008512\u0085", "12"},              // U+0085
      {"\u168012\u3000", "12"},              // U+1680, U+3000
      {"\u2000\u200a12", "12"},              // U+2000, U+200A
      {"\u2028\u202912", "12"},              // U+2028, U+2029
      {"12\xe2\x80\xaf\xe2\x81\x9f", "12"},  // U+202F, U+205F
      {"1 2", "1 2"},                        // inner space stays
      {"\u200b12", "\u200b12"},              // U+200B is not white space
      {"\ufeff12", "\ufeff12"},              // nor is U+FEFF
      {"12\xa0", "12\xa0"},                  // a lone byte is not U+00A0
      {"\xc2\xa0", ""},
  };
  for (const Case& c : cases) {
    // QuoteText escapes control characters, white space and invalid bytes, so the trace for a
    // failing row stays readable.
    SCOPED_TRACE(QuoteText(c.text));
    EXPECT_EQ(TrimUnicodeSpace(c.text), c.want);
  }
}

}  // namespace
}  // namespace pagetally::probe
