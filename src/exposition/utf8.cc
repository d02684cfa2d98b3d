/*
 * Decodes UTF-8 one code point at a time, applying the strict byte ranges for each lead byte.
 * IsValidUtf8 walks a text by those steps, and Quote uses the same steps to decide which bytes to
 * keep and which to write as escapes.
 */
#include "exposition/utf8.h"

namespace pagetally::exposition {
namespace {

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

CodePoint DecodeUtf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return CodePoint{b0, 1, true};

  size_t length = 0;
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII values in two
  // bytes. Bytes 0x80–0xBF and 0xF5–0xFF also fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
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
  // A sequence cut off by the end of the text is invalid as a whole; this is checked before any
  // byte past the end is read.
  if (left < length) return CodePoint{};
  const unsigned char b1 = byte(1);
  // The second byte gets the narrowed range: for "\xED\xA0\x80" the lead sets hi to 0x9F, so 0xA0
  // fails and the result is one invalid byte.
  if (b1 < lo || b1 > hi) return CodePoint{};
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

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const CodePoint cp = DecodeUtf8(text, pos);
    const auto c = static_cast<unsigned char>(text[pos]);
    if (cp.valid && cp.length > 1) {
      out.append(text.substr(pos, cp.length));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c >= 0x7F) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
    // An invalid unit advances one byte, so each bad byte gets its own escape.
    pos += cp.valid ? cp.length : 1;
  }
  out.push_back('"');
  return out;
}

}  // namespace pagetally::exposition
