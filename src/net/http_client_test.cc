/*
 * Tests ProxyForUrl against tables of fake environments, and HttpClient against an e2e PageServer.
 * Each HttpClient test owns an IoLoop that runs on a background thread. The Fetch helper blocks
 * the test thread on a promise until the loop thread delivers the result. The tests cover headers
 * sent, status rules, redirect limits, failure kinds, connection reuse and concurrency.
 */
#include "net/http_client.h"

#include <utility>  // must precede Asio

#include <future>
#include <map>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pagetally::net {
namespace {

using namespace std::chrono_literals;

// Each case is a URL, the variables that are set, and the proxy expected. "" means a direct
// connection.
TEST(ProxyForUrlTest, EnvironmentRules) {
  struct Case {
    const char* url;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {"http://example.com/", {}, ""},
      {"http://example.com/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"http://example.com/", {{"http_proxy", "http://low:1"}}, "http://low:1"},
      {"http://example.com/", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1"},
      {"https://example.com/", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"https://example.com/", {{"HTTPS_PROXY", "http://s:1"}}, "http://s:1"},
      {"https://example.com/", {{"https_proxy", "s:1"}}, "s:1"},
      {"http://127.0.0.1:8080/", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://localhost/", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://[::1]/", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://a.example.com/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "example.com"}}, ""},
      {"http://example.com/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "example.com"}}, ""},
      {"http://example.com/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", ".example.com"}}, "p"},
      {"http://a.example.com/", {{"HTTP_PROXY", "p"}, {"no_proxy", ".example.com"}}, ""},
      {"http://example.org/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "example.com, foo"}}, "p"},
      {"http://anything/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "*"}}, ""},
      {"http://10.1.2.3/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "10.0.0.0/8"}}, ""},
      {"http://11.1.2.3/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "10.0.0.0/8"}}, "p"},
      {"http://example.com:8080/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "example.com:8080"}}, ""},
      {"http://example.com/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "example.com:8080"}}, "p"},
      {"http://EXAMPLE.com/", {{"HTTP_PROXY", "p"}, {"NO_PROXY", "Example.COM"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Looks names up in the case's map. A name that is not set gives nullptr, as getenv does.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ProxyForUrl(c.url, getenv), c.want);
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while there is nothing queued, so the thread lives
  // until the destructor.
  HttpClientTest() : guard_(loop_.context().get_executor()) {
    client_ = std::make_unique<HttpClient>(loop_);
    thread_ = std::thread([this] { loop_.context().run(); });
  }
  // The client's reset is posted to the loop thread. Then the guard is released, the loop is
  // stopped and the thread is joined, so the members are torn down with no handler running.
  ~HttpClientTest() override {
    loop_.Post([this] { client_.reset(); });
    guard_.reset();
    loop_.context().stop();
    thread_.join();
  }

  // Defaults: a 5 s timeout and a 1 MiB bound. It waits up to 20 s for `done` and fails the test
  // if it does not come.
  FetchResult Fetch(std::string url, std::chrono::milliseconds timeout = 5s, size_t max_body = 1 << 20) {
    std::promise<FetchResult> result;
    FetchRequest req;
    req.url = std::move(url);
    req.headers = {{"User-Agent", "pagetally/1.0.0"}};
    req.timeout = timeout;
    req.max_body_bytes = max_body;
    client_->Fetch(req, [&](FetchResult r) { result.set_value(std::move(r)); });
    auto f = result.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }

  // pages_ is declared first, so it is destroyed last and outlives the client and the loop thread.
  e2e::PageServer pages_;
  IoLoop loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::unique_ptr<HttpClient> client_;
  std::thread thread_;
};

// The server may see only Host, User-Agent and Accept-Encoding. Accept must be missing.
TEST_F(HttpClientTest, FetchesWithOnlyUserAgentAndGzip) {
  pages_.Set("/p", {.body = "<p>1,234</p>", .gzip = true});
  auto r = Fetch(pages_.Url("/p"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_text, "200 OK");
  EXPECT_EQ(r->body, "<p>1,234</p>");
  const auto seen = pages_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].Header("User-Agent"), "pagetally/1.0.0");
  EXPECT_EQ(seen[0].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[0].Header("Accept"), "");
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept-Encoding") << name;
  }
}

// A 400 is accepted, even when reached through a redirect. Statuses above 400 give kBadStatus,
// with the server's own reason text.
TEST_F(HttpClientTest, StatusRules) {
  pages_.Set("/400", {.status = 400, .reason = "Bad Request", .body = "x"});
  pages_.Set("/401", {.status = 401, .reason = "Unauthorized", .body = "x"});
  pages_.Set("/teapot", {.status = 418, .reason = "I'm a teapot", .body = "x"});
  pages_.Set("/moved", {.status = 302, .reason = "Found", .headers = {{"Location", "/400"}}});
  auto ok400 = Fetch(pages_.Url("/400"));
  ASSERT_TRUE(ok400);
  EXPECT_EQ(ok400->body, "x");
  auto moved = Fetch(pages_.Url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 400);

  struct Case {
    const char* path;
    const char* status_text;
  } cases[] = {{"/401", "401 Unauthorized"}, {"/missing", "404 Not Found"}, {"/teapot", "418 I'm a teapot"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Fetch(pages_.Url(c.path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FetchError::Kind::kBadStatus);
    EXPECT_EQ(r.error().status_text, c.status_text);
  }
}

// MAXREDIRS is 10. From /r1 there are ten hops to /r11, which succeeds. From /r0 there are eleven,
// which fails as kTransport.
TEST_F(HttpClientTest, RedirectLimit) {
  // /r0 -> /r1 -> ... -> /r11: eleven redirects in a row is one too many.
  for (int i = 0; i < 11; ++i) {
    pages_.Set("/r" + std::to_string(i),
               {.status = 302, .reason = "Found", .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  pages_.Set("/r11", {.body = "end"});
  auto r = Fetch(pages_.Url("/r1"));  // ten redirects
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "end");
  auto too_many = Fetch(pages_.Url("/r0"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, FetchError::Kind::kTransport);
}

TEST_F(HttpClientTest, Failures) {
  pages_.Set("/hang", {.hang = true});
  pages_.Set("/big", {.body = std::string(4096, 'x')});
  struct Case {
    std::string url;
    FetchError::Kind kind;
    std::string message_part;
  } cases[] = {
      {pages_.Url("/hang"), FetchError::Kind::kTransport, "timed out"},
      {pages_.Url("/big"), FetchError::Kind::kBody, "larger than 1024 bytes"},
      {"http://127.0.0.1:1/", FetchError::Kind::kTransport, "Get \"http://127.0.0.1:1/\": "},
      {"ftp://127.0.0.1/x", FetchError::Kind::kTransport, "unsupported protocol scheme \"ftp\""},
      {"127.0.0.1/x", FetchError::Kind::kTransport, "unsupported protocol scheme \"\""},
      {"http://127.0.0.1/\x01", FetchError::Kind::kBadUrl, "invalid control character"},
      {"http://127.0.0.1/%zz", FetchError::Kind::kBadUrl, "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = Fetch(c.url, 300ms, 1024);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
}

// Five sequential fetches to one site should share one pooled connection.
TEST_F(HttpClientTest, ReusesConnections) {
  pages_.Set("/p", {.body = "1"});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Fetch(pages_.Url("/p")));
  EXPECT_EQ(pages_.Connections(), 1);
}

// 50 fetches, each with a 200 ms server delay, all run on the single loop thread. Each callback
// captures its index by value and the result vector by reference.
TEST_F(HttpClientTest, ManyConcurrentFetchesOnOneThread) {
  pages_.Set("/slow", {.body = "ok", .delay = 200ms});
  constexpr int kCount = 50;
  std::vector<std::promise<FetchResult>> results(kCount);
  for (int i = 0; i < kCount; ++i) {
    FetchRequest req;
    req.url = pages_.Url("/slow");
    client_->Fetch(req, [&results, i](FetchResult r) { results[i].set_value(std::move(r)); });
  }
  for (auto& p : results) {
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "ok");
  }
}

}  // namespace
}  // namespace pagetally::net
