// Completion candidates and scripts.
#include "service/completion.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "service/option_table.h"

namespace pagetally::service {
namespace {

// Entries of the directory named by `prefix` up to its last "/" whose names
// start with the rest; hidden entries only when the rest starts with ".".
std::string FileCandidates(std::string_view prefix) {
  const size_t slash = prefix.rfind('/');
  const std::string dir_part =
      slash == std::string_view::npos ? std::string() : std::string(prefix.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_part.empty() ? "." : dir_part, ec);
  std::vector<std::string> names;
  // A directory listing is bounded by the file system; cap it all the same
  // so that a huge directory cannot stall the shell.
  constexpr size_t kMaxEntries = 10000;
  for (size_t seen = 0; !ec && it != std::filesystem::directory_iterator() && seen < kMaxEntries;
       it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(base)) continue;
    if (name.starts_with('.') && !base.starts_with('.')) continue;
    names.push_back(dir_part + name);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// The option whose value the next word would be, or nullptr: a long option
// that takes a value written without "=", or a short cluster ending in one.
const OptionSpec* PendingValueOption(std::string_view word) {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string_view::npos) return nullptr;
    const OptionSpec* entry = FindLong(word.substr(2));
    return entry != nullptr && entry->kind != ValueKind::kSwitch ? entry : nullptr;
  }
  if (word.size() < 2 || word[0] != '-') return nullptr;
  for (size_t i = 1; i < word.size(); ++i) {
    const OptionSpec* entry = FindShort(word[i]);
    if (entry == nullptr) return nullptr;
    if (entry->kind != ValueKind::kSwitch) return i + 1 == word.size() ? entry : nullptr;
  }
  return nullptr;
}

// Long names of the options given in `words`.
std::set<std::string_view> GivenOptions(std::span<const std::string> words) {
  std::set<std::string_view> given;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "--") break;
    if (w.starts_with("--")) {
      w.remove_prefix(2);
      w = w.substr(0, w.find('='));
      if (w.starts_with("no-") && FindLong(w) == nullptr) w.remove_prefix(3);
      if (const OptionSpec* entry = FindLong(w)) given.insert(entry->name);
    } else if (w.size() > 1 && w[0] == '-') {
      for (size_t k = 1; k < w.size(); ++k) {
        const OptionSpec* entry = FindShort(w[k]);
        if (entry == nullptr) break;
        given.insert(entry->name);
        if (entry->kind != ValueKind::kSwitch) break;
      }
    }
    if (PendingValueOption(words[i]) != nullptr) ++i;  // skip its value
  }
  return given;
}

// `text` as one shell word in single quotes.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// A shell function name made from the command name.
std::string FunctionName(std::string_view command) {
  std::string out = "_";
  for (char c : command) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(ok ? c : '_');
  }
  out += "_completion";
  return out;
}

}  // namespace

std::string CompletionCandidates(std::span<const std::string> words) {
  const std::string_view current = words.empty() ? std::string_view() : words.back();
  const auto before = words.empty() ? words : words.first(words.size() - 1);
  if (std::find(before.begin(), before.end(), "--") != before.end()) return "";

  // Is the current word the value of the option before it? Walk the words,
  // skipping values, so that "-c --config" reads the second as a value.
  const OptionSpec* pending = nullptr;
  for (const std::string& w : before) {
    pending = pending != nullptr ? nullptr : PendingValueOption(w);
  }
  if (pending != nullptr) {
    return pending->id == OptionId::kConfig ? FileCandidates(current) : "";
  }

  if (!current.empty() && current[0] != '-') return "";
  const std::set<std::string_view> given = GivenOptions(before);
  std::string out;
  for (const OptionSpec& entry : OptionTable()) {
    if (entry.hidden || given.contains(entry.name)) continue;
    const std::string candidate = "--" + std::string(entry.name);
    if (candidate.starts_with(current)) out += candidate + "\n";
  }
  return out;
}

std::string BashCompletionScript(std::string_view command) {
  const std::string fn = FunctionName(command);
  std::string out;
  out += "# bash completion for " + std::string(command) + "\n";
  out += "# Load it with: source <(" + std::string(command) + " --completion-script-bash)\n";
  out += fn + "() {\n";
  out += "    local IFS=$'\\n'\n";
  out +=
      "    COMPREPLY=($(\"${COMP_WORDS[0]}\" --completion-bash "
      "\"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null))\n";
  out += "}\n";
  out += "complete -o filenames -F " + fn + " " + ShellQuote(command) + "\n";
  return out;
}

std::string ZshCompletionScript(std::string_view command) {
  const std::string fn = FunctionName(command);
  std::string out;
  out += "#compdef " + std::string(command) + "\n";
  out += "# zsh completion for " + std::string(command) + "\n";
  out += "# Load it with: source <(" + std::string(command) + " --completion-script-zsh)\n";
  out += fn + "() {\n";
  out += "    local -a candidates\n";
  out +=
      "    candidates=(\"${(@f)$(\"${words[1]}\" --completion-bash "
      "\"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n";
  out += "    compadd -f -- \"${(@)candidates:#}\"\n";
  out += "}\n";
  out += "if (( ! $+functions[compdef] )); then\n";
  out += "    autoload -Uz compinit && compinit\n";
  out += "fi\n";
  out += "compdef " + fn + " " + ShellQuote(command) + "\n";
  return out;
}

}  // namespace pagetally::service
