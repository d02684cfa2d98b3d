/*
 * Checks QuoteText on plain, escaped, control, valid multi-byte and invalid UTF-8 inputs.
 */
#include "util/quote.h"

#include <gtest/gtest.h>

namespace pagetally {
namespace {

TEST(QuoteTextTest, Escapes) {
  struct Case {
    // A string_view lets a case hold embedded NUL bytes when it is built with an explicit length.
    std::string_view text;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"开始 µs", "\"开始 µs\""},
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},                  // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
  };
  for (const Case& c : cases) {
    // Traced by the expected text, since the inputs may hold unprintable bytes.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteText(c.text), c.want);
  }
}

}  // namespace
}  // namespace pagetally
