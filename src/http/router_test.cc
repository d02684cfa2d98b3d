/*
 * Exercises Router through a fixture that registers five patterns, including the "/" catch-all and
 * the "/metrics/" subtree, and a Get helper that splits a target into path and query and captures
 * whatever the router replies. The table test checks status, body and Location for exact and
 * subtree matches, canonicalising redirects and a bad escape. The remaining tests cover the
 * method-dependent redirect body, refused registrations and the choice of the longest subtree
 * prefix.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace pagetally::http {
namespace {

// Each handler answers with its own name as the body, so a test can tell which route served a
// request.
net::Handler Named(std::string name) {
  return [name](const net::Request&, net::Reply reply) {
    net::Response r;
    r.body = name;
    reply(std::move(r));
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router_.Handle("/metrics/", Named("metrics")));
    ASSERT_TRUE(router_.Handle("/healthz", Named("healthz")));
    ASSERT_TRUE(router_.Handle("/probe", Named("probe")));
    ASSERT_TRUE(router_.Handle("/", Named("landing")));
    ASSERT_TRUE(router_.Handle("/favicon.ico", Named("icon")));
  }

  net::Response Get(std::string target, std::string method = "GET") {
    net::Request req;
    req.method = std::move(method);
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    net::Response got;
    // The reply lambda writes into `got` by reference; if nothing replies, Get returns a default
    // response.
    router_.Serve(req, [&](net::Response r) { got = std::move(r); });
    return got;
  }

  Router router_;
};

TEST_F(RouterTest, Routes) {
  struct Case {
    const char* target;
    unsigned status;
    const char* body;       // handler name, or the body
    const char* location;   // for redirects
  } cases[] = {
      {"/healthz", 200, "healthz", ""},
      {"/healthz?x=1", 200, "healthz", ""},
      {"/heal%74hz", 200, "healthz", ""},
      {"/healthz/", 200, "landing", ""},  // falls to "/"
      {"/probe", 200, "probe", ""},
      {"/", 200, "landing", ""},
      {"/nothing/here", 200, "landing", ""},
      {"/favicon.ico", 200, "icon", ""},
      {"/metrics/", 200, "metrics", ""},
      {"/metrics/a/b", 200, "metrics", ""},
      {"/metrics", 301, "<a href=\"/metrics/\">Moved Permanently</a>.\n\n", "/metrics/"},
      {"/metrics?x=1", 301, nullptr, "/metrics/?x=1"},
      {"//healthz", 301, nullptr, "/healthz"},
      {"/a/../healthz", 301, nullptr, "/healthz"},
      {"/./healthz?a=b&c", 301, nullptr, "/healthz?a=b&c"},
      {"/healthz/.", 301, nullptr, "/healthz"},
      {"/x/..", 301, nullptr, "/"},
      {"/../..", 301, nullptr, "/"},
      {"/a//b/", 301, nullptr, "/a/b/"},
      {"/a%20b/../c d", 301, nullptr, "/c%20d"},
      {"/%zz", 400, "400 Bad Request\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const net::Response r = Get(c.target);
    EXPECT_EQ(r.status, c.status);
    // A null body leaves the body unchecked; the redirect body itself is checked once, in the
    // "/metrics" case.
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    }
    // Cases that are not redirects expect Get("Location") to be empty.
    EXPECT_EQ(r.Get("Location"), c.location);
  }
}

TEST_F(RouterTest, RedirectBodyOnlyForGet) {
  const net::Response r = Get("//healthz", "POST");
  EXPECT_EQ(r.status, 301u);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Get("Location"), "/healthz");
}

TEST(RouterRegistrationTest, RefusesBadPatterns) {
  Router router;
  EXPECT_FALSE(router.Handle("", Named("x")));
  EXPECT_FALSE(router.Handle("metrics", Named("x")));
  ASSERT_TRUE(router.Handle("/healthz", Named("x")));
  // A second registration of the same pattern fails even with a different handler.
  EXPECT_FALSE(router.Handle("/healthz", Named("y")));
}

TEST(RouterRegistrationTest, MostSpecificSubtreeWins) {
  Router router;
  ASSERT_TRUE(router.Handle("/", Named("root")));
  ASSERT_TRUE(router.Handle("/a/", Named("a")));
  ASSERT_TRUE(router.Handle("/a/b/", Named("ab")));
  // "/a/c" shares only the "/a/" prefix with the subtree patterns, and "/b" matches only "/".
  for (auto [path, want] : {std::pair{"/a/b/c", "ab"}, {"/a/c", "a"}, {"/b", "root"}}) {
    net::Request req;
    req.target = req.path = path;
    net::Response got;
    router.Serve(req, [&](net::Response r) { got = std::move(r); });
    EXPECT_EQ(got.body, want) << path;
  }
}

}  // namespace
}  // namespace pagetally::http
