/*
 * Tests for XPathDocument: HTML is parsed with FromHtml, queried with Select, and the selected
 * nodes are read back with InnerText. Doc and Texts wrap those calls so that each case compares a
 * single string, including error cases. The cases cover the order of unions and reverse(), the
 * extra functions and their flags, error messages and where they go, the operation limit, how text
 * nodes are split, and a 100,000-level tree on a small stack.
 */
#include "probe/xpath.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pagetally::probe {
namespace {

// Parses `html` and records a test failure carrying the parser's message when parsing fails.
XPathDocument Doc(std::string_view html) {
  auto doc = XPathDocument::FromHtml(html);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  return std::move(*doc);
}

// The inner texts of the whole selection, joined by "|".
std::string Texts(const XPathDocument& doc, std::string_view expression) {
  auto nodes = doc.Select(expression);
  // Errors become text, so error cases sit in the same table as results, e.g. "//p[" gives "error:
  // invalid expression at offset 4".
  if (!nodes) return "error: " + nodes.error().message;
  std::string out;
  for (size_t i = 0; i < nodes->size(); ++i) {
    // Puts the separator before every node but the first, so three nodes give "1|2|3" and an empty
    // selection gives "".
    if (i > 0) out.push_back('|');
    out.append(nodes->InnerText(i));
  }
  return out;
}

// Three li elements with ids a, b and c, where a and c have class x, then a p outside the list, so
// the texts 1 to 4 follow document order.
constexpr std::string_view kList =
    "<ul><li id=a class=x>1</li><li id=b>2</li><li id=c class=x>3</li></ul><p id=p>4</p>";

TEST(XPathTest, SelectionOrder) {
  const XPathDocument doc = Doc(kList);
  struct Case {
    std::string_view expression;
    std::string_view want;
  } cases[] = {
      {"//li", "1|2|3"},
      {"//li[@class='x']", "1|3"},
      // Reverse axes still give document order.
      {"//li[3]/preceding-sibling::li", "1|2"},
      // Unions: left operand first, each node once.
      {"//p | //li", "4|1|2|3"},
      {"//li[@id='c'] | //li[@id='a'] | //li[@id='b']", "3|1|2"},
      {"//li[2] | //li", "2|1|3"},
      {"(//li[3] | //li[1])", "3|1"},
      {"//li[3] | (//p | //li[1])", "3|4|1"},
      {"(//*[self::p | self::li])[last()] | //li[1]", "4|1"},  // inner union: document order
      // reverse() at the top level, and inside a union.
      {"reverse(//li)", "3|2|1"},
      {"reverse(//li | //p)", "4|3|2|1"},
      {"reverse(//li) | //p", "3|2|1|4"},
      {"reverse(reverse(//li))", "1|2|3"},
      // Not node-sets: nothing selected.
      {"count(//li)", ""},
      {"string(//li)", ""},
      {"//li = '2'", ""},
      {"//nothing", ""},
  };
  // SCOPED_TRACE adds the expression to any failure, because every case reaches the same
  // EXPECT_EQ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Texts(doc, c.expression), c.want);
  }
}

TEST(XPathTest, ExtraFunctions) {
  // The first paragraph has É and ß, so lower-case must map É to é and leave ß alone. The third
  // has a newline for the m and s flags, and the fourth has a dot for the q flag.
  const XPathDocument doc =
      Doc("<p id=one>Stra\u00dfe \u00c9T\u00c9</p><p id=two>a-1 b-2</p>"
          "<p id=three>line1\nline2</p><p id=four>x.y</p>");
  struct Case {
    std::string_view expression;
    std::string_view want;
  } cases[] = {
      {"//p[ends-with(@id, 'wo')]/@id", "two"},
      {"//p[ends-with(@id, '')]/@id", "one|two|three|four"},
      {"//p[lower-case(.) = 'stra\u00dfe \u00e9t\u00e9']/@id", "one"},
      {"//p[matches(., '\\d')]/@id", "two|three"},
      {"//p[matches(., '^A-1', 'i')]/@id", "two"},
      {"//p[matches(., '^line2$')]/@id", ""},
      {"//p[matches(., '^line2$', 'm')]/@id", "three"},
      {"//p[matches(., 'line1.line2')]/@id", ""},
      {"//p[matches(., 'line1.line2', 's')]/@id", "three"},
      {"//p[matches(., 'a - 1', 'x')]/@id", "two"},
      {"//p[matches(., 'x.y', 'q')]/@id", "four"},
      {"//p[matches(., 'x\\.y', 'q')]/@id", ""},
      {"//p[replace(., '(\\w)-(\\d)', '$2$1') = '1a 2b']/@id", "two"},
      {"//p[replace(., '(\\w)-(\\d)', '[$0]') = '[a-1] [b-2]']/@id", "two"},
      // $12 with one group is group 1 followed by "2"; \$ and \\ are literal.
      {"//p[replace(., '(a)-1', '$12') = 'a2 b-2']/@id", "two"},
      {"//p[replace(., 'a-1', '\\$\\\\') = '$\\ b-2']/@id", "two"},
      {"//p[replace(., 'B', 'c', 'i') = 'a-1 c-2']/@id", "two"},
      {"//p[string-join(//p/@id, ',') = 'one,two,three,four']/@id", "one|two|three|four"},
      {"//p[string-join(//p/@id) = 'onetwothreefour'][1]/@id", "one"},
      {"//p[string-join('a', 'b', '-') = 'a-b'][1]/@id", "one"},
      {"reverse(//p)[1]/@id", "four"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Texts(doc, c.expression), c.want);
  }
}

// The offset in a syntax error is 4 for the four-character "//p[" and 0 for the empty expression.
// id() and lang() are expected to be refused as unknown functions.
TEST(XPathTest, Errors) {
  const XPathDocument doc = Doc("<p>a</p>");
  struct Case {
    std::string_view expression;
    std::string_view want;
  } cases[] = {
      {"//p[", "error: invalid expression at offset 4"},
      {"", "error: invalid expression at offset 0"},
      {"//p[matches(., '[')]", "error: matches: invalid regular expression \"[\": missing ]: ["},
      {"//p[matches(., 'a', 'z')]", "error: matches: invalid regular expression flags \"z\""},
      {"//p[replace(., 'x*', '-')]", "error: replace: the pattern \"x*\" matches the empty text"},
      {"//p[replace(., 'a', '$')]",
       "error: replace: invalid replacement \"$\": $ must be followed by a digit"},
      {"//p[replace(., 'a', '\\n')]",
       "error: replace: invalid replacement \"\\\\n\": \\ must be followed by \\ or $"},
      {"//p[ends-with(.)]", "error: ends-with: wrong number of arguments (1)"},
      {"reverse('a')", "error: reverse: the argument is not a node-set"},
      {"count(//p) | //p", "error: invalid type"},
      {"id('a')", "error: unknown function"},
      {"//p[lang('en')]", "error: unknown function"},
      {"//x:p", "error: undefined namespace prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Texts(doc, c.expression), c.want);
  }
}

// Three kinds of failure are checked: a syntax error, an unknown function and a bad pattern inside
// an extension function. Each must be reported only through the returned error.
TEST(XPathTest, ErrorsAreNotWrittenToStandardError) {
  const XPathDocument doc = Doc("<p>a</p>");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(doc.Select("//p[").has_value());
  EXPECT_FALSE(doc.Select("nosuch()").has_value());
  EXPECT_FALSE(doc.Select("//p[matches(., '(')]").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A failing evaluation and a good one run at the same time, 200 times each, so their runs overlap.
// The good one must never pick up the other's error, which shows that error state belongs to each
// evaluation.
TEST(XPathTest, ErrorsStayWithTheirEvaluation) {
  const XPathDocument bad = Doc("<p>a</p>");
  const XPathDocument good = Doc("<p>b</p>");
  std::vector<std::string> results(2);
  std::thread t1([&] {
    for (int i = 0; i < 200; ++i) results[0] = Texts(bad, "//p[matches(., '(')]");
  });
  std::thread t2([&] {
    for (int i = 0; i < 200; ++i) results[1] = Texts(good, "//p");
  });
  t1.join();
  t2.join();
  EXPECT_EQ(results[1], "b");
  EXPECT_EQ(Texts(good, "//p"), "b");
}

TEST(XPathTest, OperationLimit) {
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<p>x</p>";
  const XPathDocument doc = Doc(page);
  XPathOptions options;
  options.max_operations = 10000;
  // For each of the 200 p elements the predicate counts all p elements and the preceding ones.
  // That is tens of thousands of node visits, well past the 10,000 allowed.
  const auto got = doc.Select("//p[count(//p) > count(preceding::p)]", options);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "operation limit exceeded");
  // With the same options a small query still succeeds, so the failed call's count does not carry
  // over.
  EXPECT_EQ(doc.Select("//p[1]", options)->size(), 1u);
}

TEST(XPathTest, TreeKeepsTextNodesApart) {
  // CDATA in foreign content, white space and comments are separate nodes.
  const XPathDocument doc = Doc("<p>a<!--c-->b <b> </b></p><svg><![CDATA[x<y]]></svg>");
  // The comment splits "a" and "b " into two text nodes, and the trailing space is kept.
  EXPECT_EQ(Texts(doc, "//p/text()"), "a|b ");
  // The single space inside the b element is a third text node.
  EXPECT_EQ(Texts(doc, "//p//text()"), "a|b | ");
  EXPECT_EQ(Texts(doc, "//svg/text()"), "x<y");
  EXPECT_EQ(Texts(doc, "//comment()"), "");
  EXPECT_EQ(Texts(doc, "count(//comment())"), "");
  // The comment's string value is "c" in the predicate, yet the p's inner text "ab  " leaves it
  // out. The two spaces come from "b " and the b element.
  EXPECT_EQ(Texts(doc, "//p[comment() = 'c']"), "ab  ");
}

// Runs `body` on a new pthread with a 256 KiB stack and waits for it. std::thread offers no way to
// set the stack size.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // A capture-free lambda converts to the plain function pointer that pthread_create needs. It
  // calls the std::function passed through the void* argument.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)),
            0);
  // The attributes are only read when the thread is created, so they can be destroyed before the
  // join.
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Building, querying, taking inner text and freeing a tree 100,000 levels
// deep all work on a 256 KiB stack.
TEST(XPathTest, DeepTreeNeedsNoDeepStack) {
  // Only 100 of the 100,000 spans are closed explicitly, and the parser closes the rest at the end
  // of input. "12" sits in the innermost span and "34" in the span 100 levels up. So the first
  // span's text is "1234", and the innermost span, which is last in document order at index kDepth
  // - 1, has "12".
  constexpr int kDepth = 100000;
  std::string page;
  page.reserve(kDepth * 7);
  for (int i = 0; i < kDepth; ++i) page += "<span>";
  page += "12";
  for (int i = 0; i < 100; ++i) page += "</span>";
  page += "34";
  std::string first, innermost, count;
  RunOnSmallStack([&] {
    auto doc = XPathDocument::FromHtml(page);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    first = Texts(*doc, "(//span)[1]");
    innermost = Texts(*doc, "//span[not(*)]");
    auto all = doc->Select("//span");
    ASSERT_TRUE(all.has_value());
    count = std::to_string(all->size()) + " " + all->InnerText(kDepth - 1);
  });
  EXPECT_EQ(first, "1234");
  EXPECT_EQ(innermost, "12");
  EXPECT_EQ(count, "100000 12");
}

}  // namespace
}  // namespace pagetally::probe
