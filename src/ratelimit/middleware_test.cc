/*
 * Tests the middleware record and its runner. It checks the status, header and body that Fail
 * writes, and a rate-limit middleware that refuses once its bucket is empty and passes again after
 * a simulated tick. It also checks that a middleware with no limiter passes everything. The
 * RunMiddleware tests cover order, the early stop, skipped empty slots and what each middleware
 * can see.
 */
#include "ratelimit/middleware.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratelimit/fake_scheduler.h"
#include "ratelimit/ratelimit_middleware.h"

namespace pagetally::ratelimit {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Turns the headers into name/value pairs, so a whole header list, order included, can be compared
// with EXPECT_EQ.
Headers HeadersOf(const net::Response& r) {
  Headers out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

// Both target and path get the given string, so a query such as "?config=x" stays in path. The
// string is copied into target before it is moved into path.
net::Request Get(std::string path) {
  net::Request r;
  r.method = "GET";
  r.target = path;
  r.path = std::move(path);
  return r;
}

TEST(RequestFailTest, WritesHtmlStatusAndErrorText) {
  struct Case {
    const char* name;
    std::optional<Error> error;
    unsigned status;
    std::string want_body;
  } cases[] = {
      {"rate limited", Error{"rate limited"}, 429, "rate limited"},
      {"no error", std::nullopt, 503, ""},
      {"text kept as is", Error{"a <b> & \"c\"\n"}, 400, "a <b> & \"c\"\n"},
  };
  const net::Request incoming = Get("/probe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request(incoming);
    if (c.error) request.set_error(*c.error);
    EXPECT_FALSE(request.answered());
    request.Fail(c.status);
    ASSERT_TRUE(request.answered());
    EXPECT_EQ(request.response().status, c.status);
    // The expected list has exactly one entry, so any other header on the answer fails the test.
    EXPECT_EQ(HeadersOf(request.response()), (Headers{{"Content-Type", "text/html"}}));
    EXPECT_EQ(request.response().body, c.want_body);
  }
}

TEST(RatelimitTest, AnswersTooManyRequestsWhenEmpty) {
  FakeScheduler scheduler;
  // With a one-hour interval and size 2, the bucket starts with two tokens, and the fake scheduler
  // adds none until it is advanced.
  auto limiter = NewRateLimiter(std::chrono::hours(1), 2, scheduler);
  ASSERT_TRUE(limiter.has_value());
  const HandlerFunc middleware = Ratelimit(*limiter);
  const net::Request incoming = Get("/healthz");

  // The two starting tokens let the first two requests through with no answer and no error.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Request request(incoming);
    middleware(request);
    EXPECT_FALSE(request.answered());
    EXPECT_FALSE(request.error().has_value());
  }

  // The third request finds the bucket empty, so it gets error "rate limited", status 429 and that
  // text as its body.
  Request refused(incoming);
  middleware(refused);
  ASSERT_TRUE(refused.answered());
  ASSERT_TRUE(refused.error().has_value());
  EXPECT_EQ(refused.error()->message, "rate limited");
  EXPECT_EQ(refused.response().status, 429u);
  EXPECT_EQ(HeadersOf(refused.response()), (Headers{{"Content-Type", "text/html"}}));
  EXPECT_EQ(refused.response().body, "rate limited");

  // One full interval fires one tick, which puts one token, so the next request gets through.
  scheduler.Advance(std::chrono::hours(1));
  Request after_tick(incoming);
  middleware(after_tick);
  EXPECT_FALSE(after_tick.answered());
}

TEST(RatelimitTest, WithoutLimiterLetsEverythingThrough) {
  // With a null limiter, 1000 requests all pass, far more than any bucket would allow.
  const HandlerFunc middleware = Ratelimit(nullptr);
  const net::Request incoming = Get("/");
  for (int i = 0; i < 1000; ++i) {
    Request request(incoming);
    middleware(request);
    ASSERT_FALSE(request.answered()) << "request " << i;
  }
}

TEST(RunMiddlewareTest, RunsInOrderAndStopsAtTheFirstAnswer) {
  std::vector<std::string> calls;
  auto pass = [&](std::string name) {
    // name is captured by value because the helper's parameter ends when it returns; calls is
    // captured by reference so that it records the order of calls.
    return HandlerFunc([&calls, name](Request&) { calls.push_back(name); });
  };
  auto answer = [&](std::string name, unsigned status) {
    // The error is set to the middleware's own name before Fail, so the answer's body shows which
    // middleware answered.
    return HandlerFunc([&calls, name, status](Request& r) {
      calls.push_back(name);
      r.set_error(Error{name});
      r.Fail(status);
    });
  };
  const net::Request incoming = Get("/metrics");

  struct Case {
    const char* name;
    std::vector<HandlerFunc> chain;
    std::vector<std::string> want_calls;
    std::optional<unsigned> want_status;  // none: reaches the route
    std::string want_body;
  } cases[] = {
      {"empty list", {}, {}, std::nullopt, ""},
      {"all pass", {pass("a"), pass("b")}, {"a", "b"}, std::nullopt, ""},
      {"second answers", {pass("a"), answer("b", 429), answer("c", 500)}, {"a", "b"},
       429u, "b"},
      {"empty slot skipped", {HandlerFunc(), answer("x", 418)}, {"x"}, 418u, "x"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // In "second answers", a passes and b answers 429 with body "b". c is never called because the
    // run stops at b.
    std::optional<net::Response> got = RunMiddleware(c.chain, incoming);
    EXPECT_EQ(calls, c.want_calls);
    // No expected status means that every middleware passed and the request would go on to its
    // route.
    ASSERT_EQ(got.has_value(), c.want_status.has_value());
    if (got) {
      EXPECT_EQ(got->status, *c.want_status);
      EXPECT_EQ(got->body, c.want_body);
    }
  }
}

TEST(RunMiddlewareTest, MiddlewareSeesTheRequestAndTheList) {
  // Get keeps the query in path, so this checks that the middleware sees the path exactly as it
  // was given.
  const net::Request incoming = Get("/probe?config=x");
  std::vector<HandlerFunc> chain;
  size_t seen_size = 0;
  std::string seen_path;
  chain.push_back([&](Request& r) {
    // handlers() returns the whole list of 2 entries, even when it is read from the first
    // middleware.
    seen_size = r.handlers().size();
    seen_path = r.incoming().path;
  });
  chain.push_back([](Request&) {});
  EXPECT_FALSE(RunMiddleware(chain, incoming).has_value());
  EXPECT_EQ(seen_size, 2u);
  EXPECT_EQ(seen_path, "/probe?config=x");
}

}  // namespace
}  // namespace pagetally::ratelimit
