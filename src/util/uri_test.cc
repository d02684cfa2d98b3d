/*
 * Table-driven check of ValidateURI. Each case pairs an input with the exact message it must fail
 * with, or with an empty string when the input must be accepted, and one loop runs every row.
 * Messages are compared in full, so any change to a cause's wording or quoting has to be made in
 * this table as well.
 */
#include "util/uri.h"

#include <gtest/gtest.h>

namespace pagetally {
namespace {

TEST(ValidateURITest, Table) {
  struct Case {
    const char* text;
    const char* want;  // empty: valid
  } cases[] = {
      {"http://example.com/x", ""},
      {"https://example.com", ""},
      {"HTTPS://example.com/", ""},
      {"HtTp://h:8080/p?q=1", ""},
      {"http://[::1]:80/", ""},
      {"http://user:pa%20ss@h/", ""},
      {"http://h/path?%zz", ""},  // the query is not checked
      {"http://h:/", ""},         // empty port
      {"ftp://example.com/file", "unsupported scheme: ftp"},
      {"FTP://example.com/file", "unsupported scheme: ftp"},
      {"localhost:9100/metrics", "unsupported scheme: localhost"},
      {"/metrics", "unsupported scheme: "},
      {"//host/path", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"example.com/path",
       R"(invalid URI format: parse "example.com/path": not an absolute URI or an absolute path)"},
      {"9foo:bar",
       R"(invalid URI format: parse "9foo:bar": not an absolute URI or an absolute path)"},
      {"", R"(invalid URI format: parse "": empty URI)"},
      {":foo", R"(invalid URI format: parse ":foo": missing protocol scheme)"},
      {"http://h:port/",
       R"(invalid URI format: parse "http://h:port/": invalid port ":port" after host)"},
      {"http://[::1]x/",
       R"(invalid URI format: parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(invalid URI format: parse "http://[::1/": missing ']' in host)"},
      {"http://exa mple.com/",
       R"(invalid URI format: parse "http://exa mple.com/": invalid character " " in host name)"},
      {"http://us{er@h/", R"(invalid URI format: parse "http://us{er@h/": invalid userinfo)"},
      {"http://h/%zz", R"(invalid URI format: parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(invalid URI format: parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/\n",
       R"(invalid URI format: parse "http://h/\n": invalid control character in URI)"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the input text, so the failing row can be found among the others.
    SCOPED_TRACE(c.text);
    const Status got = ValidateURI(c.text);
    // A row expects success when its `want` text is empty, tested through its first character. On
    // an unexpected failure, the error message is streamed into the report.
    if (*c.want == '\0') {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      // ASSERT rather than EXPECT, so `got.error()` on the next line is read only once failure is
      // established. An ASSERT returns from the whole test function, so one wrongly accepted input
      // stops all later rows.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

}  // namespace
}  // namespace pagetally
