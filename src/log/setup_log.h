// Moving the process logger from start-up mode to the rotating log file at
// the configured level, from the logging settings of the service file.
#pragma once

#include <chrono>
#include <string>

#include "log/clock.h"
#include "log/logger.h"
#include "util/error.h"

namespace pagetally::log {

// The logging settings, as plain values.
struct LogSettings {
  std::string level;                    // level word: "debug", "info", "warn"
  std::string log_path;                 // path of the log file
  std::string max_size;                 // byte-size text, e.g. "10MB"
  std::chrono::nanoseconds max_age{0};  // age limit of one log file
};

// Parses `max_size` (see ParseByteSize; 2^63 bytes or more counts as the
// largest size), builds the rotating log file for `log_path` (creating its
// directory) and makes it `logger`'s output in the file form at `level`
// (see Init). Problems with the directory or the file show only when lines
// are written.
//
// Fails when `max_size` is not a byte-size text: logs "Parsing log size
// failed: <error>" at error level, still in the current mode, and returns
// the parse error; nothing else changes. Call once, from the main flow,
// during set-up.
[[nodiscard]] Status SetupLog(const LogSettings& settings, Logger& logger = ProcessLogger(),
                              Clock& clock = SystemClock());

}  // namespace pagetally::log
