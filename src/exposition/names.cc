/*
 * Maps escaping schemes to and from their parameter names and rewrites metric and label names for
 * output. EscapeName first tests the whole name with IsValidLegacyName, a byte-wise check in which
 * any byte above 0x7f fails. Only then does it walk the name code point by code point through
 * DecodeUtf8, treating an invalid sequence as U+FFFD before applying the chosen scheme.
 */
#include "exposition/names.h"

#include <array>
#include <charconv>

#include "util/utf8.h"

namespace pagetally::exposition {
namespace {

// `first` rules out a digit in leading position; anything outside ASCII returns false.
bool IsLegacyChar(char32_t c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
  return !first && c >= '0' && c <= '9';
}

}  // namespace

std::string_view EscapingSchemeName(EscapingScheme scheme) {
  switch (scheme) {
    case EscapingScheme::kUnderscores:
      return "underscores";
    case EscapingScheme::kDots:
      return "dots";
    case EscapingScheme::kValues:
      return "values";
    case EscapingScheme::kAllowUtf8:
      return "allow-utf-8";
  }
  // Reached only for a value outside the four enumerators; it falls back to the default scheme's
  // name.
  return "underscores";
}

std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name) {
  // Matching against EscapingSchemeName keeps parsing and printing in step, so every printed name
  // parses back to the same scheme.
  for (EscapingScheme scheme : {EscapingScheme::kUnderscores, EscapingScheme::kDots,
                                EscapingScheme::kValues, EscapingScheme::kAllowUtf8}) {
    if (name == EscapingSchemeName(scheme)) return scheme;
  }
  return std::nullopt;
}

bool IsValidLegacyName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsLegacyChar(static_cast<unsigned char>(name[i]), i == 0)) return false;
  }
  return true;
}

std::string EscapeName(std::string_view name, EscapingScheme scheme) {
  if (name.empty() || scheme == EscapingScheme::kAllowUtf8 || IsValidLegacyName(name)) {
    return std::string(name);
  }
  std::string out;
  out.reserve(name.size() + 8);
  if (scheme == EscapingScheme::kValues) out.append("U__");
  for (size_t pos = 0; pos < name.size();) {
    const CodePoint cp = DecodeUtf8(name, pos);
    // Checked before pos advances, so this is true exactly for the first code point.
    const bool first = pos == 0;
    const char32_t c = cp.valid ? cp.value : 0xFFFD;
    const bool legacy = cp.valid && IsLegacyChar(c, first);
    switch (scheme) {
      case EscapingScheme::kUnderscores:
        out.push_back(legacy ? static_cast<char>(c) : '_');
        break;
      case EscapingScheme::kDots:
        if (c == '_') {
          out.append("__");
        } else if (cp.valid && c == '.') {
          out.append("_dot_");
        } else if (legacy) {
          out.push_back(static_cast<char>(c));
        } else {
          out.append("__");
        }
        break;
      case EscapingScheme::kValues:
        if (c == '_') {
          out.append("__");
        } else if (legacy) {
          out.push_back(static_cast<char>(c));
        } else if (!cp.valid) {
          out.append("_FFFD_");
        } else {
          std::array<char, 8> hex{};
          // to_chars writes base 16 in lower case, so U+6E29 becomes "_6e29_" and U+1F600 becomes
          // "_1f600_".
          auto res =
              std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<unsigned long>(c), 16);
          out.push_back('_');
          out.append(hex.data(), res.ptr);
          out.push_back('_');
        }
        break;
      case EscapingScheme::kAllowUtf8:
        break;
    }
    // Advancing by the decoded length keeps multi-byte characters whole, so "温度" yields one
    // replacement per character, not one per byte.
    pos += cp.length;
  }
  return out;
}

}  // namespace pagetally::exposition
