// Number text handling for scraped values: trimming Unicode white space and
// parsing the accepted 64-bit floating-point syntax.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace pagetally::probe {

// Returns `text` without the Unicode white space at both ends. White space is
// ASCII \t \n \v \f \r and space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Bytes that are not valid UTF-8
// are never white space. The result is a view into `text`.
[[nodiscard]] std::string_view TrimUnicodeSpace(std::string_view text);

// Parses the whole of `text` as a 64-bit float. Accepted:
//   - an optional sign "+" or "-";
//   - decimal digits with an optional "." and fraction (at least one digit on
//     either side), then an optional exponent e/E, optional sign, digits;
//   - or "0x"/"0X", a hexadecimal mantissa with an optional ".", and a
//     required binary exponent p/P, optional sign, decimal digits;
//   - single underscores between two digits of the same run (or between the
//     0x prefix and a digit), which are ignored;
//   - "inf" and "infinity" with an optional sign, and "nan" without a sign,
//     in any letter case.
// The value is rounded to the nearest double; a result that underflows gives
// that nearest value (zero or a subnormal). Fails with
//   parsing "<text>": invalid syntax
//   parsing "<text>": value out of range      (overflow to +-infinity)
// where <text> is `text` quoted as QuoteText gives it. Thread-safe.
[[nodiscard]] Result<double> ParseFloat(std::string_view text);

// Returns `text` in double quotes with \ and " escaped, control characters,
// invalid UTF-8 bytes and the Unicode white space characters other than the
// ASCII space written as escapes (\n, \t, \x1b, \u00a0, ...).
[[nodiscard]] std::string QuoteText(std::string_view text);

}  // namespace pagetally::probe
