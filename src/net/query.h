// URL query decoding.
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

// Decodes one query component; nothing on a malformed escape.
[[nodiscard]] std::optional<std::string> QueryUnescape(std::string_view s);

}  // namespace pagetally::net
