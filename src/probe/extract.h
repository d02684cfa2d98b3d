// Value extraction from a fetched page: select a node with an XPath
// expression, take its inner text, and turn that text into a number with the
// page's separators.
#pragma once

#include <string>
#include <string_view>

#include "probe/html_parser.h"
#include "probe/xpath.h"
#include "util/error.h"

namespace pagetally::probe {

struct ExtractOptions {
  HtmlParseLimits html;  // bounds of the HTML parse (see html_parser.h)
  XPathOptions xpath;    // bounds of the evaluation (see xpath.h)
};

// Parses `body` as HTML, evaluates `expression` from the document node and
// returns the inner text of the first selected node (selection order and the
// inner text are described in xpath.h). When more than one node is selected,
// logs at warning level, once, "more than one element was returned by the
// XPath expression. only the value of the first element will be exported".
// Fails with
//   "error loading the response body into XPath nodes. error: <cause>"
//       when the parse is abandoned (a bound of options.html, or stopping);
//   "error querying the XPath expression `<expression>`. error: <cause>"
//       when the expression does not compile or its evaluation fails;
//   "no elements returned by the XPath expression `<expression>`"
//       when no node is selected or the result is not a node-set.
// Thread-safe: every call has its own tree and evaluation.
[[nodiscard]] Result<std::string> ParseSelector(std::string_view body, std::string_view expression,
                                                const ExtractOptions& options = {});

// Turns a scraped text into a number: removes every occurrence of
// `thousands_separator` (non-overlapping, from the left), replaces every
// occurrence of `decimal_separator` by ".", trims Unicode white space at both
// ends and parses the rest with ParseFloat (number.h). An empty separator
// matches nothing. Fails with
//   "error parsing value <trimmed text> to a float. error: <cause>".
[[nodiscard]] Result<double> NormalizeNumericValue(std::string_view text,
                                                   std::string_view thousands_separator,
                                                   std::string_view decimal_separator);

}  // namespace pagetally::probe
