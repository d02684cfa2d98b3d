// The option table.
#include "service/option_table.h"

namespace pagetally::service {
namespace {

// Row order is the order of the help listing and the man page, with the hidden rows last;
// default_text only feeds LeftColumn's placeholder, while the values parsing starts from are the
// Options member initializers, so a changed default must be changed in both places.
constexpr OptionSpec kOptions[] = {
    {OptionId::kHelp, "help", 'h', ValueKind::kSwitch, "",
     "Show context-sensitive help (also try --help-long and --help-man).", false},
    {OptionId::kScrapeUri, "scrape_uri", 's', ValueKind::kText, "", "Scrape URI", false},
    {OptionId::kInsecure, "insecure", '\0', ValueKind::kSwitch, "",
     "Ignore server certificate if using https, Default: false.", false},
    {OptionId::kConfig, "config", 'c', ValueKind::kText, "/etc/vendra-exporter/pagetally.yaml",
     "Configuration file", false},
    {OptionId::kRateLimitInterval, "rate_limit_interval", '\0', ValueKind::kDuration, "1s",
     "rate limit interval", false},
    {OptionId::kRateLimitSize, "rate_limit_size", '\0', ValueKind::kInteger, "100",
     "rate limit size", false},
    {OptionId::kUseRatelimit, "use_ratelimit", '\0', ValueKind::kSwitch, "", "use rate limit",
     false},
    {OptionId::kHelpLong, "help-long", '\0', ValueKind::kSwitch, "",
     "Show help with every option, hidden ones included.", true},
    {OptionId::kHelpMan, "help-man", '\0', ValueKind::kSwitch, "",
     "Write the manual page in man(7) format.", true},
    {OptionId::kCompletionBash, "completion-bash", '\0', ValueKind::kSwitch, "",
     "List the completions of the last of the words that follow.", true},
    {OptionId::kCompletionScriptBash, "completion-script-bash", '\0', ValueKind::kSwitch, "",
     "Write a bash script that completes this command's options.", true},
    {OptionId::kCompletionScriptZsh, "completion-script-zsh", '\0', ValueKind::kSwitch, "",
     "Write a zsh script that completes this command's options.", true},
};

}  // namespace

std::span<const OptionSpec> OptionTable() { return kOptions; }

// This is a linear, case-sensitive exact match on the long name, so "--Config" finds nothing; the
// first matching row wins.
const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& entry : kOptions) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const OptionSpec* FindShort(char letter) {
  // Without this guard, '\0' would match the first row that has no short name.
  if (letter == '\0') return nullptr;
  for (const OptionSpec& entry : kOptions) {
    if (entry.short_name == letter) return &entry;
  }
  return nullptr;
}

// Some examples: "help" gives "-h, --help"; rate_limit_size, an integer with default "100", gives
// "    --rate_limit_size=100"; config, a text option, gets its default in double quotes.
std::string LeftColumn(const OptionSpec& entry) {
  std::string out;
  if (entry.short_name != '\0') {
    out = "-";
    out.push_back(entry.short_name);
    out += ", --";
  } else {
    // Four spaces stand in for the "-x, " prefix, so long names line up whether or not a short
    // name exists.
    out = "    --";
  }
  out += entry.name;
  if (entry.kind == ValueKind::kSwitch) return out;
  out.push_back('=');
  if (entry.default_text.empty()) {
    // With no default, the long name in capitals is the placeholder, e.g. "scrape_uri" gives
    // "SCRAPE_URI"; the underscore is kept.
    for (char c : entry.name) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  } else if (entry.kind == ValueKind::kText) {
    out.push_back('"');
    out += entry.default_text;
    out.push_back('"');
  } else {
    out += entry.default_text;
  }
  return out;
}

}  // namespace pagetally::service
