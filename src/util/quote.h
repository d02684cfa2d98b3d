// Double-quoted text literals for messages that name a user's input.
#pragma once

#include <string>
#include <string_view>

namespace pagetally {

// Returns `text` in double quotes with ", \ and control characters escaped
// (\n, \t, \r, \a, \b, \f, \v, otherwise \xNN); bytes that are not part of
// valid UTF-8 are written as \xNN, valid multi-byte characters as they are.
[[nodiscard]] std::string QuoteText(std::string_view text);

}  // namespace pagetally
