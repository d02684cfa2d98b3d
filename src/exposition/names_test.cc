/*
 * Table tests for the legacy-name check, for EscapeName under every scheme (allow-utf-8 is
 * expected to return its input), and for the round trip between scheme names and
 * ParseEscapingScheme.
 */
#include "exposition/names.h"

#include <gtest/gtest.h>

namespace pagetally::exposition {
namespace {

TEST(NamesTest, LegacyNames) {
  struct Case {
    std::string_view name;
    bool legacy;
  };
  // A digit is legal after the first place ("_x9") but not at the start ("9a"); any non-ASCII
  // byte, valid UTF-8 or not, makes a name non-legacy.
  const Case cases[] = {
      {"up", true},   {"shop_price", true}, {"a:b", true},    {"_x9", true},  {":", true},
      {"Z", true},    {"", false},          {"9a", false},    {"a-b", false}, {"my.metric", false},
      {"a b", false}, {"温度", false},      {"a\xff", false}, {"é", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidLegacyName(c.name), c.legacy);
  }
}

TEST(NamesTest, EscapingUnderEachScheme) {
  struct Case {
    std::string_view name;
    std::string_view underscores;
    std::string_view dots;
    std::string_view values;
  };
  // Trace of "__x.y" under values: the dot makes it non-legacy, so it gets "U__", each "_" doubles
  // to give "____", "x" stays, "." becomes "_2e_" and "y" stays, giving "U______x_2e_y".
  const Case cases[] = {
      // Legacy names are never changed.
      {"ok_name:x", "ok_name:x", "ok_name:x", "ok_name:x"},
      {"__x", "__x", "__x", "__x"},
      {"", "", "", ""},
      {"my.metric", "my_metric", "my_dot_metric", "U__my_2e_metric"},
      {"price-eur", "price_eur", "price__eur", "U__price_2d_eur"},
      {"1abc", "_abc", "__abc", "U___31_abc"},
      {"a_b.c", "a_b_c", "a__b_dot_c", "U__a__b_2e_c"},
      {"__x.y", "__x_y", "____x_dot_y", "U______x_2e_y"},
      {"温度", "__", "____", "U___6e29__5ea6_"},
      {"a😀", "a_", "a__", "U__a_1f600_"},
      {"a b", "a_b", "a__b", "U__a_20_b"},
      {"a\xff"
       "b",
       "a_b", "a__b", "U__a_FFFD_b"},
      {"\xe6\xb8", "__", "____", "U___FFFD__FFFD_"},  // truncated sequence
      {".", "_", "_dot_", "U___2e_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kUnderscores), c.underscores);
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kDots), c.dots);
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kValues), c.values);
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kAllowUtf8), c.name);
  }
}

TEST(NamesTest, SchemeNames) {
  struct Case {
    std::string_view text;
    std::optional<EscapingScheme> scheme;
  };
  // Matching is exact: a change of case, a missing hyphen or a trailing space makes the text
  // unknown.
  const Case cases[] = {
      {"underscores", EscapingScheme::kUnderscores},
      {"dots", EscapingScheme::kDots},
      {"values", EscapingScheme::kValues},
      {"allow-utf-8", EscapingScheme::kAllowUtf8},
      {"", std::nullopt},
      {"Dots", std::nullopt},
      {"allow-utf8", std::nullopt},
      {"underscores ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseEscapingScheme(c.text), c.scheme);
    if (c.scheme) {
      EXPECT_EQ(EscapingSchemeName(*c.scheme), c.text);
    }
  }
}

}  // namespace
}  // namespace pagetally::exposition
