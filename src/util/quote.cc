// Quoting of user input inside messages.
#include "util/quote.h"

#include <cstdint>

#include "util/utf8.h"

namespace pagetally {
namespace {

// Writes one byte as \x and two lowercase hex digits, high nibble first: 0x1f gives "\x1f".
void AppendHex(uint8_t b, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0xF]);
}

}  // namespace

// Walks the bytes once. ASCII bytes are copied or escaped. Bytes from 0x80 go through DecodeUtf8,
// so a valid multi-byte character is copied whole and an invalid lead byte is written as \xNN.
std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      const CodePoint cp = DecodeUtf8(text, i);
      if (!cp.valid) {
        AppendHex(b, out);
      } else {
        out.append(text.substr(i, cp.length));
      }
      // Advancing by the decoder's length keeps the loop on character boundaries; the quote tests
      // expect each byte of a cut-off, overlong or surrogate sequence to come out as its own \xNN.
      i += cp.length;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // The remaining C0 controls and DEL have no short escape, so they fall back to hex.
        if (b < 0x20 || b == 0x7F) {
          AppendHex(b, out);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace pagetally
