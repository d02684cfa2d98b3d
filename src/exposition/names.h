// Metric and label names on output: the legacy character set and the four
// name-escaping schemes a scraper can ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagetally::exposition {

// How names outside the legacy character set are written.
enum class EscapingScheme {
  kUnderscores,  // "underscores": each offending character becomes "_"
  kDots,         // "dots": "_" -> "__", "." -> "_dot_", others -> "__"
  kValues,       // "values": "U__" prefix, "_" -> "__", others -> "_<hex>_"
  kAllowUtf8,    // "allow-utf-8": unchanged (quoted by the text format)
};

// The scheme's name as it appears in the escaping parameter, for example
// "allow-utf-8".
[[nodiscard]] std::string_view EscapingSchemeName(EscapingScheme scheme);

// The scheme called `name` (exact, case-sensitive), or nullopt for any other
// text.
[[nodiscard]] std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name);

// True when `name` is non-empty and made only of ASCII letters, digits (not
// in first place), "_" and ":". Such a name is written unchanged under every
// scheme; the same set is used for metric and label names.
[[nodiscard]] bool IsValidLegacyName(std::string_view name);

// `name` as written under `scheme`. A legacy name and the empty name are
// returned unchanged. Otherwise, walking the name by code point (a byte that
// is not part of valid UTF-8 counts as one code point):
//  - underscores: every character outside the legacy set, a leading digit
//    included, becomes "_";
//  - dots: "_" becomes "__", "." becomes "_dot_", any other character outside
//    the legacy set (a leading digit included) becomes "__";
//  - values: "U__" is put in front, "_" becomes "__", legacy characters are
//    kept (a leading digit is not), any other code point becomes "_", its
//    lower-case hexadecimal value and "_", an invalid byte "_FFFD_";
//  - allow-utf-8: unchanged.
[[nodiscard]] std::string EscapeName(std::string_view name, EscapingScheme scheme);

}  // namespace pagetally::exposition
