// Reading and writing duration texts.
#include "util/duration.h"

#include <cstdint>

#include "util/quote.h"

namespace pagetally {
namespace {

// Each term and the running total may reach 2^63, so that "-9223372036854775808ns" parses; only a
// positive result must stay below this bound.
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of INT64_MIN

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Lookup is an exact, case-sensitive match on the whole unit run, so "S" and "s " are unknown
// units; both micro spellings map to the same 1,000 ns.
constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small letter mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view text) { return Error{"invalid duration " + QuoteText(text)}; }

Error OutOfRange(std::string_view text) {
  return Error{"duration " + QuoteText(text) + " out of range"};
}

// Appends v / 10^prec with its fraction, trailing zeros and a bare point
// left out: (1500, 3) gives "1.5", (2000, 3) gives "2".
void AppendScaled(uint64_t v, int prec, std::string& out) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  out += std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits(static_cast<size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out.push_back('.');
  out += digits;
}

}  // namespace

// Reads an optional sign and then repeats a term: whole and fraction digits, then a unit run. Each
// term is converted to nanoseconds and added to an unsigned total, which is checked against kLimit
// at each step. The sign is applied only at the end.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view whole = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only a bare zero may omit its unit; "00" and "0.0" still go through the loop and fail with a
  // missing unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::unexpected(Invalid(whole));

  uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return std::unexpected(Invalid(whole));

    // Whole part; a value beyond 2^63 cannot be valid whatever its unit.
    uint64_t whole_part = 0;
    size_t i = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Checking before the multiply keeps whole_part * 10 from wrapping. The second check stops
      // at 2^63, since no unit can bring a larger number back into range.
      if (whole_part > kLimit / 10) return std::unexpected(OutOfRange(whole));
      whole_part = whole_part * 10 + static_cast<uint64_t>(text[i] - '0');
      if (whole_part > kLimit) return std::unexpected(OutOfRange(whole));
    }
    const bool has_whole = i > 0;

    // Fraction: digits beyond what 64 bits hold cannot change the result.
    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      bool saturated = false;
      for (; i < text.size() && IsDigit(text[i]); ++i) {
        has_fraction = true;
        if (saturated) continue;
        // Once another digit could overflow the fraction, later digits are skipped and scale stops
        // growing, so the fraction stays a correctly scaled prefix of the digits.
        if (fraction > (UINT64_MAX - 9) / 10) {
          saturated = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        scale *= 10;
      }
    }
    if (!has_whole && !has_fraction) return std::unexpected(Invalid(whole));
    text.remove_prefix(i);

    size_t unit_len = 0;
    // A unit runs until the next digit or point, so "2h45m" splits into "h" and "m", while "1s-1s"
    // yields the unknown unit "s-".
    while (unit_len < text.size() && text[unit_len] != '.' && !IsDigit(text[unit_len])) {
      ++unit_len;
    }
    const std::string_view unit_text = text.substr(0, unit_len);
    if (unit_text.empty()) {
      return std::unexpected(Error{"missing unit in duration " + QuoteText(whole)});
    }
    text.remove_prefix(unit_len);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_text) unit = &u;
    }
    if (unit == nullptr) {
      return std::unexpected(
          Error{"unknown unit " + QuoteText(unit_text) + " in duration " + QuoteText(whole)});
    }

    // Dividing first avoids overflow: for hours, kLimit / 3,600,000,000,000 is 2,562,047, so
    // "2562048h" is refused.
    if (whole_part > kLimit / unit->nanos) return std::unexpected(OutOfRange(whole));
    uint64_t value = whole_part * unit->nanos;
    if (fraction > 0) {
      // The fraction goes through a double and is truncated. "1.5h" gives 5 × (3.6e12 / 10) =
      // 1.8e12, while "1.0000000001s" adds 1 × (1e9 / 1e10) = 0.1, which truncates to 0.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit->nanos) / scale));
      if (value > kLimit) return std::unexpected(OutOfRange(whole));
    }
    total += value;
    if (total > kLimit) return std::unexpected(OutOfRange(whole));
  }

  if (negative) {
    // -2^63 is representable; compute it without overflowing.
    if (total == kLimit) return std::chrono::nanoseconds(INT64_MIN);
    return std::chrono::nanoseconds(-static_cast<int64_t>(total));
  }
  if (total >= kLimit) return std::unexpected(OutOfRange(whole));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// Takes the magnitude as unsigned so that INT64_MIN works, then picks a form. Below one second it
// uses a single unit among ns, µs and ms. Otherwise it writes hours and minutes when nonzero,
// followed by seconds, which always appear and carry up to nine fraction digits.
std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  if (count == 0) return "0s";
  std::string out;
  uint64_t u = static_cast<uint64_t>(count);
  if (count < 0) {
    out.push_back('-');
    u = ~u + 1;  // magnitude, valid for INT64_MIN as well
  }
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u < 1'000) {
      out += std::to_string(u);
      out += "ns";
    } else if (u < 1'000'000) {
      AppendScaled(u, 3, out);
      out += "\u00b5s";
    } else {
      AppendScaled(u, 6, out);
      out += "ms";
    }
    return out;
  }
  // Traced for INT64_MAX: 9,223,372,036 whole seconds make 153,722,867 minutes and 2,562,047
  // hours, leaving 47 minutes and 16.854775807 seconds.
  const uint64_t minutes = u / (60 * kSecond);
  const uint64_t hours = minutes / 60;
  if (hours > 0) {
    out += std::to_string(hours);
    out.push_back('h');
  }
  // Minutes are written whenever any exist, even as "0m" after whole hours, which gives "1h30m0s"
  // and "168h0m0s".
  if (minutes > 0) {
    out += std::to_string(minutes % 60);
    out.push_back('m');
  }
  AppendScaled(u % (60 * kSecond), 9, out);
  out.push_back('s');
  return out;
}

}  // namespace pagetally
