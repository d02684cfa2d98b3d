// The top-level shape of an XPath 1.0 expression, read with the lexical rules
// of XPath 1.0 (section 3.7), so that the selection can list a union's
// operands left first and a top-level reverse() in reverse order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pagetally::probe {

// When `expression` is, at its top level, a union of two or more operands
// and nothing else ("//a | //b[x|y] | (//c)"), returns the operands in order,
// without surrounding white space. Returns an empty vector when the top level
// holds no "|" or holds any other operator than "|", "/" and "//" (then "|"
// binds tighter than that operator and the union is not the whole
// expression), and when the expression cannot be tokenised.
[[nodiscard]] std::vector<std::string_view> SplitTopLevelUnion(std::string_view expression);

// When `expression` is one call of the function reverse and nothing else,
// returns the text of its argument list (for "reverse( //a )", " //a ").
[[nodiscard]] std::optional<std::string_view> ReverseArgument(std::string_view expression);

// When `expression` is wholly enclosed in one pair of parentheses, returns
// the text inside them ("(//a | //b)" gives "//a | //b"; "(//a)[1]" gives
// nothing).
[[nodiscard]] std::optional<std::string_view> InsideParentheses(std::string_view expression);

}  // namespace pagetally::probe
