/*
 * Table-driven tests of the three top-level expression readers: each test lists expressions with
 * the result expected from SplitTopLevelUnion, ReverseArgument or InsideParentheses, and checks
 * every case in turn. The cases cover "|" inside literals, predicates and parentheses; names that
 * hold "-" or a prefix; "*" as a name test; top-level operators that stop a split; and text that
 * cannot be tokenised.
 */
#include "probe/xpath_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagetally::probe {
namespace {

// An empty want means the expression must not be split.
TEST(SplitTopLevelUnionTest, SplitsOnlyAWholeUnion) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view expression;
    V want;
  } cases[] = {
      {"//a | //b", {"//a", "//b"}},
      {"//a|//b|//c", {"//a", "//b", "//c"}},
      {" //td[1] | /html/body//span ", {"//td[1]", "/html/body//span"}},
      {"//a[@x='|'] | //b", {"//a[@x='|']", "//b"}},
      {"//a[b | c] | (//d | //e)", {"//a[b | c]", "(//d | //e)"}},
      {"//a[contains(., \"|\")] | //b", {"//a[contains(., \"|\")]", "//b"}},
      {"//*|//div", {"//*", "//div"}},
      {"//ends-with | //div", {"//ends-with", "//div"}},
      {"child::div | @*", {"child::div", "@*"}},
      // No union at the top level.
      {"//a", {}},
      {"//a[b | c]", {}},
      {"(//a | //b)", {}},
      {"'a | b'", {}},
      // "|" binds tighter than these operators: the union is not the whole.
      {"count(//a) + //b | //c", {}},
      {"//a | //b = 'x'", {}},
      {"//a or //b | //c", {}},
      {"-//a | //b", {}},
      {"//a | //b * 2", {}},
      {"//a | //b div 2", {}},
      {"//a | //b != //c", {}},
      // Not tokenisable.
      {"//a | 'unclosed", {}},
  };
  // SCOPED_TRACE puts the failing expression into each failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(SplitTopLevelUnion(c.expression), c.want);
  }
}

// Besides whole calls, checks that a call followed by a predicate or union, a nested call, a
// prefixed name and a path step named reverse are all refused.
TEST(ReverseArgumentTest, OnlyAWholeCall) {
  struct Case {
    std::string_view expression;
    std::optional<std::string_view> want;
  } cases[] = {
      {"reverse(//a)", "//a"},
      {" reverse ( //a | //b ) ", " //a | //b "},
      {"reverse(//a[f(x)])", "//a[f(x)]"},
      {"reverse(//a)[1]", std::nullopt},
      {"reverse(//a) | //b", std::nullopt},
      {"count(reverse(//a))", std::nullopt},
      {"x:reverse(//a)", std::nullopt},
      {"//reverse", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(ReverseArgument(c.expression), c.want);
  }
}

// Checks that only one outer pair that spans the whole text counts, keeping the inner text with
// its white space.
TEST(InsideParenthesesTest, OnlyWhollyEnclosed) {
  struct Case {
    std::string_view expression;
    std::optional<std::string_view> want;
  } cases[] = {
      {"(//a | //b)", "//a | //b"},    {" ( (//a) ) ", " (//a) "},  {"(//a)[1]", std::nullopt},
      {"(//a) | (//b)", std::nullopt}, {"(1) + (2)", std::nullopt}, {"//a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(InsideParentheses(c.expression), c.want);
  }
}

}  // namespace
}  // namespace pagetally::probe
