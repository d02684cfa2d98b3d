// The switch from start-up logging to the log file.
#include "log/setup_log.h"

#include <source_location>

#include "log/rotating_file.h"
#include "log/setup.h"
#include "util/byte_size.h"

namespace pagetally::log {

Status SetupLog(const LogSettings& settings, Logger& logger, Clock& clock) {
  auto size = ParseByteSize(settings.max_size);
  if (!size) {
    if (logger.Enabled(Level::kError)) {
      logger.Emit(Level::kError, "Parsing log size failed: " + size.error().message, nullptr,
                  std::source_location::current());
    }
    return std::unexpected(size.error());
  }
  // The writer holds a signed size; larger limits mean "never by size".
  Init(NewFileRotator(settings.log_path, SaturatedSize(*size), settings.max_age, clock),
       settings.level, logger);
  return {};
}

}  // namespace pagetally::log
