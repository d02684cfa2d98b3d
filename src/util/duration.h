// Durations as signed 64-bit counts of nanoseconds, read from and written to
// texts such as "1s", "1.5h" or "2h45m".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pagetally {

// Parses a duration text: an optional sign, then one or more decimal numbers,
// each with an optional fraction and a unit ("ns", "us", "µs" (U+00B5),
// "μs" (U+03BC), "ms", "s", "m", "h"); "0" alone is zero. Examples: "1s",
// "-1.5h", "2h45m", "300ms".
// Fails with `invalid duration "<text>"` for malformed text,
// `missing unit in duration "<text>"`, `unknown unit "<unit>" in duration
// "<text>"`, or `duration "<text>" out of range` when the value does not fit
// in a signed 64-bit count of nanoseconds.
[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Writes `d` the way ParseDuration reads it back: "0s", "1.5s", "1h30m0s",
// "2m0.5s", "100ms", "1.5µs", "-3ns". Units of an hour and more use h, m and
// s; shorter durations use the largest unit below one second that fits.
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace pagetally
