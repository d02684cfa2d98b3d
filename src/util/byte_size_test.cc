/*
 * Table-driven checks of ParseByteSize and SaturatedSize. Accepted texts pair an input with its
 * exact byte count, and refused texts pair an input with its exact error message. Each case runs
 * under SCOPED_TRACE, so a failure names its input. The tables pin down the rules: decimal
 * suffixes scale by powers of 1000, suffixes with an i scale by powers of 1024, letter case and
 * trailing whitespace do not matter, commas are dropped, and fractional results are cut toward
 * zero.
 */
#include "util/byte_size.h"

#include <gtest/gtest.h>

namespace pagetally {
namespace {

// Worked examples from the table: "0.1KiB" is 0.1 × 1024 = 102.4, kept as 102; "1,5MB" loses its
// comma and becomes 15 × 10^6; "0.4" with no suffix truncates to 0.
TEST(ParseByteSizeTest, Accepted) {
  struct Case {
    const char* text;
    uint64_t want;
  } cases[] = {
      {"10MB", 10000000},
      {"10MiB", 10485760},
      {"10 mb", 10000000},
      {"10M", 10000000},
      {"10mb ", 10000000},
      {"512", 512},
      {"512b", 512},
      {"512 B", 512},
      {"1.5k", 1500},
      {"0.1KiB", 102},
      {"1,5MB", 15000000},
      {"1,000,000", 1000000},
      {",1,", 1},
      {"1.", 1},
      {".5k", 500},
      {"0", 0},
      {"0.4", 0},
      {"1kb", 1000},
      {"1ki", 1024},
      {"1KIB", 1024},
      {"1m", 1000000},
      {"1mi", 1048576},
      {"1g", 1000000000},
      {"1gb", 1000000000},
      {"1gi", 1073741824},
      {"1gib", 1073741824},
      {"1t", 1000000000000},
      {"1tb", 1000000000000},
      {"1ti", 1099511627776},
      {"1tib", 1099511627776},
      {"1p", 1000000000000000},
      {"1pb", 1000000000000000},
      {"1pi", 1125899906842624},
      {"1pib", 1125899906842624},
      {"1e", 1000000000000000000},
      {"1eb", 1000000000000000000},
      {"1ei", 1152921504606846976},
      {"1eib", 1152921504606846976},
      {"1mib", 1048576},
      {"1\tKB\n", 1000},
      // 18446744073709550000 rounds to the largest double below 2^64.
      {"18446744073709550000", 18446744073709549568u},
      {"10EB", 10000000000000000000u},
      {"0."
       "00000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000"
       "1kb",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseByteSize(c.text);
    // On an unexpected failure the error text is printed, and ASSERT ends the case before *got
    // would be read from an empty result.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseByteSizeTest, Refused) {
  // Four hundred nines lie far beyond 2^64, so this case expects the range error rather than a
  // number-parsing error.
  const std::string huge_digits = std::string(400, '9');
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"MB", "invalid size number \"\" in \"MB\""},
      {"", "invalid size number \"\" in \"\""},
      {"-1MB", "invalid size number \"\" in \"-1MB\""},
      {"1.2.3MB", "invalid size number \"1.2.3\" in \"1.2.3MB\""},
      {".", "invalid size number \".\" in \".\""},
      {",,kb", "invalid size number \"\" in \",,kb\""},
      {" 10MB", "invalid size number \"\" in \" 10MB\""},
      {"+5", "invalid size number \"\" in \"+5\""},
      {"10XB", "unhandled size name: xb"},
      {"10 Kilobytes", "unhandled size name: kilobytes"},
      {"1e3", "unhandled size name: e3"},
      {"10 m b", "unhandled size name: m b"},
      {"1ib", "unhandled size name: ib"},
      {"100000EB", "too large: 100000EB"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"18.446744073709551616 eb", "too large: 18.446744073709551616 eb"},
      {huge_digits + "kb", "too large: " + huge_digits + "kb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseByteSize(c.text);
    // Streams the wrongly parsed value so the log shows what came back; ASSERT keeps error() from
    // being read on a success.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message, c.want);
  }
}

// 2^63 - 1 is the last value passed through unchanged; 2^63 and every value above it, up to
// UINT64_MAX, clamp to INT64_MAX.
TEST(SaturatedSizeTest, ClampsAtInt64Max) {
  struct Case {
    uint64_t bytes;
    int64_t want;
  } cases[] = {
      {0, 0},
      {10000000, 10000000},
      {9223372036854775807u, INT64_MAX},
      {9223372036854775808u, INT64_MAX},
      {10000000000000000000u, INT64_MAX},
      {UINT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SaturatedSize(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace pagetally
