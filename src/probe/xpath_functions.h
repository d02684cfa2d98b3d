// The functions that probe expressions may use beyond XPath 1.0's core
// library, for libxml2's XPath engine: ends-with(s, suffix), lower-case(s),
// matches(s, pattern[, flags]), replace(s, pattern, replacement[, flags]),
// reverse(node-set) and string-join(items..., separator).
//
// Patterns use RE2 syntax. Flags are XPath 2.0's: i (ignore case), m (^ and $
// match at line ends), s (. matches a newline), x (white space outside
// character classes is removed from the pattern) and q (the pattern is a
// literal text). A replacement refers to groups as $1..$N ($0 is the whole
// match) and writes \$ and \\ for a literal $ and \. replace() refuses a
// pattern that matches the empty text, as XPath 2.0 does. string-join with a
// single argument joins with the empty separator; node-set arguments give the
// string value of each node in turn.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

struct _xmlXPathContext;
namespace re2 {
class RE2;
}

namespace pagetally::probe {

// State of one evaluation, reached by the functions through the context's
// userData: the first error text reported and the compiled patterns.
class XPathEvalState {
 public:
  XPathEvalState();
  ~XPathEvalState();
  XPathEvalState(const XPathEvalState&) = delete;
  XPathEvalState& operator=(const XPathEvalState&) = delete;

  // Keeps `message` unless an earlier one is kept already.
  void RecordError(std::string_view message);
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  // Keeps the first text the engine wrote to its generic error channel; used
  // only when no error was recorded.
  void RecordGenericError(std::string_view message);
  [[nodiscard]] const std::string& generic_message() const { return generic_message_; }

  // The pattern compiled with `flags`, from the cache when it was compiled
  // before. Fails with "invalid regular expression flags ..." or "invalid
  // regular expression ...: <RE2's error>".
  [[nodiscard]] Result<const re2::RE2*> Regex(std::string_view pattern, std::string_view flags);

 private:
  bool failed_ = false;
  std::string message_;
  std::string generic_message_;
  std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> regexes_;
};

// Registers the functions on `context`, whose userData must point to an
// XPathEvalState for as long as expressions are evaluated with it.
void RegisterExtraFunctions(_xmlXPathContext* context);

}  // namespace pagetally::probe
