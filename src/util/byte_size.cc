// Byte-size texts.
#include "util/byte_size.h"

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

namespace pagetally {
namespace {

// One accepted unit word, already lower-case, and the number of bytes it stands for.
struct Unit {
  std::string_view word;
  double factor;
};

constexpr double kKilo = 1000.0;
constexpr double kKibi = 1024.0;

// base^n; exact for every factor of the table (at most 10^18 and 2^60).
constexpr double Pow(double base, int n) {
  double out = 1;
  for (int i = 0; i < n; ++i) out *= base;
  return out;
}

// The empty word maps to bytes, so a bare "512" parses as 512.
constexpr Unit kUnits[] = {
    {"", 1},
    {"b", 1},
    {"k", Pow(kKilo, 1)},
    {"kb", Pow(kKilo, 1)},
    {"ki", Pow(kKibi, 1)},
    {"kib", Pow(kKibi, 1)},
    {"m", Pow(kKilo, 2)},
    {"mb", Pow(kKilo, 2)},
    {"mi", Pow(kKibi, 2)},
    {"mib", Pow(kKibi, 2)},
    {"g", Pow(kKilo, 3)},
    {"gb", Pow(kKilo, 3)},
    {"gi", Pow(kKibi, 3)},
    {"gib", Pow(kKibi, 3)},
    {"t", Pow(kKilo, 4)},
    {"tb", Pow(kKilo, 4)},
    {"ti", Pow(kKibi, 4)},
    {"tib", Pow(kKibi, 4)},
    {"p", Pow(kKilo, 5)},
    {"pb", Pow(kKilo, 5)},
    {"pi", Pow(kKibi, 5)},
    {"pib", Pow(kKibi, 5)},
    {"e", Pow(kKilo, 6)},
    {"eb", Pow(kKilo, 6)},
    {"ei", Pow(kKibi, 6)},
    {"eib", Pow(kKibi, 6)},
};

// 2^64, exactly representable as a double.
constexpr double kTwoTo64 = 18446744073709551616.0;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits the text at the first character that is not a digit, point or comma, and parses the
// number with commas removed. It then trims and lower-cases the rest and looks it up. For example,
// "1,536.5 KiB" gives the number "1536.5" and the unit "kib", so 1536.5 × 1024 = 1573376.
Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t split = 0;
  while (split < text.size() &&
         ((text[split] >= '0' && text[split] <= '9') || text[split] == '.' || text[split] == ',')) {
    ++split;
  }

  std::string number;
  number.reserve(split);
  size_t digits = 0;
  size_t points = 0;
  // Separates a huge out-of-range number from a tiny fraction such as "0.000…1", which is taken as
  // zero.
  bool nonzero_integer_digit = false;
  for (char c : text.substr(0, split)) {
    if (c == ',') continue;
    if (c == '.') {
      ++points;
    } else {
      ++digits;
      if (points == 0 && c != '0') nonzero_integer_digit = true;
    }
    number.push_back(c);
  }
  if (digits == 0 || points > 1) {
    return Fail("invalid size number \"" + number + "\" in \"" + std::string(text) + "\"");
  }

  double value = 0;
  // The fixed format refuses exponents such as "1e3", and from_chars does not depend on the
  // locale.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Hundreds of digits: either far beyond 2^64 or vanishingly small.
    if (nonzero_integer_digit) return Fail("too large: " + std::string(text));
    value = 0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return Fail("invalid size number \"" + number + "\" in \"" + std::string(text) + "\"");
  }

  std::string unit(Trim(text.substr(split)));
  for (char& c : unit) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Unit& u : kUnits) {
    if (u.word != unit) continue;
    const double bytes = value * u.factor;
    // Exactly 2^64 fails too; anything below it fits the unsigned cast.
    if (!(bytes < kTwoTo64)) return Fail("too large: " + std::string(text));
    // The fraction is dropped, so "1.5b" gives 1.
    return static_cast<uint64_t>(bytes);
  }
  return Fail("unhandled size name: " + unit);
}

}  // namespace pagetally
