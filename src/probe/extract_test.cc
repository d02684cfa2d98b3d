/*
 * Tests ParseSelector and NormalizeNumericValue from outside. ExtractTest routes the process
 * logger into an in-memory list of lines, with a formatter that writes only the level word and the
 * message, so the single warning for a multi-node selection can be compared exactly. Table-driven
 * cases cover how the HTML tree is built, the inner text of each kind of node, selection order,
 * the extra XPath functions, results that are not node-sets and the exact error messages, plus a
 * parse abandoned under a time limit. The NormalizeNumericValue tables check separators, Unicode
 * trimming, special float spellings and failure messages without any logging setup.
 */
#include "probe/extract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/setup.h"
#include "log/test_writer.h"

namespace pagetally::probe {
namespace {

// "<level word> <message>" per line.
class PlainFormatter final : public log::Formatter {
 public:
  // The int argument is unused; each record becomes one line, so each entry of lines_ ends with a
  // newline.
  void Format(const log::Record& record, int, std::string& out) override {
    out.append(log::LevelWord(record.level));
    out.push_back(' ');
    out.append(record.message);
    out.push_back('\n');
  }
};

// Fixture that captures the process logger's output for each test.
class ExtractTest : public ::testing::Test {
 protected:
  // Resets the logger, then replaces writer and formatter so that every record of the test lands
  // in lines_ as "<level> <message>" plus a newline.
  void SetUp() override {
    log::InitDefaultLog();
    log::ProcessLogger().SetWriter(std::make_unique<log::MemoryWriter>(&lines_));
    log::ProcessLogger().SetFormatter(std::make_unique<PlainFormatter>());
  }
  // Restores the default log setup so the next test starts from it.
  void TearDown() override { log::InitDefaultLog(); }

  std::vector<std::string> lines_;
};

// The exact captured line for the multi-node warning: level word "warning", the message, and the
// newline PlainFormatter appends.
constexpr std::string_view kMoreThanOne =
    "warning more than one element was returned by the XPath expression. only the value of the "
    "first element will be exported\n";

struct SelectorCase {
  std::string_view html;
  std::string_view expression;
  std::string_view want;  // the text, or the error message when `fails`
  // Defaulted, so cases that expect text can leave it out.
  bool fails = false;
};

TEST_F(ExtractTest, ParseSelector) {
  const SelectorCase cases[] = {
      // The tree is built as a browser builds it.
      {"<table><tr><td>1,234.56</td></tr></table>", "/html/body/table/tbody/tr/td", "1,234.56"},
      {"<p>1&nbsp;234</p>", "//p", "1\u00a0234"},
      {"<p>&#49;&#x32;3&euro;</p>", "//p", "123\xe2\x82\xac"},
      {"<p>5<script>if (a < b) x = '<i>1</i>';</script></p>", "//script",
       "if (a < b) x = '<i>1</i>';"},
      {"<style>p > b { color: red }</style>", "//style", "p > b { color: red }"},
      {"<noscript><span>42</span></noscript>", "//noscript", "<span>42</span>"},
      {"<body><noscript><span>42</span></noscript>", "//noscript/span",
       "no elements returned by the XPath expression `//noscript/span`", true},
      // Inner text of the kinds of node.
      {"<table><tr><td><b>12</b><i><u>3</u>4</i></td></tr></table>", "//td", "1234"},
      {"<td> 12 \n</td>", "//body", " 12 \n"},
      {"<p>a<!--b-->c</p>", "//p", "ac"},
      {"<p>a<!--b-->c</p>", "//p/comment()", ""},
      {"<p>a<!--b-->c</p>", "//p/text()[2]", "c"},
      {"<p data-v=\"7.5\">x</p>", "//p/@data-v", "7.5"},
      {"<title>T</title><p>x</p>", "/", "Tx"},
      // Order of the selection.
      {"<p>1</p><p>2</p><p>3</p>", "//p", "1"},
      {"<p id=a>1</p><p id=b>2</p>", "//p[@id='b'] | //p[@id='a']", "2"},
      {"<p id=a>1</p><p id=b>2</p>", "(//p[@id='b'] | //p)", "2"},
      {"<p>1</p><p>2</p><p>3</p>", "reverse(//p)", "3"},
      {"<p>1</p><p>2</p>", "//p[last()]", "2"},
      // The extra functions.
      {"<p id=one>1</p><p id=two>2</p>", "//p[ends-with(@id, 'wo')]", "2"},
      {"<p class=A>1</p><p class=B>2</p>", "//p[lower-case(@class) = 'b']", "2"},
      {"<p>x</p><p>v12</p>", "//p[matches(., '^v\\d+$')]", "v12"},
      {"<p>x</p><p>V12</p>", "//p[matches(., '^v\\d+$', 'i')]", "V12"},
      {"<p>a-1</p><p>b-2</p>", "//p[replace(., '(\\w)-(\\d)', '$2$1') = '2b']", "b-2"},
      {"<li>a</li><li>b</li><p>x</p>", "//p[string-join(//li, '+') = 'a+b']", "x"},
      // Results that are not node-sets, and empty selections.
      {"<table><tr><td>1</td></tr><tr><td>2</td></tr></table>", "count(//tr)",
       "no elements returned by the XPath expression `count(//tr)`", true},
      {"<p>1</p>", "string(//p)", "no elements returned by the XPath expression `string(//p)`",
       true},
      {"<p>1</p>", "//div", "no elements returned by the XPath expression `//div`", true},
      // Errors of the expression.
      {"<p>1</p>", "//p[",
       "error querying the XPath expression `//p[`. error: invalid expression at offset 4", true},
      {"<p>1</p>", "//p[1",
       "error querying the XPath expression `//p[1`. error: invalid predicate at offset 5", true},
      {"<p>1</p>", "//p[text()='1']]",
       "error querying the XPath expression `//p[text()='1']]`. error: invalid expression at "
       "offset 15",
       true},
      {"<p>1</p>", "//p[matches(., '(')]",
       "error querying the XPath expression `//p[matches(., '(')]`. error: matches: invalid "
       "regular expression \"(\": missing ): (",
       true},
      {"<p>1</p>", "//p[nosuch(.)]",
       "error querying the XPath expression `//p[nosuch(.)]`. error: unknown function", true},
  };
  // ParseSelector is called without options, so the default bounds of ExtractOptions apply.
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " " + std::string(c.expression));
    const auto got = ParseSelector(c.html, c.expression);
    if (c.fails) {
      // An ASSERT inside the loop stops the test at the first case whose outcome is of the wrong
      // kind; the streamed text shows the unexpected value or error.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message, c.want);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A call logs at most one warning, however many nodes it selects: three paragraphs give one line.
TEST_F(ExtractTest, WarnsOnceWhenMoreThanOneNodeIsSelected) {
  const auto three = ParseSelector("<p>1</p><p>2</p><p>3</p>", "//p");
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three, "1");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], kMoreThanOne);

  lines_.clear();
  // The union lists //p[2] first and the answer is "2": the first node comes from the left
  // operand, not from document order.
  const auto union_of_two = ParseSelector("<p id=a>1</p><p id=b>2</p>", "//p[2] | //p[1]");
  ASSERT_TRUE(union_of_two.has_value());
  EXPECT_EQ(*union_of_two, "2");
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(kMoreThanOne)});

  lines_.clear();
  // The same node on both sides of a union counts once.
  ASSERT_TRUE(ParseSelector("<p>1</p>", "//p | //p").has_value());
  // Neither a union of one node with itself nor //p[1] on two paragraphs selects more than one
  // node, so lines_ stays empty after both calls.
  ASSERT_TRUE(ParseSelector("<p>1</p><p>2</p>", "//p[1]").has_value());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ExtractTest, AbandonedParseIsALoadError) {
  std::string page;
  // 200000 unclosed "<div>" tags make a page of one million bytes; the test relies on parsing it
  // taking longer than the 200 ms limit set below.
  for (int i = 0; i < 200000; ++i) page += "<div>";
  ExtractOptions options;
  options.html.max_time = std::chrono::milliseconds(200);
  const auto got = ParseSelector(page, "//div", options);
  ASSERT_FALSE(got.has_value());
  // The parser's cause follows the fixed load-error text.
  EXPECT_EQ(got.error().message,
            "error loading the response body into XPath nodes. error: parser time limit of 200 "
            "ms exceeded");
}

// Each case gives text, thousands separator and decimal separator; empty separators, as in the
// last case, match nothing.
TEST(NormalizeNumericValueTest, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    std::string_view thousands;
    std::string_view decimal;
    double want;
  } cases[] = {
      {"1,234.56", ",", ".", 1234.56},
      {"1.234,56", ".", ",", 1234.56},
      {"1.5", ".", ".", 15},  // removing the thousands separator comes first
      {" \t1,234\n", ",", ".", 1234},
      {"\u00a01,234.5\u00a0", ",", ".", 1234.5},
      {"\u202f12\u3000", ",", ".", 12},
      {"1 234,5", " ", ",", 1234.5},
      {"1\u00a0234,5", "\u00a0", ",", 1234.5},
      {"1'234'567.25", "'", ".", 1234567.25},
      {"1...5", "..", ".", 1.5},  // non-overlapping, from the left
      {"-1,000", ",", ".", -1000},
      {"NaN", ",", ".", std::numeric_limits<double>::quiet_NaN()},
      {"-Inf", ",", ".", -inf},
      {"infinity", ",", ".", inf},
      {"InFiNiTy", ",", ".", inf},
      {"0x1p-2", ",", ".", 0.25},
      {"1_000", ",", ".", 1000},
      {"1e3", ",", ".", 1000},
      {"12", "", "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = NormalizeNumericValue(c.text, c.thousands, c.decimal);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // NaN compares unequal to itself, so a NaN expectation is checked with isnan instead of
    // EXPECT_EQ.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(*got));
    } else {
      // Exact equality holds because, for example, "1234.56" after normalizing parses to the same
      // nearest double as the literal 1234.56.
      EXPECT_EQ(*got, c.want);
    }
  }
}

// All failures use "," and "."; the message quotes the text after separator removal and trimming,
// so "$1,234" appears as "$1234".
TEST(NormalizeNumericValueTest, Failures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"1 234", R"(error parsing value 1 234 to a float. error: parsing "1 234": invalid syntax)"},
      {" 1 234 ",
       R"(error parsing value 1 234 to a float. error: parsing "1 234": invalid syntax)"},
      {"$1,234", R"(error parsing value $1234 to a float. error: parsing "$1234": invalid syntax)"},
      {"12 kg", R"(error parsing value 12 kg to a float. error: parsing "12 kg": invalid syntax)"},
      {"", R"(error parsing value  to a float. error: parsing "": invalid syntax)"},
      {" \xc2\xa0 ", R"(error parsing value  to a float. error: parsing "": invalid syntax)"},
      {"1e400",
       R"(error parsing value 1e400 to a float. error: parsing "1e400": value out of range)"},
      {"1__0", R"(error parsing value 1__0 to a float. error: parsing "1__0": invalid syntax)"},
      {"_1", R"(error parsing value _1 to a float. error: parsing "_1": invalid syntax)"},
      {"1_", R"(error parsing value 1_ to a float. error: parsing "1_": invalid syntax)"},
      {"-nan", R"(error parsing value -nan to a float. error: parsing "-nan": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = NormalizeNumericValue(c.text, ",", ".");
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message, c.message);
  }
}

}  // namespace
}  // namespace pagetally::probe
