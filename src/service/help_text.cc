// Help listing and manual page.
#include "service/help_text.h"

#include <algorithm>

#include "service/option_table.h"

namespace pagetally::service {
namespace {

// Text for the body of a roff line: backslashes and hyphens escaped, and a
// leading "." or "'" kept from reading as a request.
std::string Roff(std::string_view text) {
  std::string out;
  // A body that starts with "." or "'" would be read as a roff request; the zero-width "\&" in
  // front keeps it as text, so ".x" becomes "\&.x".
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      // Backslash is roff's escape character, so a literal one is written as "\e"; without this, a
      // backslash in a help text would start an unintended escape sequence.
      out += "\\e";
    } else if (c == '-') {
      // Hyphens become "\-" so they render as plain minus signs that can be searched and copied,
      // e.g. "help-long" becomes "help\-long".
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Upper-cases ASCII a to z only; every other byte, UTF-8 bytes included, passes through unchanged,
// so the result has the input's length.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

}  // namespace

// Makes two passes over the table with the same hidden filter: the first finds the widest left
// column, the second pads each column to that width, so all help texts start in one column.
std::string HelpText(std::string_view command, bool with_hidden) {
  std::string out = "usage: ";
  out += command;
  out += " [<flags>]\n\nFlags:\n";
  size_t width = 0;
  for (const OptionSpec& entry : OptionTable()) {
    if (entry.hidden && !with_hidden) continue;
    width = std::max(width, LeftColumn(entry).size());
  }
  for (const OptionSpec& entry : OptionTable()) {
    if (entry.hidden && !with_hidden) continue;
    std::string left = LeftColumn(entry);
    // This only pads: width is the maximum over the same entries, so resize never cuts a left
    // column short.
    left.resize(width, ' ');
    out += "  ";
    out += left;
    out += "  ";
    out += entry.help;
    out += '\n';
  }
  return out;
}

std::string ManPage(std::string_view command) {
  const std::string name = Roff(command);
  std::string out;
  // The title is the upper-cased command in section 1; a command "pagetally" gives ".TH
  // "PAGETALLY" "1" ...".
  out += ".TH \"" + Roff(Upper(command)) + "\" \"1\" \"\" \"" + name + "\" \"User Commands\"\n";
  out += ".SH NAME\n";
  out += name + " \\- turn a number shown on a web page into a Prometheus metric\n";
  out += ".SH SYNOPSIS\n";
  out += ".B " + name + "\n";
  out += "[\\fIflags\\fR]\n";
  out += ".SH DESCRIPTION\n";
  out += "\\fB" + name +
         "\\fR is a monitoring agent. For every call of its /probe endpoint it reads a probe "
         "configuration file, fetches one web page, evaluates an XPath expression on it and "
         "answers with one sample in the Prometheus exposition format. It also serves its own "
         "metrics, a health check and a landing page.\n";
  out += ".PP\n";
  out +=
      "A word that begins with @ names a file whose lines are read as further words; lines "
      "that begin with # are skipped.\n";
  out += ".SH OPTIONS\n";
  // There is no hidden filter here, unlike HelpText, so every table row gets its own .TP entry.
  for (const OptionSpec& entry : OptionTable()) {
    out += ".TP\n";
    if (entry.short_name != '\0') {
      out += "\\fB\\-";
      out.push_back(entry.short_name);
      out += "\\fR, ";
    }
    out += "\\fB\\-\\-" + Roff(entry.name) + "\\fR";
    if (entry.kind != ValueKind::kSwitch) {
      const std::string left = LeftColumn(entry);
      // The placeholder is whatever LeftColumn puts after its first "=", which is the separator
      // because no long name contains "="; for config that is the quoted default path, hyphens
      // escaped.
      out += "=\\fI" + Roff(left.substr(left.find('=') + 1)) + "\\fR";
    }
    out += '\n';
    out += Roff(entry.help);
    out += '\n';
  }
  return out;
}

}  // namespace pagetally::service
