// HTML5 parsing of a fetched page into a stream of tree events, so that the
// tree can be built in whatever form the query engine needs. The parser
// engine is not visible here.
//
// The tree follows the HTML5 tree-construction rules with scripting enabled:
// implied html, head, body and tbody elements are present, character
// references are decoded, script and style content is text, and noscript
// content is raw text. The bytes are taken as UTF-8 as they stand; a leading
// byte order mark is dropped, as a browser's UTF-8 decoder drops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "util/error.h"

namespace pagetally::probe {

// Bounds for one parse. Parsing time grows faster than linearly with the
// nesting depth of some markup (a page of 200,000 nested div elements would
// take minutes), so a hostile page is abandoned instead of holding a worker.
struct HtmlParseLimits {
  // Bytes the parser may hold at once: 256 MiB. A 1 MB page needs about 40.
  size_t max_memory_bytes = size_t{256} << 20;
  // Wall-clock time the parse may take: 5 s. A 1 MB page takes well under 1.
  std::chrono::nanoseconds max_time = std::chrono::seconds(5);
};

struct HtmlAttribute {
  std::string_view name;  // lower case
  std::string_view value;
};

// Receives the parsed tree in document order. Element and attribute names are
// lower case and carry no namespace. The views passed are valid only during
// the call.
class TreeSink {
 public:
  virtual ~TreeSink() = default;
  // An element opens; its attributes come with it, its children follow,
  // then the matching EndElement.
  virtual void StartElement(std::string_view name, std::span<const HtmlAttribute> attributes) = 0;
  virtual void EndElement() = 0;
  // A text node (white space and CDATA sections included). Adjacent text is
  // already merged.
  virtual void Text(std::string_view text) = 0;
  virtual void Comment(std::string_view text) = 0;
};

// Parses `bytes` and hands the tree below the document node to `sink`. Any
// byte sequence parses; fails only when a bound of `limits` is exceeded, when
// the process is stopping (SetParseStopping in parse_budget.h), or when
// `bytes` is 4 GiB or more. On failure `sink` has received nothing. The parse
// keeps no state between calls; calls on different threads are independent.
// Tree walks here are iterative: any nesting depth is safe for the stack.
[[nodiscard]] Status ParseHtml(std::string_view bytes, TreeSink& sink,
                               const HtmlParseLimits& limits = {});

}  // namespace pagetally::probe
