// UTF-8 decoding, validation and encoding, shared by every module that
// checks or escapes text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pagetally {

// One step of decoding: the code point at a position and the number of bytes
// it takes. An ill-formed sequence (stray continuation byte, overlong form,
// surrogate, value above U+10FFFF, truncated sequence) decodes as one invalid
// unit of length 1, so that decoding always advances.
struct CodePoint {
  char32_t value = 0;  // meaningful only when valid
  size_t length = 1;
  bool valid = false;
};

// Decodes the code point that starts at text[pos]. Requires pos < text.size().
[[nodiscard]] CodePoint DecodeUtf8(std::string_view text, size_t pos);

// True when `text` is well-formed UTF-8 (the empty text included).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `cp` (which must be a scalar value) to `out`.
void AppendUtf8(char32_t cp, std::string& out);

}  // namespace pagetally
