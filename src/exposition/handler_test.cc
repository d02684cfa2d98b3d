/*
 * Tests ServeRegistry and MakeHandler end to end. It checks exact header lists, bodies for each
 * negotiated format and escaping, gzip, the 500 answer on a gathering error, and a reply that
 * arrives later from another thread. Most tests use collectors that answer inside Collect, so the
 * reply has arrived by the time ServeRegistry returns. HeldCollector instead keeps the gathering
 * open until the test completes it.
 */
#include "exposition/handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "exposition/test_collectors.h"
#include "util/test_support.h"

namespace pagetally::exposition {
namespace {

using test_support::Gunzip;

// Hands its Done callback to the test.
class HeldCollector : public Collector {
 public:
  explicit HeldCollector(DescPtr desc) : desc_(std::move(desc)) {}
  std::vector<DescPtr> Describe() override { return {desc_}; }
  // The callback is stored uncalled, so the gathering stays unfinished until the test invokes
  // done_.
  void Collect(Done done) override { done_ = std::move(done); }
  // This is public so the test can move the callback to another thread.
  Done done_;

 private:
  DescPtr desc_;
};

// Captures the one reply of a request.
class Replies {
 public:
  // The callback captures this, so a Replies object must outlive every reply made through it. Each
  // call is counted, so the tests can check that exactly one reply arrives.
  net::Reply Reply() {
    return [this](net::Response response) {
      std::lock_guard lock(mutex_);
      ++count_;
      response_ = std::move(response);
      cv_.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The wait is bounded at five seconds, so a missing reply fails the test instead of hanging
    // it; it returns false on timeout.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ > 0; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  net::Response response() {
    std::lock_guard lock(mutex_);
    // A default Response is returned while no reply has arrived yet.
    return response_.value_or(net::Response{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  std::optional<net::Response> response_;
};

// Headers are compared as an ordered list, so the tests also check header order and that no extra
// header is present.
std::vector<std::pair<std::string, std::string>> Headers(const net::Response& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

net::Request Get(std::vector<net::Header> headers) {
  net::Request request;
  request.method = "GET";
  // The handler ignores method and path; they are set only to make a realistic request.
  request.target = request.path = "/metrics";
  request.headers = std::move(headers);
  return request;
}

class HandlerTest : public ::testing::Test {
 protected:
  // Serves `registry` for a request with `headers`; the collectors here all
  // answer at once, so the reply is already there.
  net::Response Serve(std::shared_ptr<Registry> registry, std::vector<net::Header> headers) {
    Replies replies;
    ServeRegistry(std::move(registry), Get(std::move(headers)), replies.Reply());
    // A count of one right after the call relies on the collectors having answered synchronously.
    EXPECT_EQ(replies.count(), 1);
    return replies.response();
  }

  std::shared_ptr<Registry> GaugeRegistry() {
    // The dot in the name is outside the legacy character set, so each escaping scheme shows up
    // differently in the output.
    DescPtr desc = NewDesc("page.value", "Value on the page.", {"site"});
    Result<Metric> metric = NewConstMetric(desc, MetricType::kGauge, 1234.5, {"shop"});
    EXPECT_TRUE(metric.has_value());
    auto registry = std::make_shared<Registry>();
    EXPECT_TRUE(registry
                    ->Register(std::make_shared<FixedCollector>(std::vector<DescPtr>{desc},
                                                                std::vector<Metric>{*metric}))
                    .has_value());
    return registry;
  }
};

// This is the Content-Type when no Accept header decides otherwise.
constexpr char kTextType[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

TEST_F(HandlerTest, EmptyRegistry) {
  using H = std::vector<std::pair<std::string, std::string>>;
  auto registry = std::make_shared<Registry>();

  net::Response plain = Serve(registry, {});
  EXPECT_EQ(plain.status, 200u);
  EXPECT_EQ(Headers(plain), (H{{"Content-Type", kTextType}}));
  EXPECT_EQ(plain.body, "");

  // Even an empty body is compressed when gzip is accepted, so the body is the non-empty gzip
  // stream of nothing.
  net::Response gzip = Serve(registry, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzip.status, 200u);
  EXPECT_EQ(Headers(gzip), (H{{"Content-Type", kTextType}, {"Content-Encoding", "gzip"}}));
  EXPECT_FALSE(gzip.body.empty());
  EXPECT_EQ(Gunzip(gzip.body), "");

  // Where gzip does not outrank identity, the body stays uncompressed and carries no
  // Content-Encoding.
  for (std::string_view tie : {"gzip, identity", "*"}) {
    SCOPED_TRACE(tie);
    net::Response r = Serve(registry, {{"Accept-Encoding", std::string(tie)}});
    EXPECT_EQ(Headers(r), (H{{"Content-Type", kTextType}}));
    EXPECT_EQ(r.body, "");
  }

  // The protobuf type with q=0.7 beats text with q=0.3. An empty registry gives an empty body in
  // that format too.
  net::Response proto =
      Serve(registry, {{"Accept",
                        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                        "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3"}});
  EXPECT_EQ(Headers(proto),
            (H{{"Content-Type",
                "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
                "encoding=delimited; escaping=underscores"}}));
  EXPECT_EQ(proto.body, "");
}

TEST_F(HandlerTest, NegotiatedBodies) {
  struct Case {
    std::vector<net::Header> headers;
    std::string content_type;
    std::string body;
  };
  const std::string underscores =
      "# HELP page_value Value on the page.\n# TYPE page_value gauge\n"
      "page_value{site=\"shop\"} 1234.5\n";
  // An OpenMetrics request falls back to the text format, and a lower-case header name still
  // counts. An unknown escaping value falls back to underscores. An unsupported type in the first
  // header is skipped in favour of the second header's entry.
  const Case cases[] = {
      {{}, kTextType, underscores},
      {{{"Accept", "application/openmetrics-text;version=1.0.0"}}, kTextType, underscores},
      {{{"accept", "text/plain;version=0.0.4;escaping=allow-utf-8"}},
       "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8",
       "# HELP \"page.value\" Value on the page.\n# TYPE \"page.value\" gauge\n"
       "{\"page.value\",site=\"shop\"} 1234.5\n"},
      {{{"Accept", "text/plain;escaping=nonsense"}}, kTextType, underscores},
      // Several Accept headers make one list.
      {{{"Accept", "application/json"}, {"Accept", "text/plain;escaping=dots"}},
       "text/plain; version=0.0.4; charset=utf-8; escaping=dots",
       "# HELP page_dot_value Value on the page.\n# TYPE page_dot_value gauge\n"
       "page_dot_value{site=\"shop\"} 1234.5\n"},
      {{{"Accept",
         "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=compact-text"}},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores",
       "name: \"page_value\" help: \"Value on the page.\" type: GAUGE "
       "metric { label { name: \"site\" value: \"shop\" } gauge { value: 1234.5 } }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    net::Response r = Serve(GaugeRegistry(), c.headers);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(Headers(r),
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", c.content_type}}));
    EXPECT_EQ(r.body, c.body);
  }

  // br is not supported, so gzip wins despite its lower q value.
  net::Response gzip = Serve(GaugeRegistry(), {{"Accept-Encoding", "br;q=1, gzip;q=0.8"}});
  EXPECT_EQ(gzip.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(gzip.body), underscores);
}

// The collector yields a sample of "b" but described only "a", so gathering fails. The 500 answer
// stays uncompressed even though gzip is accepted.
TEST_F(HandlerTest, GatherFailureIsAPlainError) {
  DescPtr desc = NewDesc("a", "h", {});
  DescPtr other = NewDesc("b", "h", {});
  Result<Metric> metric = NewConstMetric(other, MetricType::kGauge, 1, {});
  ASSERT_TRUE(metric.has_value());
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry
                  ->Register(std::make_shared<FixedCollector>(std::vector<DescPtr>{desc},
                                                              std::vector<Metric>{*metric}))
                  .has_value());
  net::Response r = Serve(registry, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(Headers(r), (std::vector<std::pair<std::string, std::string>>{
                            {"Content-Type", "text/plain; charset=utf-8"},
                            {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(r.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"b\" {} has a descriptor its collector did not describe\n");
}

TEST_F(HandlerTest, RepliesFromTheCompletingThread) {
  DescPtr desc = NewDesc("late", "Late.", {});
  auto held = std::make_shared<HeldCollector>(desc);
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Register(held).has_value());
  net::Handler handler = MakeHandler(registry);
  // Dropping the test's reference shows that the handler's copy and the gathering callback keep
  // the registry alive.
  registry.reset();  // the handler and the gathering keep it alive

  Replies replies;
  {
    net::Request request = Get({{"Accept-Encoding", "gzip"}});
    handler(request, replies.Reply());
  }  // the request is gone before the gathering ends
  // No reply may arrive before the collector finishes.
  EXPECT_EQ(replies.count(), 0);
  ASSERT_TRUE(held->done_);

  Result<Metric> metric = NewConstMetric(desc, MetricType::kCounter, 2, {});
  ASSERT_TRUE(metric.has_value());
  // The reply must be produced on this worker thread, after the request has been destroyed, with
  // gzip still applied from the earlier negotiation.
  std::thread worker([done = std::move(held->done_), m = *metric] { done({m}); });
  ASSERT_TRUE(replies.Wait());
  worker.join();
  EXPECT_EQ(replies.count(), 1);
  net::Response r = replies.response();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.Get("Content-Type"), kTextType);
  EXPECT_EQ(r.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(r.body), "# HELP late Late.\n# TYPE late counter\nlate 2\n");
}

}  // namespace
}  // namespace pagetally::exposition
