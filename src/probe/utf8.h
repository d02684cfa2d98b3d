// UTF-8 helpers of the probe pipeline's text functions (on top of
// util/utf8.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace pagetally::probe {

// Decodes the code point that starts at text[pos]. Returns the number of
// bytes it takes (1 to 4) and stores the code point in *cp, or returns 0 when
// the bytes there are not a well-formed UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF included). `pos` must be < size.
[[nodiscard]] size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* cp);

// True for the Unicode white space characters (see TrimUnicodeSpace).
[[nodiscard]] bool IsUnicodeSpace(char32_t cp);

}  // namespace pagetally::probe
