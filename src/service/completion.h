// Shell completion: the candidates for a partly typed command line, and the
// bash and zsh scripts that ask the command for them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pagetally::service {

// Candidates, one per line, for the last of `words` (the words typed after
// the command name; the last is the one being completed and may be empty):
//  - when the word before it is an option that takes a value and has none
//    yet (--config, -c, --scrape_uri, ...): the files whose path starts with
//    the word for --config and -c, nothing for the others;
//  - when the word is empty or begins with "-": the long forms of the
//    visible options that begin with it, in table order, leaving out those
//    already given;
//  - otherwise nothing, since the command takes no plain arguments.
[[nodiscard]] std::string CompletionCandidates(std::span<const std::string> words);

// A bash script that, once sourced, completes `command` by running the
// typed command with --completion-bash and the words up to the cursor.
[[nodiscard]] std::string BashCompletionScript(std::string_view command);

// The same for zsh; it loads compinit when compdef is not yet defined.
[[nodiscard]] std::string ZshCompletionScript(std::string_view command);

}  // namespace pagetally::service
