// Trimming and float parsing for scraped number texts.
#include "probe/number.h"

#include <fmt/format.h>
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "probe/utf8.h"

namespace pagetally::probe {
namespace {

bool IsDecDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDecDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Copies a run of digits starting at text[*pos] into `out`, skipping single
// underscores that stand between two digits of the run. With
// `leading_underscore`, one underscore may also open the run (it follows the
// 0x prefix). Returns the number of digits, or -1 when an underscore is
// misplaced. Stops at the first character that is neither.
int CopyDigits(std::string_view text, size_t* pos, bool (*is_digit)(char), bool leading_underscore,
               std::string& out) {
  int digits = 0;
  bool prev_digit = false;
  size_t i = *pos;
  while (i < text.size()) {
    const char c = text[i];
    if (is_digit(c)) {
      out.push_back(c);
      ++digits;
      prev_digit = true;
      ++i;
      continue;
    }
    if (c != '_') break;
    const bool opens = leading_underscore && i == *pos;
    if (!(prev_digit || opens)) return -1;
    if (i + 1 >= text.size() || !is_digit(text[i + 1])) return -1;
    prev_digit = false;
    ++i;
  }
  *pos = i;
  return digits;
}

// Copies "[+-]digits" of an exponent. Returns false when there is no digit or
// an underscore is misplaced.
bool CopyExponent(std::string_view text, size_t* pos, std::string& out) {
  size_t i = *pos;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.push_back(text[i++]);
  const int digits = CopyDigits(text, &i, IsDecDigit, false, out);
  if (digits <= 0) return false;
  *pos = i;
  return true;
}

// Checks the syntax and writes the text strtod needs (no underscores) to
// `clean`. Returns false on a syntax error.
bool Canonicalise(std::string_view text, std::string& clean) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
  const bool hex = text.size() - i >= 2 && text[i] == '0' && Lower(text[i + 1]) == 'x';
  if (hex) {
    clean.append("0x");
    i += 2;
    int digits = CopyDigits(text, &i, IsHexDigit, true, clean);
    if (digits < 0) return false;
    if (i < text.size() && text[i] == '.') {
      clean.push_back('.');
      ++i;
      const int fraction = CopyDigits(text, &i, IsHexDigit, false, clean);
      if (fraction < 0) return false;
      digits += fraction;
    }
    if (digits == 0) return false;
    if (i >= text.size() || Lower(text[i]) != 'p') return false;
    clean.push_back('p');
    ++i;
    if (!CopyExponent(text, &i, clean)) return false;
  } else {
    int digits = CopyDigits(text, &i, IsDecDigit, false, clean);
    if (digits < 0) return false;
    if (i < text.size() && text[i] == '.') {
      clean.push_back('.');
      ++i;
      const int fraction = CopyDigits(text, &i, IsDecDigit, false, clean);
      if (fraction < 0) return false;
      digits += fraction;
    }
    if (digits == 0) return false;
    if (i < text.size() && Lower(text[i]) == 'e') {
      clean.push_back('e');
      ++i;
      if (!CopyExponent(text, &i, clean)) return false;
    }
  }
  return i == text.size();
}

// strtod follows LC_NUMERIC; the number syntax here is fixed, so parse in the
// C locale whatever the process has set.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const size_t len = DecodeUtf8(text, begin, &cp);
    if (len == 0 || !IsUnicodeSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last sequence: at most three continuation bytes.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    const size_t len = DecodeUtf8(text, start, &cp);
    if (len != end - start || !IsUnicodeSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) {
      out.append(fmt::format("\\x{:02x}", static_cast<uint8_t>(text[i])));
      ++i;
      continue;
    }
    switch (cp) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\a':
        out.append("\\a");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\v':
        out.append("\\v");
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out.append(fmt::format("\\x{:02x}", static_cast<uint32_t>(cp)));
        } else if ((cp >= 0x80 && cp < 0xA0) || (cp != ' ' && IsUnicodeSpace(cp))) {
          out.append(fmt::format("\\u{:04x}", static_cast<uint32_t>(cp)));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

Result<double> ParseFloat(std::string_view text) {
  const auto failure = [&](std::string_view what) {
    return Fail(fmt::format("parsing {}: {}", QuoteText(text), what));
  };
  // The special words.
  std::string_view rest = text;
  bool negative = false;
  bool signed_text = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    signed_text = true;
    rest.remove_prefix(1);
  }
  if (EqualsIgnoreCase(rest, "inf") || EqualsIgnoreCase(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (EqualsIgnoreCase(rest, "nan")) {
    if (signed_text) return failure("invalid syntax");
    return std::numeric_limits<double>::quiet_NaN();
  }

  std::string clean;
  clean.reserve(text.size() + 1);
  if (!Canonicalise(text, clean)) return failure("invalid syntax");

  errno = 0;
  char* end = nullptr;
  const double value = strtod_l(clean.c_str(), &end, CLocale());
  if (end != clean.c_str() + clean.size()) return failure("invalid syntax");
  if (errno == ERANGE && std::isinf(value)) return failure("value out of range");
  // ERANGE with a finite value is an underflow: strtod already gave the
  // nearest value (zero or a subnormal), which is the answer.
  return value;
}

}  // namespace pagetally::probe
