// The start-up line form: "level=info msg=..." for files and pipes, a
// coloured and padded form on a terminal. No time, caller or fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log/record.h"

namespace pagetally::log {

class StartupFormatter final : public Formatter {
 public:
  // `is_terminal` fixes the choice for tests; by default it is decided once,
  // at the first line, by asking the output descriptor for terminal
  // attributes.
  explicit StartupFormatter(std::optional<bool> is_terminal = std::nullopt)
      : is_terminal_(is_terminal) {}
  void Format(const Record& record, int output_fd, std::string& out) override;

 private:
  std::optional<bool> is_terminal_;
};

// Appends `value` as a key=value value: bare when every character is an
// ASCII letter or digit or one of - . / @ ^ _ +, otherwise as a double-quoted
// literal with Go-style escapes.
void AppendLogValue(std::string_view value, std::string& out);

}  // namespace pagetally::log
