/*
 * Checks DecodeUtf8 and IsValidUtf8 against well-formed and ill-formed inputs. It also checks that
 * AppendUtf8 output decodes back to the same code point, in the same number of bytes, at the edges
 * of each encoded length.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace pagetally {
namespace {

TEST(Utf8Test, DecodeAndValidity) {
  struct Case {
    std::string_view text;
    bool valid;
    char32_t first;      // the first code point, when valid
    size_t first_length;
  } cases[] = {
      {"a", true, 'a', 1},
      {"é", true, 0xE9, 2},
      {"€", true, 0x20AC, 3},
      {"😀", true, 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
      {"\xf4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xc0\xaf", false, 0, 1},          // overlong
      {"\xe0\x80\xaf", false, 0, 1},      // overlong
      {"\xed\xa0\x80", false, 0, 1},      // surrogate
      {"\x80", false, 0, 1},              // stray continuation byte
      {"\xe2\x82", false, 0, 1},          // truncated
      {"ok\xff", false, 'o', 1},
  };
  // For "ok\xff" the first unit decodes as a valid 'o' while the whole text is invalid. Decoding
  // looks at one unit only, but validation scans to the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    const CodePoint cp = DecodeUtf8(c.text, 0);
    EXPECT_EQ(cp.length, c.first_length);
    // Rows for invalid input carry 0 as a placeholder, so the value is compared only when decoding
    // succeeded.
    if (cp.valid) {
      EXPECT_EQ(cp.value, c.first);
    }
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Utf8Test, AppendRoundTrips) {
  // The values sit on each side of a length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000),
  // plus the lowest and highest code points.
  for (char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    AppendUtf8(cp, s);
    const CodePoint back = DecodeUtf8(s, 0);
    EXPECT_TRUE(back.valid) << static_cast<uint32_t>(cp);
    EXPECT_EQ(back.value, cp);
    EXPECT_EQ(back.length, s.size());
  }
}

}  // namespace
}  // namespace pagetally
