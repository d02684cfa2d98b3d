#include "net/query.h"

#include <gtest/gtest.h>

namespace pagetally::net {
namespace {

TEST(QueryValueTest, FirstWellFormedValueCounts) {
  struct Case {
    const char* query;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"config=a.yaml", "a.yaml"},
      {"config=", ""},
      {"config", ""},
      {"config=a&config=b", "a"},
      {"x=1&config=%2Fetc%2Fp+1.yaml", "/etc/p 1.yaml"},
      {"config=%zz&config=b", "b"},   // a bad escape drops the pair
      {"config=a;b&config=c", "c"},   // so does a semicolon
      {"config=a%3Bb", "a;b"},        // an escaped semicolon is fine
      {"con%66ig=x", "x"},
      {"other=1", std::nullopt},
      {"config=%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(QueryValue(c.query, "config"), c.want);
  }
}

}  // namespace
}  // namespace pagetally::net
