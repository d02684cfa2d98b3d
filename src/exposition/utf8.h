// UTF-8 decoding and validity checks for metric names, label names and label
// values, plus the quoting that this module's error texts use for names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pagetally::exposition {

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

// `text` in double quotes for an error message: backslash and double quote
// are escaped, newline, carriage return and tab are written as \n, \r, \t,
// other control bytes and bytes that are not part of valid UTF-8 as \xNN;
// valid non-ASCII characters are kept as they are.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace pagetally::exposition
