#include "exposition/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>

namespace pagetally::exposition {
namespace {

// Inflates one gzip stream; fails the test when it is not exactly one.
std::string Gunzip(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  std::array<unsigned char, 4096> chunk{};
  int rc = Z_OK;
  for (int i = 0; i < 100000 && rc == Z_OK; ++i) {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return out;
}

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
