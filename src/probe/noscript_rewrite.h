// Scripting-enabled parsing of noscript for a parser that only implements
// scripting disabled.
//
// With scripting enabled, the content of a noscript element is raw text up to
// the first "</noscript" end tag, and the element is inserted exactly as a
// noframes element would be in the insertion modes that matter (head, body,
// table and template contexts, foster parenting included), except after an
// explicit </head> and before the body, where noscript starts the body and
// noframes goes back into the head. The rewrite therefore renames each such
// noscript start tag, and its end tag, to noframes (the same length) and the
// tree walker names those elements noscript again; after </head> it adds the
// <body> tag that the tree builder would imply. When the raw text itself holds a
// "</noframes" end tag, which would end the renamed element early, the text is
// cut out of the input and kept here, to be put back as the element's text.
//
// The scan follows the tokenizer through comments, bogus comments, tags with
// their attributes and the raw-text, RCDATA and script elements, so that a
// noscript tag inside any of those is left alone. It does not follow the tree
// builder: noscript inside svg or math, inside select, or in a frameset
// document is rare, and after a frameset tag the input is left unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagetally::probe {

struct RenamedNoscript {
  size_t offset = 0;     // offset of the start tag's "<" in the rewritten bytes
  bool cut_out = false;  // the raw text was removed from the bytes...
  std::string text;      // ...and is this (line ends and NULs as the parser gives them)
};

struct NoscriptRewrite {
  std::string bytes;                     // the input to parse
  std::vector<RenamedNoscript> renamed;  // by increasing offset
};

// Returns the rewritten input, or nothing when `html` holds no noscript start
// tag that the tokenizer would see as a tag (the input is then parsed as it
// stands). Costs one case-insensitive search when the text holds no
// "noscript" at all.
[[nodiscard]] std::optional<NoscriptRewrite> RewriteNoscript(std::string_view html);

}  // namespace pagetally::probe
