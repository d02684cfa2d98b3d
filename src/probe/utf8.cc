// UTF-8 helpers.
#include "probe/utf8.h"


namespace pagetally::probe {

// Unlike util's decoder, an invalid sequence leaves *cp untouched and returns 0, so callers must
// test the length before reading *cp.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* cp) {
  const CodePoint decoded = pagetally::DecodeUtf8(text, pos);
  if (!decoded.valid) return 0;
  *cp = decoded.value;
  return decoded.length;
}

// The listed code points plus the range U+2000 to U+200A are the only code points that count.
bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace pagetally::probe
