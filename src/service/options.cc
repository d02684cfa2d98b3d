// The command-line parser.
#include "service/options.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "log/logger.h"
#include "service/completion.h"
#include "service/help_text.h"
#include "service/option_table.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/open_file.h"
#include "util/quote.h"
#include "util/uri.h"

namespace pagetally::service {
namespace {

// One option as it appeared on the command line.
struct Given {
  // Points into the static option table and is set for every element Tokenize produces.
  const OptionSpec* entry;
  std::optional<std::string> value;  // for options that take one
  bool negated = false;              // --no-name
};

// Returns the byte length of the UTF-8 character whose lead byte is at i, so an unknown short flag
// is reported whole: "-é" starts with a lead byte of at least 0xC0, giving 2. ASCII and
// continuation bytes give 1, and the clamp keeps a truncated sequence inside the string.
size_t Utf8CharLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  if (b >= 0xF0) {
    len = 4;
  } else if (b >= 0xE0) {
    len = 3;
  } else if (b >= 0xC0) {
    len = 2;
  }
  return std::min(len, s.size() - i);
}

// Replaces every "@file" word before "--" by the file's lines.
Result<std::vector<std::string>> ExpandArgumentFiles(std::span<const std::string> args) {
  std::vector<std::string> words;
  bool options_ended = false;
  for (const std::string& arg : args) {
    // Words after "--" and words not starting with "@" are kept as they are, "--" included, so
    // Tokenize still sees the end of the options.
    if (options_ended || arg.empty() || arg[0] != '@') {
      if (arg == "--") options_ended = true;
      words.push_back(arg);
      continue;
    }
    if (arg == "@") return Fail("expected @ file to expand arguments from");
    const std::string path = arg.substr(1);
    auto file = OpenFile::Open(path);
    if (!file) {
      return Fail("failed to open arguments file " + QuoteText(path) + ": " + file.error().message);
    }
    auto content = file->ReadAll();
    if (!content) {
      return Fail("failed to read arguments from " + QuoteText(path) + ": " +
                  content.error().message);
    }
    std::string_view rest = *content;
    // Each line of the file becomes one word as it stands, blanks included; a last line without a
    // newline is still taken, because substr with npos runs to the end. Words read from a file are
    // not expanded again.
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Strips a trailing carriage return so that files with CRLF line endings give the same
      // words.
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty() || line[0] == '#') continue;
      words.emplace_back(line);
    }
  }
  return words;
}

// An empty word counts as plain, so "--config ''" takes an empty value instead of failing.
bool IsPlainWord(std::string_view word) { return word.empty() || word[0] != '-'; }

// Splits the words into options and their values; the first word that does
// not fit is the error.
Result<std::vector<Given>> Tokenize(const std::vector<std::string>& words) {
  std::vector<Given> given;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The service takes no positional arguments, so a plain word, a lone "-", or any word after
    // "--" is the error.
    if (options_ended || word == "-" || IsPlainWord(word)) {
      return Fail("unexpected " + word);
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    // Consumes the next word only when it does not begin with "-": "--config --insecure" fails,
    // and a negative number needs the "=" form ("--rate_limit_size=-3").
    const auto next_value = [&]() -> std::optional<std::string> {
      if (i + 1 < words.size() && IsPlainWord(words[i + 1])) return words[++i];
      return std::nullopt;
    };
    if (word.starts_with("--")) {
      const std::string_view body = std::string_view(word).substr(2);
      const size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      std::optional<std::string> inline_value;
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      const OptionSpec* entry = FindLong(name);
      bool negated = false;
      // The "no-" form exists only for switches, so "--no-config" is reported as unknown under its
      // full name.
      if (entry == nullptr && name.starts_with("no-")) {
        const OptionSpec* plain = FindLong(name.substr(3));
        if (plain != nullptr && plain->kind == ValueKind::kSwitch) {
          entry = plain;
          negated = true;
        }
      }
      if (entry == nullptr) return Fail("unknown long flag '--" + std::string(name) + "'");
      if (entry->kind == ValueKind::kSwitch) {
        // A switch refuses any inline value, even "=true" or "=false".
        if (inline_value) return Fail("unexpected " + *inline_value);
        given.push_back({entry, std::nullopt, negated});
        continue;
      }
      // An inline value wins even when it is empty, so "--config=" sets an empty path.
      std::optional<std::string> value = inline_value ? inline_value : next_value();
      if (!value) return Fail("expected argument for flag '--" + std::string(name) + "'");
      given.push_back({entry, std::move(value), false});
      continue;
    }
    // A cluster of short options; a value-taking one ends it.
    for (size_t j = 1; j < word.size();) {
      const size_t len = Utf8CharLength(word, j);
      const std::string typed = "-" + word.substr(j, len);
      // A multi-byte character can never match a short name, which is a single byte.
      const OptionSpec* entry = len == 1 ? FindShort(word[j]) : nullptr;
      if (entry == nullptr) return Fail("unknown short flag '" + typed + "'");
      j += len;
      if (entry->kind == ValueKind::kSwitch) {
        given.push_back({entry, std::nullopt, false});
        continue;
      }
      std::optional<std::string> value;
      if (j < word.size()) {
        // The rest of the cluster is the value even when it begins with "-", so "-c-dash" sets
        // "-dash".
        value = word.substr(j);
      } else {
        value = next_value();
      }
      if (!value) return Fail("expected argument for flag '" + typed + "'");
      given.push_back({entry, std::move(value), false});
      // The value used up the rest of the word, so the cluster ends here.
      break;
    }
  }
  return given;
}

// A decimal floating-point text: [+-] digits [. digits] [e [+-] digits],
// with digits on at least one side of the point.
bool IsDecimalNumber(std::string_view s) {
  // The text must be consumed in full; this rejects forms strtod would accept, such as hex
  // ("0x10"), "inf", "nan" and leading blanks.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Reads a decimal number and truncates it toward zero: "2.9" gives 2,
// "1e3" gives 1000.
Result<int64_t> ParseInteger(const std::string& text) {
  if (!IsDecimalNumber(text)) return Fail("invalid number " + QuoteText(text));
  // strtod reads the decimal point of the C locale, which the service
  // never changes; an overflow gives infinity, which fails the range check.
  const double v = std::trunc(std::strtod(text.c_str(), nullptr));
  // The range is [-2^63, 2^63): "-9223372036854775808" is accepted and "9223372036854775808" is
  // refused; 2^63 itself is exactly representable, so the upper bound is strict.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(v >= -kTwo63 && v < kTwo63)) return Fail("number " + QuoteText(text) + " out of range");
  return static_cast<int64_t>(v);
}

// Sets the option's value; fails for a repeat or a value of the wrong kind.
Status Apply(const Given& g, Options& options) {
  // A switch carries no value, so it sees an empty string here.
  const std::string& value = g.value ? *g.value : std::string();
  switch (g.entry->id) {
    case OptionId::kScrapeUri:
      options.scrape_uri = value;
      return {};
    case OptionId::kConfig:
      options.config = value;
      return {};
    case OptionId::kInsecure:
      // A negated switch stores false, so "--no-insecure" leaves the default.
      options.insecure = !g.negated;
      return {};
    case OptionId::kUseRatelimit:
      options.use_ratelimit = !g.negated;
      return {};
    case OptionId::kRateLimitInterval: {
      auto d = ParseDuration(value);
      if (!d) return std::unexpected(d.error());
      options.rate_limit_interval = *d;
      return {};
    }
    case OptionId::kRateLimitSize: {
      auto n = ParseInteger(value);
      if (!n) return std::unexpected(n.error());
      options.rate_limit_size = *n;
      return {};
    }
    default:
      // A negated help switch also lands here, so "--no-help" changes nothing.
      return {};  // the switches that print and exit are handled before
  }
}

ParseOutcome ErrorOutcome(const std::string& command, const Error& error) {
  ParseOutcome outcome;
  outcome.exit = true;
  outcome.exit_status = 1;
  // With command "pt" and the message "unknown short flag '-x'", this gives "pt: error: unknown
  // short flag '-x', try --help" and a newline.
  outcome.err = command + ": error: " + error.message + ", try --help\n";
  return outcome;
}

ParseOutcome PrintOutcome(std::string out, std::string err) {
  ParseOutcome outcome;
  outcome.exit = true;
  outcome.exit_status = 0;
  outcome.out = std::move(out);
  outcome.err = std::move(err);
  return outcome;
}

// Loops over partial writes and retries after EINTR; any other write error drops the remaining
// text silently.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// "./build/pt" gives "pt"; a name with no slash is returned whole.
std::string CommandName(std::string_view program) {
  const size_t slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

ParseOutcome ParseCommandLine(std::string_view program, std::span<const std::string> args) {
  const std::string command = CommandName(program);

  // This is checked before @ expansion and tokenizing, and it stops at "--", so the words after
  // --completion-bash reach the completer raw, even ones that would fail to parse.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--completion-bash") {
      return PrintOutcome(CompletionCandidates(args.subspan(i + 1)), "");
    }
  }

  // Expansion and syntax errors return before the help pass below, so a syntax error beats --help.
  auto words = ExpandArgumentFiles(args);
  if (!words) return ErrorOutcome(command, words.error());
  auto given = Tokenize(*words);
  if (!given) return ErrorOutcome(command, given.error());

  // The help pass covers every token before any value is applied, so a bad value or a repeat does
  // not stop help; the first printing option in word order wins.
  for (const Given& g : *given) {
    if (g.negated) continue;
    switch (g.entry->id) {
      case OptionId::kHelp:
        return PrintOutcome("", HelpText(command, false));
      case OptionId::kHelpLong:
        return PrintOutcome(HelpText(command, true), "");
      case OptionId::kHelpMan:
        return PrintOutcome(ManPage(command), "");
      case OptionId::kCompletionScriptBash:
        return PrintOutcome(BashCompletionScript(command), "");
      case OptionId::kCompletionScriptZsh:
        return PrintOutcome(ZshCompletionScript(command), "");
      default:
        break;
    }
  }

  ParseOutcome outcome;
  // Repeats are keyed by option id, so "-c a --config=b" and "--insecure --no-insecure" both
  // count. The check runs in word order before Apply, so whichever problem comes first is
  // reported.
  std::vector<OptionId> seen;
  for (const Given& g : *given) {
    if (std::find(seen.begin(), seen.end(), g.entry->id) != seen.end()) {
      return ErrorOutcome(command,
                          Error{"flag '" + std::string(g.entry->name) + "' cannot be repeated"});
    }
    seen.push_back(g.entry->id);
    if (Status s = Apply(g, outcome.options); !s) return ErrorOutcome(command, s.error());
  }
  return outcome;
}

void CheckOptions(Options& options) {
  constexpr std::string_view kDefaultScrapeUri;
  // An empty URI is not validated; a refused one is replaced by kDefaultScrapeUri.
  if (!options.scrape_uri.empty()) {
    if (Status s = ValidateURI(options.scrape_uri); !s) {
      log::Warnf("Invalid scrape uri: {}", s.error().message);
      log::Warnf("Use default scrape uri: {}", kDefaultScrapeUri);
      options.scrape_uri = std::string(kDefaultScrapeUri);
    }
  }
  if (options.insecure) {
    log::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
}

Options ParseOrExit(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // With no argv[0], "pagetally" is used as the program name.
  ParseOutcome outcome = ParseCommandLine(argc > 0 ? argv[0] : "pagetally", args);
  if (outcome.exit) {
    WriteAll(STDOUT_FILENO, outcome.out);
    WriteAll(STDERR_FILENO, outcome.err);
    std::exit(outcome.exit_status);
  }
  // This runs only when the command line asks to run, so its warnings never accompany help output
  // or error text.
  CheckOptions(outcome.options);
  return outcome.options;
}

}  // namespace pagetally::service
