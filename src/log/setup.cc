// Logger set-up.
#include "log/setup.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "log/file_formatter.h"
#include "log/startup_formatter.h"

namespace pagetally::log {

void InitDefaultLog(Logger& logger) {
  Init(nullptr, "info", logger);
  // Init is given no writer, so the output is not switched and only the info threshold is set; the
  // start-up formatter then replaces whatever formatter the logger had.
  logger.SetFormatter(std::make_unique<StartupFormatter>());
}

void Init(std::unique_ptr<Writer> writer, std::string_view level_text, Logger& logger) {
  if (writer) {
    logger.SwitchOutput(std::move(writer), std::make_unique<FileFormatter>(), true);
  }
  std::string level(level_text);
  // The word is only lower-cased, never trimmed, so " info" is an unknown word; the lower-cased
  // text is also what the warning quotes.
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (level == "info") {
    logger.SetThreshold(Level::kInfo);
  } else if (level == "warn") {
    logger.SetThreshold(Level::kWarning);
  } else if (level == "debug") {
    logger.SetThreshold(Level::kDebug);
  } else {
    logger.SetThreshold(Level::kWarning);
    // The switch to the writer happens first, so when a writer is given these two warnings become
    // the first lines of the new output, in the file form.
    logger.Emit(Level::kWarning, "unknown log level: " + level + ", use default level: warn",
                nullptr, std::source_location::current());
    logger.Emit(Level::kWarning, "support level is [debug,info,warn]", nullptr,
                std::source_location::current());
  }
}

}  // namespace pagetally::log
