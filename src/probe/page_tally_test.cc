/*
 * Runs PageTally from end to end against FakeFetcher, which answers each Fetch at once, and a
 * run_on_worker that runs its task inline. Because both are synchronous, every Collect finishes,
 * callback included, before it returns. The fixture routes the process logger into lines_ at debug
 * level with the plain formatter, and the tests compare those lines exactly. Any change to a log
 * message or to the order of the steps must therefore be mirrored here. TearDown puts the writer
 * back on file descriptor 2. The cases cover descriptor naming, skipped collections, the outgoing
 * request, each failure path, type mapping, value normalisation, label order and
 * CreateHTMLCollector.
 */
#include "probe/page_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/setup.h"
#include "log/test_writer.h"

namespace pagetally::probe {
namespace {

using exposition::LabelPair;
using exposition::Metric;
using exposition::MetricType;

// kUrl is the default address for Make and the URL that the failure messages are built from.
constexpr char kUrl[] = "http://shop.test/prices";

// Answers every fetch at once with `result` and remembers the requests.
class FakeFetcher final : public net::PageFetcher {
 public:
  // done is called before Fetch returns, so the worker step and Collect's callback also run inside
  // this call.
  void Fetch(net::FetchRequest request, net::FetchCallback done) override {
    requests.push_back(std::move(request));
    done(result);
  }

  void SetPage(std::string body) { result = net::FetchResponse{200, "200 OK", std::move(body)}; }
  void SetError(net::FetchError error) { result = std::unexpected(std::move(error)); }

  // The default is an empty 200 page, which any test that does not set a page or error will fetch.
  net::FetchResult result = net::FetchResponse{200, "200 OK", ""};
  std::vector<net::FetchRequest> requests;
};

class PageTallyTest : public ::testing::Test {
 protected:
  // Debug level, so that scrape's debug lines appear in lines_. The plain formatter reduces each
  // line to the level and the message, which the tests compare literally.
  void SetUp() override {
    log::InitDefaultLog();
    log::ProcessLogger().SetThreshold(log::Level::kDebug);
    log::ProcessLogger().SetWriter(std::make_unique<log::MemoryWriter>(&lines_));
    log::ProcessLogger().SetFormatter(std::make_unique<log::PlainFormatter>());
  }
  // The process logger is global, so it is restored for tests outside this fixture.
  void TearDown() override {
    log::ProcessLogger().SetWriter(std::make_unique<log::FdWriter>(2));
    log::InitDefaultLog();
  }

  ProbeEnv Env() {
    ProbeEnv env;
    env.fetcher = &fetcher_;
    // The task runs inline, so parsing happens on the test thread and the whole collection stays
    // synchronous.
    env.run_on_worker = [](std::function<void()> task) { task(); };
    return env;
  }

  // The defaults give a "//td" selector with "." as the decimal point and "," for thousands. Every
  // collector built here shares fetcher_.
  std::shared_ptr<PageTally> Make(config::MetricConfig metric, std::string prefix = "",
                                  std::string address = kUrl, std::string selector = "//td",
                                  std::string decimal = ".", std::string thousands = ",") {
    return PageTally::NewPageTally(std::move(prefix), std::move(metric), std::move(address),
                                   std::move(selector), std::move(decimal), std::move(thousands),
                                   Env());
  }

  // Runs one collection; nothing when `done` was never called.
  static std::optional<std::vector<Metric>> Collect(PageTally& tally) {
    std::optional<std::vector<Metric>> out;
    // out is captured by reference. That only works because the fake environment calls done before
    // Collect returns.
    tally.Collect([&out](std::vector<Metric> metrics) { out = std::move(metrics); });
    return out;
  }

  FakeFetcher fetcher_;
  std::vector<std::string> lines_;
};

config::MetricConfig Gauge(std::string name, std::map<std::string, std::string> labels = {}) {
  return config::MetricConfig{.Name = std::move(name),
                              .Help = "Price of the item.",
                              .Type = "gauge",
                              .Labels = std::move(labels)};
}

// NewPageTally never refuses a configuration. Invalid names show up only as an error stored in the
// descriptor. The prefix is joined to the name with no separator ("shop" + "price" gives
// "shopprice"). The label names come back in sorted key order whatever order the map literal lists
// them in.
TEST_F(PageTallyTest, DescribesOneDescriptor) {
  struct Case {
    std::string prefix;
    std::string name;
    std::map<std::string, std::string> labels;
    std::string fq_name;
    std::vector<std::string> label_names;
    bool valid;
  } cases[] = {
      {"shop_", "price", {}, "shop_price", {}, true},
      {"shop", "price", {}, "shopprice", {}, true},
      {"", "price", {}, "price", {}, true},
      {"", "price-eur", {}, "price-eur", {}, true},
      {"", "price", {{"site", "a"}, {"currency", "eur"}}, "price", {"currency", "site"}, true},
      {"", "price", {{"kind", ""}}, "price", {"kind"}, true},
      {"", "price", {{"__site", "a"}}, "price", {"__site"}, false},
      {"", "price", {{"", "a"}}, "price", {""}, false},
      {"", "", {}, "", {}, false},
  };
  // The fetcher is shared across cases, so the check for an empty request list also proves that no
  // earlier case fetched anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + "|" + c.name);
    auto tally = Make(Gauge(c.name, c.labels), c.prefix);
    const auto descs = tally->Describe();
    ASSERT_EQ(descs.size(), 1u);
    EXPECT_EQ(descs[0]->fq_name(), c.fq_name);
    EXPECT_EQ(descs[0]->help(), "Price of the item.");
    EXPECT_EQ(descs[0]->variable_labels(), c.label_names);
    EXPECT_EQ(!descs[0]->error().has_value(), c.valid);
    // Describing fetches nothing.
    EXPECT_TRUE(fetcher_.requests.empty());
  }
}

// Each combination of empty address or selector must give an empty, delivered result: no request
// and only the warning line.
TEST_F(PageTallyTest, SkipsCollectionWithoutAddressOrSelector) {
  struct Case {
    std::string address;
    std::string selector;
  } cases[] = {{"", "//td"}, {kUrl, ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + "|" + c.selector);
    lines_.clear();
    auto tally = Make(Gauge("price"), "", c.address, c.selector);
    const auto metrics = Collect(*tally);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_TRUE(metrics->empty());
    EXPECT_TRUE(fetcher_.requests.empty());
    // The warning is the only line, so not even the start-of-collection info line is written.
    EXPECT_EQ(lines_, std::vector<std::string>{"warning pagetally地址或选择器未设置，跳过收集"});
  }
}

// fetch_timeout and max_body_bytes are copied straight from the environment into the request. A
// single User-Agent header is the only header sent.
TEST_F(PageTallyTest, FetchRequestCarriesUserAgentAndBounds) {
  ProbeEnv env = Env();
  env.fetch_timeout = std::chrono::milliseconds(1500);
  env.max_body_bytes = 4096;
  auto tally = PageTally::NewPageTally("", Gauge("price"), kUrl, "//td", ".", ",", env);
  fetcher_.SetPage("<table><tr><td>1</td></tr></table>");
  ASSERT_TRUE(Collect(*tally).has_value());
  ASSERT_EQ(fetcher_.requests.size(), 1u);
  const net::FetchRequest& r = fetcher_.requests[0];
  EXPECT_EQ(r.url, kUrl);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "User-Agent");
  EXPECT_EQ(r.headers[0].value, "pagetally/1.0.0");
  EXPECT_EQ(r.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(r.max_body_bytes, 4096u);
}

// With the separators "." and ",", "1,234.56" gives 1234.56. The sample shares the collector's
// descriptor and carries the label pairs sorted by name.
TEST_F(PageTallyTest, SuccessLogsEachStep) {
  auto tally = Make(Gauge("price", {{"site", "main"}, {"currency", "eur"}}), "shop_");
  fetcher_.SetPage("<table><tr><td>1,234.56</td></tr></table>");
  const auto metrics = Collect(*tally);
  ASSERT_TRUE(metrics.has_value());
  ASSERT_EQ(metrics->size(), 1u);
  const Metric& m = (*metrics)[0];
  EXPECT_EQ(m.desc(), tally->Describe()[0]);
  EXPECT_EQ(m.type(), MetricType::kGauge);
  EXPECT_EQ(m.value(), 1234.56);
  EXPECT_EQ(m.labels(), (std::vector<LabelPair>{{"currency", "eur"}, {"site", "main"}}));
  const std::string url = kUrl;
  // The expected order shows Collect's info line before scrape's debug lines. The value appears
  // twice in its two formats: "1234.56" from scrape and "1234.560000" from Collect.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "info 开始从 " + url + " 抓取HTML数据，使用选择器 //td",
                        "debug requesting URL '" + url + "'",
                        "info scraping page " + url,
                        "debug scraping value from requested URL with XPath selector '//td'",
                        "debug scraped value '1234.56' from URL '" + url + "'",
                        "info 成功抓取数值: 1234.560000",
                        "info 正在创建指标 shop_price，类型: gauge，值: 1234.560000",
                        "info 指标收集完成",
                    }));
}

// Each case sets the fetcher's answer and then checks two things: the sample list is empty, and
// the log ends in exactly one error line. fetched and parsed decide which of the intermediate
// lines must come before that error line.
TEST_F(PageTallyTest, FailuresYieldNoSampleAndOneErrorLine) {
  using Kind = net::FetchError::Kind;
  const std::string url = kUrl;
  struct Case {
    std::string name;
    std::string address;
    net::FetchResult result;
    std::string message;  // after "抓取HTML出错: "
    bool fetched;         // the request went out ("scraping page" logged)
    bool parsed;          // a body came back and was parsed
  } cases[] = {
      {"bad url before sending", "http://shop.test/a%zz", {}, "", false, false},
      {"bad url from the client", url,
       std::unexpected(net::FetchError{Kind::kBadUrl, "parse \"" + url + "\": bad port", ""}),
       "unable to create request. error: parse \"" + url + "\": bad port", true, false},
      {"transport", url,
       std::unexpected(
           net::FetchError{Kind::kTransport, "Get \"" + url + "\": connection refused", ""}),
       "unable to request URL " + url + ". error: Get \"" + url + "\": connection refused", true,
       false},
      {"status", url, std::unexpected(net::FetchError{Kind::kBadStatus, "", "404 Not Found"}),
       "request error: 404 Not Found", true, false},
      {"status 401", url,
       std::unexpected(net::FetchError{Kind::kBadStatus, "", "401 Unauthorized"}),
       "request error: 401 Unauthorized", true, false},
      {"body", url,
       std::unexpected(
           net::FetchError{Kind::kBody, "response body larger than 33554432 bytes", ""}),
       "error loading the response body into XPath nodes. error: response body larger than "
       "33554432 "
       "bytes",
       true, false},
      {"no elements", url, net::FetchResponse{200, "200 OK", "<p>1</p>"},
       "no elements returned by the XPath expression `//td`", true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    fetcher_.requests.clear();
    // An empty message marks the case whose URL fails the client's own check. Its expected text is
    // therefore built from UrlProblem, and its FetchResult is never used.
    if (c.message.empty()) {
      // The client's own reason why the URL cannot be a request.
      const auto problem = net::UrlProblem(c.address);
      ASSERT_TRUE(problem.has_value());
      c.message = "unable to create request. error: " + *problem;
    }
    fetcher_.result = c.result;
    auto tally = Make(Gauge("price"), "", c.address);
    const auto metrics = Collect(*tally);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_TRUE(metrics->empty());
    // Only the URL rejected before sending leaves the request list empty. Every fetch error still
    // means one request went out.
    EXPECT_EQ(fetcher_.requests.size(), c.fetched ? 1u : 0u);
    std::vector<std::string> want = {
        "info 开始从 " + c.address + " 抓取HTML数据，使用选择器 //td",
        "debug requesting URL '" + c.address + "'",
    };
    if (c.fetched) want.push_back("info scraping page " + c.address);
    if (c.parsed)
      want.push_back("debug scraping value from requested URL with XPath selector '//td'");
    want.push_back("error 抓取HTML出错: " + c.message);
    EXPECT_EQ(lines_, want);
  }
}

// The type in the configuration maps to a sample type by exact match. Anything other than "gauge"
// or "counter" becomes untyped, but the log still echoes the configured string.
TEST_F(PageTallyTest, TypeMapping) {
  struct Case {
    std::string type;
    MetricType kind;
  } cases[] = {
      {"gauge", MetricType::kGauge},     {"counter", MetricType::kCounter},
      {"Gauge", MetricType::kUntyped},   {"COUNTER", MetricType::kUntyped},
      {"untyped", MetricType::kUntyped}, {"histogram", MetricType::kUntyped},
      {"summary", MetricType::kUntyped}, {"", MetricType::kUntyped},
      {" gauge", MetricType::kUntyped},
  };
  fetcher_.SetPage("<table><tr><td>7</td></tr></table>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    lines_.clear();
    auto tally = Make(config::MetricConfig{.Name = "stock", .Type = c.type});
    const auto metrics = Collect(*tally);
    ASSERT_TRUE(metrics.has_value());
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ((*metrics)[0].type(), c.kind);
    // The log shows the type as written in the file.
    const std::string line = "info 正在创建指标 stock，类型: " + c.type + "，值: 7.000000";
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), line), 1)
        << ::testing::PrintToString(lines_);
  }
}

// The extracted value is passed through unchanged. A negative counter is emitted as -5, and -Inf
// is logged in FormatFixed's spelling. 4e-7 is emitted in full but logs as 0.000000 at six
// decimals. When the decimal and thousands separators are both ".", the test expects "1.5" to read
// as 15. Padding around the number in the cell is trimmed before parsing.
TEST_F(PageTallyTest, ValuesAreEmittedAsExtracted) {
  struct Case {
    std::string page;
    std::string type;
    std::string decimal;
    std::string thousands;
    double value;
    std::string logged;  // "成功抓取数值: " line
  } cases[] = {
      // Nothing checks the sign of a counter.
      {"<table><tr><td>-5</td></tr></table>", "counter", ".", ",", -5, "-5.000000"},
      {"<table><tr><td>1.234,56</td></tr></table>", "gauge", ",", ".", 1234.56, "1234.560000"},
      {"<table><tr><td>1.5</td></tr></table>", "gauge", ".", ".", 15, "15.000000"},
      {"<table><tr><td>\xc2\xa0 12.5\xc2\xa0</td></tr></table>", "gauge", ".", ",", 12.5,
       "12.500000"},
      {"<table><tr><td>-Inf</td></tr></table>", "gauge", ".", ",",
       -std::numeric_limits<double>::infinity(), "-Inf"},
      {"<table><tr><td>0.0000004</td></tr></table>", "gauge", ".", ",", 4e-7, "0.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    lines_.clear();
    fetcher_.SetPage(c.page);
    auto tally = Make(config::MetricConfig{.Name = "v", .Type = c.type}, "", kUrl, "//td",
                      c.decimal, c.thousands);
    const auto metrics = Collect(*tally);
    ASSERT_TRUE(metrics.has_value());
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ((*metrics)[0].value(), c.value);
    const std::string line = "info 成功抓取数值: " + c.logged;
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), line), 1)
        << ::testing::PrintToString(lines_);
  }
}

// Labels come back sorted by name with their own values, an empty value included. Collecting twice
// fetches twice.
TEST_F(PageTallyTest, EachLabelValueKeepsItsName) {
  fetcher_.SetPage("<table><tr><td>3</td></tr></table>");
  auto tally = Make(Gauge("price", {{"zone", "z1"}, {"alpha", "a1"}, {"mid", ""}}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto metrics = Collect(*tally);
    ASSERT_TRUE(metrics.has_value());
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ((*metrics)[0].labels(),
              (std::vector<LabelPair>{{"alpha", "a1"}, {"mid", ""}, {"zone", "z1"}}));
  }
  EXPECT_EQ(fetcher_.requests.size(), 2u);  // nothing is cached
}

// A label value that is not valid UTF-8 makes sample building fail after a good scrape. The last
// line is the error, and the completion line never appears.
TEST_F(PageTallyTest, LabelValueNotUtf8GivesNoSample) {
  fetcher_.SetPage("<table><tr><td>3</td></tr></table>");
  auto tally = Make(Gauge("price", {{"site", "caf\xe9"}}));
  const auto metrics = Collect(*tally);
  ASSERT_TRUE(metrics.has_value());
  EXPECT_TRUE(metrics->empty());
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back().rfind("error failed to build the sample: ", 0), 0u) << lines_.back();
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "info 指标收集完成"), 0);
}

// The prefix comes from the global section and the rest from the scrape section. With a space for
// thousands and "," as the decimal point, "12 345,5" gives 12345.5.
TEST_F(PageTallyTest, CreateHTMLCollectorUsesTheProbeConfiguration) {
  config::ExporterConfig cfg;
  cfg.ScrapeConfig.Address = kUrl;
  cfg.ScrapeConfig.Selector = "//span[@id='p']";
  cfg.ScrapeConfig.DecimalPointSeparator = ",";
  cfg.ScrapeConfig.ThousandsSeparator = " ";
  cfg.ScrapeConfig.MetricConfig = Gauge("price", {{"site", "a"}});
  cfg.GlobalConfig.MetricNamePrefix = "shop_";
  auto tally = CreateHTMLCollector(cfg, Env());
  EXPECT_EQ(lines_, std::vector<std::string>{"info Created pagetally for URL " + std::string(kUrl) +
                                             " with selector //span[@id='p']"});
  ASSERT_EQ(tally->Describe().size(), 1u);
  EXPECT_EQ(tally->Describe()[0]->fq_name(), "shop_price");
  EXPECT_EQ(tally->Describe()[0]->variable_labels(), std::vector<std::string>{"site"});

  fetcher_.SetPage("<span id=p>12 345,5</span>");
  const auto metrics = Collect(*tally);
  ASSERT_TRUE(metrics.has_value());
  ASSERT_EQ(metrics->size(), 1u);
  EXPECT_EQ((*metrics)[0].value(), 12345.5);
  ASSERT_EQ(fetcher_.requests.size(), 1u);
  EXPECT_EQ(fetcher_.requests[0].url, kUrl);
}

}  // namespace
}  // namespace pagetally::probe
