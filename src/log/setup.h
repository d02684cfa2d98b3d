// Setting the process logger up: start-up mode at process entry, and the
// switch to a writer and a configured level.
#pragma once

#include <memory>
#include <string_view>

#include "log/logger.h"

namespace pagetally::log {

// Puts `logger` into start-up mode: standard error, info level, the
// start-up form, caller reporting off.
void InitDefaultLog(Logger& logger = ProcessLogger());

// Sets the level from `level_text` ("info", "warn" and "debug" after
// lower-casing; anything else gives warning and two warning lines). With a
// writer, also switches to the file form with caller reporting on and makes
// the writer the output.
void Init(std::unique_ptr<Writer> writer, std::string_view level_text,
          Logger& logger = ProcessLogger());

}  // namespace pagetally::log
