// URL percent-decoding, of query components and of paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagetally::net {

// The first value of `key` in the raw query `query`, decoded by the usual
// rules: pairs are separated by "&", "+" means a space and "%XX" a byte. A
// pair that holds a semicolon or a malformed escape is dropped. Nothing when
// the key is absent.
[[nodiscard]] std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

// Decodes "%XX" escapes (and "+" as a space when `plus_is_space`); nothing
// on a malformed escape.
[[nodiscard]] std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// Decodes one query component ("+" is a space); nothing on a malformed escape.
[[nodiscard]] inline std::optional<std::string> QueryUnescape(std::string_view s) {
  return PercentDecode(s, true);
}

}  // namespace pagetally::net
