/*
 * Round-trips empty, tiny, repetitive and varied inputs through GzipCompress and the test
 * decompressor. It checks the gzip magic bytes and the 18-byte minimum: a 10-byte header plus an
 * 8-byte trailer, even for empty input.
 */
#include "exposition/gzip.h"

#include <gtest/gtest.h>

#include "util/test_support.h"

namespace pagetally::exposition {
namespace {

using test_support::Gunzip;

TEST(GzipTest, RoundTrip) {
  std::string large;
  for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>((i * 7919) % 251));
  const std::string inputs[] = {"", "a", "# HELP x \n# TYPE x gauge\nx 1\n",
                                std::string(100000, 'z'), large};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    Result<std::string> compressed = GzipCompress(input);
    ASSERT_TRUE(compressed.has_value()) << compressed.error().message;
    ASSERT_GE(compressed->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8b);
    EXPECT_EQ(Gunzip(*compressed), input);
  }
}

}  // namespace
}  // namespace pagetally::exposition
