// XPath 1.0 queries, with the extra functions of xpath_functions.h, over a
// parsed HTML page. The query engine is not visible here.
//
// The tree queried holds the document node, HTML elements without namespace
// and with lower-case names, their attributes, text nodes and comments.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "probe/html_parser.h"
#include "util/error.h"

namespace pagetally::probe {

struct XPathOptions {
  // Engine steps one Select may take (node visits and similar), so that a
  // costly expression on a large page ends with an error: 50,000,000, some
  // seconds of work. An expression such as //td on a 1 MB page takes well
  // under 100,000.
  unsigned long max_operations = 50'000'000;
};

// The nodes an expression selected, in selection order. Refers into the
// XPathDocument it came from, which must outlive it. Not thread-safe.
class NodeList {
 public:
  NodeList();
  ~NodeList();
  NodeList(NodeList&&) noexcept;
  NodeList& operator=(NodeList&&) noexcept;

  [[nodiscard]] size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  // The inner text of node `index` (< size()): for an element or the
  // document, the texts of all text nodes below it joined in document order;
  // for a text node its text; for an attribute its value; for a comment the
  // empty text.
  [[nodiscard]] std::string InnerText(size_t index) const;

 private:
  friend class XPathDocument;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class XPathDocument {
 public:
  ~XPathDocument();
  XPathDocument(XPathDocument&&) noexcept;
  XPathDocument& operator=(XPathDocument&&) noexcept;

  // Parses `html` (see ParseHtml) and builds the tree. Fails with ParseHtml's
  // error, or "out of memory building the document tree".
  [[nodiscard]] static Result<XPathDocument> FromHtml(std::string_view html,
                                                      const HtmlParseLimits& limits = {});

  // Evaluates `expression` with the document node as the context node.
  // Selection order: document order, except that a top-level union lists
  // the nodes of its left operand (each node once) before those of its right
  // operand, and a top-level reverse(...) lists its argument's nodes last
  // first. A result that is a number, string or boolean gives an empty list.
  // The core functions id() and lang() are not offered.
  // Fails with the engine's error text when the expression does not compile
  // or its evaluation fails (a bad pattern, an unknown function, too many
  // steps). Writes nothing to standard error. Not thread-safe for one
  // document; different documents may be queried on different threads.
  [[nodiscard]] Result<NodeList> Select(std::string_view expression,
                                        const XPathOptions& options = {}) const;

 private:
  struct Impl;
  explicit XPathDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pagetally::probe
