/*
 * Checks that Wrap substitutes only the first placeholder and that PosixError produces the
 * "<context>: <system text>" form.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace pagetally {
namespace {

// Only the first %s, %v or %w is replaced; "%%" is not treated as an escape, and a lone "%" at the
// end stays as it is.
TEST(WrapTest, ReplacesFirstPlaceholder) {
  struct Case {
    const char* format;
    const char* cause;
    const char* want;
  } cases[] = {
      {"error parsing config file: %s", "boom", "error parsing config file: boom"},
      {"加载配置失败: %v", "x", "加载配置失败: x"},
      {"invalid URI format: %w", "bad", "invalid URI format: bad"},
      {"no placeholder", "x", "no placeholder"},
      {"%s and %s", "a", "a and %s"},
      {"100%% %s", "a", "100%% a"},
      {"trailing %", "a", "trailing %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Wrap(c.format, Error{c.cause}).message, c.want);
  }
}

// The expected text is the system's wording for ENOENT.
TEST(PosixErrorTest, AppendsSystemText) {
  EXPECT_EQ(PosixError("open /x", ENOENT).message, "open /x: No such file or directory");
}

}  // namespace
}  // namespace pagetally
