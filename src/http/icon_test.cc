/*
 * Checks the built-in icon byte by byte: the ICO header, directory entry and bitmap header fields.
 * Then checks the decoded pixels against the AND mask. Finally checks that the Favicon handler
 * returns those bytes for several methods.
 */
#include "http/icon.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pagetally::http {
namespace {

// Reads size bytes starting at at as a little-endian number, the byte order of every ICO field:
// bytes 01 02 give 0x0201.
uint32_t Le(std::string_view b, size_t at, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  }
  return v;
}

TEST(IconTest, HeaderDirectoryAndBitmapHeaderFields) {
  const std::string_view ico = BuiltinIcon();
  ASSERT_EQ(ico.size(), 4286u);
  // The bitmap header's height of 64 counts the colour image and the mask together. The 4264 image
  // bytes are 40 header + 4096 pixel + 128 mask bytes.
  struct Field {
    const char* name;
    size_t offset;
    size_t size;
    uint32_t want;
  } fields[] = {
      {"reserved", 0, 2, 0},
      {"type icon", 2, 2, 1},
      {"image count", 4, 2, 1},
      {"width", 6, 1, 32},
      {"height", 7, 1, 32},
      {"palette colours", 8, 1, 0},
      {"entry reserved", 9, 1, 0},
      {"colour planes", 10, 2, 1},
      {"bits per pixel", 12, 2, 32},
      {"image data size", 14, 4, 4264},
      {"image data offset", 18, 4, 22},
      {"info header size", 22, 4, 40},
      {"info width", 26, 4, 32},
      {"info height (image and mask)", 30, 4, 64},
      {"info planes", 34, 2, 1},
      {"info bits per pixel", 36, 2, 32},
      {"info compression", 38, 4, 0},
      {"info pixel data size", 42, 4, 4096},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Le(ico, f.offset, f.size), f.want);
  }
  EXPECT_EQ(ico.substr(0, 6), std::string_view("\0\0\1\0\1\0", 6));
  // The data size plus its offset must equal the file size: 22 + 4264 = 4286.
  EXPECT_EQ(22u + Le(ico, 14, 4), ico.size()) << "the image data runs to the end of the file";
}

struct Pixel {
  uint8_t r, g, b, a;
};

// Decodes the one 32x32 BGRA image and its mask into rows, top row first.
std::vector<std::vector<Pixel>> Decode(std::string_view ico, std::vector<std::vector<bool>>* mask) {
  // Pixels start after the 22 bytes of header and entry plus the 40-byte bitmap header; the mask
  // starts right after the 4096 pixel bytes.
  constexpr size_t kPixels = 62;
  constexpr size_t kMask = kPixels + 4096;
  std::vector<std::vector<Pixel>> rows(32, std::vector<Pixel>(32));
  mask->assign(32, std::vector<bool>(32));
  for (size_t stored = 0; stored < 32; ++stored) {
    const size_t y = 31 - stored;  // bottom row first
    for (size_t x = 0; x < 32; ++x) {
      // Each pixel is stored as blue, green, red, alpha, which the next line reorders into Pixel.
      const size_t at = kPixels + (stored * 32 + x) * 4;
      auto byte = [&](size_t i) { return static_cast<uint8_t>(ico[at + i]); };
      rows[y][x] = Pixel{byte(2), byte(1), byte(0), byte(3)};
      // Each mask row holds 32 bits in 4 bytes, with the leftmost pixel in the highest bit: pixel
      // x = 9 of stored row 0 is byte kMask + 1, bit 6.
      const auto mask_byte = static_cast<uint8_t>(ico[kMask + stored * 4 + x / 8]);
      (*mask)[y][x] = (mask_byte >> (7 - x % 8)) & 1;
    }
  }
  return rows;
}

TEST(IconTest, DecodesAsA32x32PictureWithAlpha) {
  std::vector<std::vector<bool>> mask;
  const auto rows = Decode(BuiltinIcon(), &mask);
  // Pixels with alpha 0, 255 or in between are counted separately; only fully opaque colours go
  // into the set.
  int transparent = 0, opaque = 0, soft = 0;
  std::set<std::array<uint8_t, 3>> colours;
  for (size_t y = 0; y < 32; ++y) {
    for (size_t x = 0; x < 32; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const Pixel& p = rows[y][x];
      if (p.a == 0) {
        ++transparent;
      } else if (p.a == 255) {
        ++opaque;
        colours.insert({p.r, p.g, p.b});
      } else {
        ++soft;
      }
      // The AND mask marks exactly the fully transparent pixels.
      EXPECT_EQ(mask[y][x], p.a == 0);
    }
  }
  // Transparent corners around an opaque picture with soft edges.
  EXPECT_EQ(rows[0][0].a, 0);
  EXPECT_EQ(rows[31][0].a, 0);
  EXPECT_EQ(rows[16][16].a, 255);
  EXPECT_GT(transparent, 50);
  EXPECT_GT(opaque, 400);
  EXPECT_GT(soft, 10);
  EXPECT_GT(colours.size(), 8u) << "a picture, not a flat square";
}

TEST(FaviconTest, ServesTheIconForAnyRequest) {
  const Favicon icon;
  for (const char* method : {"GET", "HEAD", "POST"}) {
    SCOPED_TRACE(method);
    net::Request request;
    request.method = method;
    request.path = "/favicon.ico";
    request.query = "v=2";
    net::Response got;
    icon.AsHandler()(request, [&](net::Response r) { got = std::move(r); });
    EXPECT_EQ(got.status, 200u);
    // Exactly one header is expected, so Serve adds nothing beyond Content-Type.
    ASSERT_EQ(got.headers.size(), 1u);
    EXPECT_EQ(got.headers[0].name, "Content-Type");
    EXPECT_EQ(got.headers[0].value, "image/x-icon");
    EXPECT_EQ(got.body, BuiltinIcon());
  }
}

}  // namespace
}  // namespace pagetally::http
