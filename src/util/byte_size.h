// Human-readable byte sizes such as "10MB", "1.5k" or "512KiB", the form of
// the log file's size limit.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace pagetally {

// Parses a byte-size text: a number (decimal digits with at most one point;
// commas anywhere in it are thousands separators and are dropped) followed
// by a unit word, compared after trimming white space and lower-casing:
// "" or "b" (bytes), k m g t p e (powers of 1000), ki mi gi ti pi ei (powers
// of 1024), each optionally followed by "b". The product is computed in
// double precision and its fraction dropped.
//
// Fails with
//   - "invalid size number \"<number>\" in \"<text>\"" when the number part
//     holds no digit or more than one point (a sign is not part of it);
//   - "unhandled size name: <unit>" with the trimmed, lower-cased unit word
//     when it is not one of the 26 above;
//   - "too large: <text>" with the whole text when the size is 2^64 bytes
//     or more.
[[nodiscard]] Result<uint64_t> ParseByteSize(std::string_view text);

// `bytes` as a signed 64-bit size, sizes of 2^63 bytes or more taken as the
// largest one (INT64_MAX).
[[nodiscard]] constexpr int64_t SaturatedSize(uint64_t bytes) {
  return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace pagetally
