// The service's command-line options: one row per option, in registration
// order, which is also the order of the help listing.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pagetally::service {

enum class OptionId {
  kHelp,
  kScrapeUri,
  kInsecure,
  kConfig,
  kRateLimitInterval,
  kRateLimitSize,
  kUseRatelimit,
  kHelpLong,
  kHelpMan,
  kCompletionBash,
  kCompletionScriptBash,
  kCompletionScriptZsh,
};

enum class ValueKind {
  kSwitch,    // no value; --name sets it on, --no-name off
  kText,      // taken as written
  kDuration,  // a duration text such as 1s or 1.5h
  kInteger,   // a decimal number, truncated toward zero
};

struct OptionSpec {
  OptionId id;
  std::string_view name;  // long name, without dashes
  char short_name;        // '\0' when the option has none
  ValueKind kind;
  std::string_view default_text;  // as written; empty when there is none
  std::string_view help;
  bool hidden;  // left out of the help listing
};

// Every option, hidden ones included, in registration order.
[[nodiscard]] std::span<const OptionSpec> OptionTable();

// The option with this long name or short letter, or nullptr.
[[nodiscard]] const OptionSpec* FindLong(std::string_view name);
[[nodiscard]] const OptionSpec* FindShort(char letter);

// The help listing's left column: "-c, --config" or "    --insecure", then
// for an option that takes a value "=" and its placeholder: the default in
// double quotes for a text option, the default as written for another kind,
// the long name in capitals when there is no default.
[[nodiscard]] std::string LeftColumn(const OptionSpec& entry);

}  // namespace pagetally::service
