/*
 * Checks that NewLandingPage renders the exact page layout with values inserted unescaped and
 * links in the given order, that an empty style sheet selects BuiltinStyleSheet, and that the
 * handler from AsHandler answers only the root path. Helpers build the page, split a target into
 * path and query the way a server would, and flatten response headers so whole header lists can be
 * compared.
 */
#include "http/landing_page.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pagetally::http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Copies headers into name/value pairs in their order, so one EXPECT_EQ fails on any extra,
// missing or reordered header.
Headers HeadersOf(const net::Response& r) {
  Headers out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

const std::vector<LandingPageLinks> kLinks = {
    {"/metrics", "Metrics"},
    {"/probe", "Probe"},
    {"/healthz", "Health Check"},
};

// On failure this records the template's error message but still returns a handler with an empty
// page, so the test goes on and reports its other mismatches instead of dereferencing an empty
// Result.
LandingPageHandler MustBuild(std::string_view css, std::string_view name,
                             const std::vector<LandingPageLinks>& links,
                             std::string_view version) {
  auto page = NewLandingPage(css, name, links, version);
  EXPECT_TRUE(page.has_value()) << page.error().message;
  return page ? *page : LandingPageHandler("");
}

// Splits the target at its first '?': "/?config=x&y" gives path "/" and query "config=x&y", "/?"
// gives path "/" and an empty query, and a target without '?' is all path because substr up to
// npos takes the rest. The path is not percent-decoded, so "/%2F" stays "/%2F" and is not the
// root.
net::Request RequestFor(std::string method, std::string target) {
  net::Request r;
  r.method = std::move(method);
  r.target = target;
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  return r;
}

TEST(LandingPageTest, RendersTheWholePage) {
  const LandingPageHandler page =
      MustBuild("body { color: red; }", "pagetally", kLinks, "1.0.0");
  // The raw string pins every byte of the layout, including the four-space indents, the style
  // sheet on a line of its own and the newline after </html>.
  EXPECT_EQ(page.page(), R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>pagetally</title>
    <style>
body { color: red; }
    </style>
</head>
<body>
    <h1>pagetally</h1>
    <ul>
        <li><a href="/metrics">Metrics</a></li>
        <li><a href="/probe">Probe</a></li>
        <li><a href="/healthz">Health Check</a></li>
    </ul>
    <p class="version">Version: 1.0.0</p>
</body>
</html>
)");
}

TEST(LandingPageTest, InsertsValuesUnescaped) {
  const LandingPageHandler page =
      MustBuild("a::after { content: \"<&>\"; }", "R&D <exporter>",
                {{"/m?a=1&b=2", "<b>Metrics</b> & more"}}, "2.0 \"<beta>\"");
  const std::string& html = page.page();
  for (std::string_view want : {
           std::string_view("<title>R&D <exporter></title>"),
           std::string_view("<h1>R&D <exporter></h1>"),
           std::string_view("<li><a href=\"/m?a=1&b=2\"><b>Metrics</b> & more</a></li>"),
           std::string_view("<p class=\"version\">Version: 2.0 \"<beta>\"</p>"),
           std::string_view("a::after { content: \"<&>\"; }"),
       }) {
    SCOPED_TRACE(want);
    EXPECT_NE(html.find(want), std::string::npos);
  }
  // No entity appears anywhere in the page, so none of the ampersands or angle brackets in the
  // inputs were escaped.
  EXPECT_EQ(html.find("&amp;"), std::string::npos);
  EXPECT_EQ(html.find("&lt;"), std::string::npos);
}

TEST(LandingPageTest, LinksFollowTheListGivenEvenWhenEmpty) {
  const LandingPageHandler custom =
      MustBuild("x", "n", {{"/custom/metrics/", "Metrics"}}, "v");
  EXPECT_NE(custom.page().find("    <ul>\n        <li><a href=\"/custom/metrics/\">Metrics</a></li>\n"
                               "    </ul>\n"),
            std::string::npos);
  const LandingPageHandler none = MustBuild("x", "n", {}, "v");
  EXPECT_NE(none.page().find("    <ul>\n    </ul>\n"), std::string::npos);
}

TEST(LandingPageTest, EmptyStyleSheetMeansTheBuiltInOne) {
  const LandingPageHandler page = MustBuild("", "pagetally", kLinks, "1.0.0");
  // The built-in sheet must sit between the style tags exactly where a given sheet would, on its
  // own line.
  const std::string want = "    <style>\n" + std::string(BuiltinStyleSheet()) + "\n    </style>\n";
  EXPECT_NE(page.page().find(want), std::string::npos);
  // The look the page promises: the gradient, the narrow-window rules and
  // the endless motion.
  for (std::string_view part : {"linear-gradient(45deg, #6e7dff, #00b5e2)",
                                "@media (max-width: 768px)", "@keyframes fadeIn",
                                "infinite"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(BuiltinStyleSheet().find(part), std::string_view::npos);
  }
}

TEST(LandingPageTest, ServesThePageOnlyAtTheRoot) {
  const LandingPageHandler page = MustBuild("", "pagetally", kLinks, "1.0.0");
  struct Case {
    const char* method;
    const char* target;
    bool want_page;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/?config=x&y", true},
      {"POST", "/", true},
      {"HEAD", "/", true},
      {"DELETE", "/?", true},
      {"GET", "/index.html", false},
      {"GET", "/healthz/", false},
      {"POST", "/nothing/here?x=1", false},
      {"GET", "/%2F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.target);
    net::Response got;
    // Each case takes a fresh AsHandler, which shares the same page bytes; the reply lambda stores
    // the response into `got` by reference.
    page.AsHandler()(RequestFor(c.method, c.target), [&](net::Response r) { got = std::move(r); });
    if (c.want_page) {
      EXPECT_EQ(got.status, 200u);
      EXPECT_EQ(HeadersOf(got), (Headers{{"Content-Type", "text/html; charset=UTF-8"}}));
      EXPECT_EQ(got.body, page.page());
    } else {
      // The 404 carries a plain-text type and nosniff, and its body ends in a newline.
      EXPECT_EQ(got.status, 404u);
      EXPECT_EQ(HeadersOf(got), (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                         {"X-Content-Type-Options", "nosniff"}}));
      EXPECT_EQ(got.body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace pagetally::http
