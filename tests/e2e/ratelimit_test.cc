// The request rate limiter seen from outside: off by default, 429 answers
// once the bucket is empty, recovery after an interval, and a service that
// still starts and serves when the limiter's options are invalid.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The answer's headers without those the HTTP server adds to every answer,
// sorted by name.
Headers OwnHeaders(const HttpResponse& r) {
  Headers out;
  for (const auto& [name, value] : r.headers) {
    if (name == "Date" || name == "Connection" || name == "Keep-Alive") continue;
    out.emplace_back(name, value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ExpectRateLimited(const HttpResponse& r) {
  EXPECT_EQ(r.status, 429) << r.error;
  EXPECT_EQ(OwnHeaders(r), (Headers{{"Content-Length", "12"}, {"Content-Type", "text/html"}}));
  EXPECT_EQ(r.body, "rate limited");
}

TEST(RatelimitE2eTest, OffByDefault) {
  Service service;
  HttpConnection connection(service.port());
  ASSERT_TRUE(connection.connected());
  // More requests than the default bucket of 100 holds.
  for (int i = 0; i < 250; ++i) {
    HttpRequest request;
    request.target = "/healthz";
    const HttpResponse r = connection.Send(request);
    ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.error;
  }
}

TEST(RatelimitE2eTest, EmptyBucketAnswers429OnEveryRoute) {
  // The readiness check of the harness takes the first token.
  Service service(Service::Options{
      .extra_args = {"--use_ratelimit", "--rate_limit_size", "3", "--rate_limit_interval", "1h"}});
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  ASSERT_EQ(service.Get("/").status, 200);

  for (const char* target : {"/healthz", "/", "/metrics", "/favicon.ico", "/probe?config=x",
                             "/no/such/page", "//healthz"}) {
    SCOPED_TRACE(target);
    ExpectRateLimited(service.Get(target));
  }
  HttpRequest post;
  post.method = "POST";
  post.target = "/healthz";
  post.body = "x";
  ExpectRateLimited(Http(service.port(), post));

  // The refused requests took nothing: a keep-alive connection is refused
  // too, and stays usable.
  HttpConnection connection(service.port());
  ASSERT_TRUE(connection.connected());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    HttpRequest request;
    request.target = "/healthz";
    ExpectRateLimited(connection.Send(request));
  }
}

TEST(RatelimitE2eTest, RecoversAfterAnInterval) {
  Service service(Service::Options{
      .extra_args = {"--use_ratelimit", "--rate_limit_size", "1", "--rate_limit_interval", "1s"}});
  // At most one token per second comes back, so a few quick requests
  // empty the bucket.
  bool limited = false;
  for (int i = 0; i < 20 && !limited; ++i) limited = service.Get("/healthz").status == 429;
  ASSERT_TRUE(limited) << service.process().Stderr();

  // Within a few intervals a request passes again.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < deadline; ++i) {
    status = service.Get("/healthz").status;
    if (status == 200) break;
    ASSERT_EQ(status, 429);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(RatelimitE2eTest, InvalidOptionsAreLoggedAndLimitNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string want_log;
  } cases[] = {
      {{"--use_ratelimit", "--rate_limit_size", "0", "--rate_limit_interval", "0s"},
       "ratelimit middleware init error: limit must be greater than zero"},
      {{"--use_ratelimit", "--rate_limit_size=-5"},
       "ratelimit middleware init error: limit must be greater than zero"},
      {{"--use_ratelimit", "--rate_limit_size", "5", "--rate_limit_interval", "0s"},
       "ratelimit middleware init error: invalid limit"},
      {{"--use_ratelimit", "--rate_limit_size", "5", "--rate_limit_interval=-1s"},
       "ratelimit middleware init error: invalid limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_log);
    Service service(Service::Options{.extra_args = c.args});
    ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
    EXPECT_TRUE(service.WaitForLog(c.want_log, 5s)) << service.Log();
    HttpConnection connection(service.port());
    ASSERT_TRUE(connection.connected());
    for (int i = 0; i < 120; ++i) {
      HttpRequest request;
      request.target = "/healthz";
      ASSERT_EQ(connection.Send(request).status, 200) << "request " << i;
    }
  }
}

}  // namespace
}  // namespace pagetally::e2e
