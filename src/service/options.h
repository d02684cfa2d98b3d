// The service's command line: the option values, the parser with its help
// and error outcomes, and the checks that run right after a good parse.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagetally::service {

inline constexpr std::string_view kDefaultConfigPath = "/etc/vendra-exporter/pagetally.yaml";

// The option values; each field holds its option's default until the
// command line sets it. Fixed once parsing and CheckOptions are done.
struct Options {
  std::string scrape_uri;                                                  // --scrape_uri, -s
  bool insecure = false;                                                   // --insecure
  std::string config = std::string(kDefaultConfigPath);                    // --config, -c
  std::chrono::nanoseconds rate_limit_interval = std::chrono::seconds(1);  // --rate_limit_interval
  int64_t rate_limit_size = 100;                                           // --rate_limit_size
  bool use_ratelimit = false;                                              // --use_ratelimit
};

// What a command line asks for: either run with `options`, or write `out`
// to standard output and `err` to standard error and end with
// `exit_status`.
struct ParseOutcome {
  bool exit = false;
  int exit_status = 0;
  std::string out;
  std::string err;
  Options options;  // meaningful when !exit
};

// The command name shown in help and errors: the last path component of
// `program` (argv[0]).
[[nodiscard]] std::string CommandName(std::string_view program);

// Parses `args` (argv without argv[0]). Never exits and never logs; reads
// the files named by "@" words. Outcomes:
//  - a parse error: exit status 1, `err` is
//    "<command>: error: <message>, try --help\n";
//  - --help or -h: exit status 0, `err` is HelpText; a value that cannot
//    be read or a repeated option does not prevent it, a syntax error does;
//  - --help-long, --help-man, --completion-script-bash,
//    --completion-script-zsh: exit status 0, the text in `out`;
//  - --completion-bash: exit status 0, `out` holds the candidates for the
//    words after it (see CompletionCandidates); nothing else is parsed;
//  - otherwise the options, with every option not given at its default.
// Syntax: "--name=value" or "--name value" (the value word must not begin
// with "-"); "-cvalue" or "-c value"; clusters of short switches; "--no-"
// before a switch's name turns it off; "--" ends the options; a word
// "@file" is replaced by the file's lines, one word per line, skipping lines
// that begin with "#" and empty lines. Each option may be given once.
[[nodiscard]] ParseOutcome ParseCommandLine(std::string_view program,
                                            std::span<const std::string> args);

// The checks after a good parse: a scrape URI that ValidateURI refuses is
// logged at warning level as "Invalid scrape uri: <error>" and
// "Use default scrape uri: " (the default is empty) and replaced by the
// empty default; --insecure logs the warning
// "Insecure mode enabled, this is not recommended for production use."
void CheckOptions(Options& options);

// The process's parse step: parses argv; on help, a hidden output or an
// error writes the texts and ends the process with the outcome's status;
// otherwise runs CheckOptions and returns the options.
[[nodiscard]] Options ParseOrExit(int argc, const char* const* argv);

}  // namespace pagetally::service
