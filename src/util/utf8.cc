/*
 * UTF-8 decoding, validation and encoding. DecodeUtf8 classifies the lead byte to get the sequence
 * length and the range allowed for the second byte, then folds in six bits from each following
 * byte. IsValidUtf8 walks the text by the lengths DecodeUtf8 returns. AppendUtf8 is the inverse
 * and picks one to four bytes by the size of the value.
 */
#include "util/utf8.h"

namespace pagetally {
namespace {

// A continuation byte has the top bits 10, that is, 0x80 through 0xBF.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

CodePoint DecodeUtf8(std::string_view text, size_t pos) {
  // Reads relative to `pos`. byte(0) relies on the precondition pos < text.size(). Higher indexes
  // are read only after the `left < length` check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return CodePoint{b0, 1, true};

  size_t length = 0;
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // Lead bytes 0x80–0xC1 and 0xF5–0xFF reach the else branch. 0xC0 and 0xC1 could only start
  // overlong two-byte forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    // Example: E0 80 AF would carry a value below 0x800, which fits in two bytes, so a second byte
    // below 0xA0 is refused.
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return CodePoint{};
  }
  if (left < length) return CodePoint{};
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return CodePoint{};
  // Worked example: for "é" (C3 A9), the lead gives 0x03 and then (0x03 << 6) | 0x29 = 0xE9.
  value = (value << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return CodePoint{};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return CodePoint{value, length, true};
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const CodePoint cp = DecodeUtf8(text, pos);
    if (!cp.valid) return false;
    pos += cp.length;
  }
  return true;
}

// The form is chosen by magnitude. For example, 0x7FF becomes DF BF and 0x800 becomes E0 A0 80.
// The function relies on the caller for the scalar-value precondition and checks nothing itself.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace pagetally
