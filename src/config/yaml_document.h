// The YAML adapter: reads the first document of a YAML text into a plain
// tree that keeps what the configuration readers need and yaml-cpp's node
// API hides: every mapping entry in order (repeated keys included), the line
// of each node, and whether a scalar was written plain or quoted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pagetally::config {

struct YamlNode {
  enum class Kind { kNull, kScalar, kMapping, kSequence };

  Kind kind = Kind::kNull;
  // For scalars: "?" when written plain, "!" when quoted or a block scalar,
  // otherwise the explicit tag as the parser expands it, for example
  // "tag:yaml.org,2002:str" for "!!str".
  std::string tag;
  std::string value;  // the scalar's text
  int line = 0;       // 1-based line where the node starts
  // A mapping holds key, value, key, value, ... in document order; a
  // sequence holds its items.
  std::vector<YamlNode> children;
};

// Upper bound on the nodes of one document, aliases counted as the copies
// they expand to; it keeps a small file with nested aliases from filling
// memory.
inline constexpr size_t kMaxYamlNodes = 100000;

// Reads the first document of `text`; later documents are not looked at.
// Returns std::nullopt when the text holds no document at all (empty, or
// only comments and blank lines); a document with no content ("---") is a
// kNull node. A plain null ("~", "null", or nothing) is a kNull node.
// Aliases are expanded into copies of their anchored node.
// Fails with "yaml: line <l>, column <c>: <reason>" on a syntax error,
// "yaml: line <l>: alias refers to the node that contains it" for a
// recursive alias, and "yaml: document exceeds <n> nodes" past kMaxYamlNodes.
// Never throws.
[[nodiscard]] Result<std::optional<YamlNode>> ReadFirstDocument(std::string_view text);

}  // namespace pagetally::config
