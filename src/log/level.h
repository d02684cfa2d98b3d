// Log levels of the process logger: a lower number is more severe.
#pragma once

#include <cstdint>
#include <string_view>

namespace pagetally::log {

enum class Level : uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
[[nodiscard]] std::string_view LevelWord(Level level);

}  // namespace pagetally::log
