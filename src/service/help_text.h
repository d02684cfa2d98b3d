// The texts the command line prints instead of running: the help listing
// and the manual page.
#pragma once

#include <string>
#include <string_view>

namespace pagetally::service {

// "usage: <command> [<flags>]", a blank line, "Flags:", then one line per
// option in table order: two blanks, the left column (LeftColumn) padded to
// the widest one, two blanks, the help text. Hidden options are listed only
// when `with_hidden` is set (--help-long).
[[nodiscard]] std::string HelpText(std::string_view command, bool with_hidden);

// A manual page in man(7) source: .TH, then the sections NAME, SYNOPSIS,
// DESCRIPTION and OPTIONS, the last with one .TP entry per option (hidden
// ones included).
[[nodiscard]] std::string ManPage(std::string_view command);

}  // namespace pagetally::service
