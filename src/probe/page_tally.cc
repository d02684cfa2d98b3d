// The page metric collector.
#include "probe/page_tally.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "log/logger.h"
#include "probe/extract.h"

namespace pagetally::probe {

namespace {

// Even a probe whose budget is spent gets this long to parse its page.
constexpr std::chrono::nanoseconds kMinParseTime = std::chrono::milliseconds(100);

}  // namespace

// Special values get their own spellings before printf sees them. Any other value is printed into
// a 512-byte stack buffer first. snprintf returns the length it needed, so a longer result, for
// example 1e308 with 300 decimals (309 digits, the point and 300 decimals, 610 characters), is
// printed a second time into a string of n + 1 bytes. The terminating NUL is then cut off.
std::string FormatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  // A negative count means snprintf failed, and the caller then gets an empty string.
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::shared_ptr<PageTally> PageTally::NewPageTally(std::string prefix, config::MetricConfig metric,
                                                   std::string address, std::string selector,
                                                   std::string decimal_point_separator,
                                                   std::string thousands_separator, ProbeEnv env) {
  auto base = std::make_shared<BaseMetrics>();
  for (const auto& [name, value] : metric.Labels) base->labels.push_back(name);
  base->desc = exposition::NewDesc(prefix + metric.Name, metric.Help, base->labels);

  std::shared_ptr<PageTally> t(new PageTally());
  t->baseMetrics_ = std::move(base);
  t->address_ = std::move(address);
  t->selector_ = std::move(selector);
  t->decimalPointSeparator_ = std::move(decimal_point_separator);
  t->thousandsSeparator_ = std::move(thousands_separator);
  t->metricConfig_ = std::move(metric);
  t->metricPrefix_ = std::move(prefix);
  t->env_ = std::move(env);
  return t;
}

// Every field comes from the scrape section, except the name prefix, which comes from the global
// section. The tests expect exactly one info line per collector created.
std::shared_ptr<PageTally> CreateHTMLCollector(const config::ExporterConfig& cfg, ProbeEnv env) {
  const auto& sc = cfg.ScrapeConfig;
  auto collector = PageTally::NewPageTally(cfg.GlobalConfig.MetricNamePrefix, sc.MetricConfig, sc.Address,
                                           sc.Selector, sc.DecimalPointSeparator, sc.ThousandsSeparator,
                                           std::move(env));
  log::Infof("Created pagetally for URL {} with selector {}", sc.Address, sc.Selector);
  return collector;
}

// Always exactly one entry: the descriptor built in NewPageTally, shared by every sample that
// Collect emits.
std::vector<exposition::DescPtr> PageTally::Describe() { return {baseMetrics_->desc}; }

// The URL is checked, the request is built, and then the fetch runs. Its callback moves the body
// to run_on_worker, where the selector is applied and the text is turned into a number. Each
// outcome reaches `done` as a value or an error message. `done` runs either on the caller's thread
// (bad URL), on the fetcher's callback thread (fetch errors), or on the worker.
void PageTally::scrape(std::function<void(Result<double>)> done) {
  log::Debugf("requesting URL '{}'", address_);

  // doRequest: build, announce, send; the answer comes back on the loop.
  if (auto problem = net::UrlProblem(address_)) {
    // A URL that the client would reject fails here, before any request is recorded. In the tests
    // this case logs no "scraping page" line.
    return done(Fail("unable to create request. error: " + *problem));
  }
  net::FetchRequest request;
  request.url = address_;
  request.headers.push_back(net::Header{"User-Agent", std::string(kUserAgent)});
  request.timeout = env_.fetch_timeout;
  request.max_body_bytes = env_.max_body_bytes;
  log::Infof("scraping page {}", address_);

  // The parse shares the probe's time budget: no point in parsing on after
  // the scraper has given up.
  const auto deadline = std::chrono::steady_clock::now() + env_.fetch_timeout;
  // Both callbacks hold this shared_ptr, so the collector stays alive until the last of them has
  // run, even if its owner drops it meanwhile.
  auto self = shared_from_this();
  env_.fetcher->Fetch(std::move(request), [self, deadline, done = std::move(done)](
                                              net::FetchResult fetched) mutable {
    if (!fetched) {
      const net::FetchError& e = fetched.error();
      switch (e.kind) {
        case net::FetchError::Kind::kBadUrl:
          return done(Fail("unable to create request. error: " + e.message));
        case net::FetchError::Kind::kTransport:
          return done(Fail("unable to request URL " + self->address_ + ". error: " + e.message));
        case net::FetchError::Kind::kBadStatus:
          return done(Fail("request error: " + e.status_text));
        case net::FetchError::Kind::kBody:
          return done(Fail("error loading the response body into XPath nodes. error: " + e.message));
      }
    }
    // Parsing is CPU work: off the event loop.
    auto body = std::make_shared<std::string>(std::move(fetched->body));
    self->env_.run_on_worker([self, body, deadline, done = std::move(done)]() mutable {
      log::Debugf("scraping value from requested URL with XPath selector '{}'", self->selector_);
      ExtractOptions options;
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      // The parser's time bound is what is left of the deadline, raised to at least kMinParseTime
      // and capped at the parser's own default. A negative remainder, after a slow fetch,
      // therefore still gets 100 ms.
      options.html.max_time =
          std::clamp<std::chrono::nanoseconds>(left, kMinParseTime, options.html.max_time);
      auto text = ParseSelector(*body, self->selector_, options);
      // The page is released as soon as the text has been selected, before normalisation and the
      // callback run.
      body.reset();
      if (!text) return done(std::unexpected(text.error()));
      // The selected text becomes a double using the configured thousands and decimal separators.
      // For example, "1.234,56" with decimal "," and thousands "." gives 1234.56.
      auto value = NormalizeNumericValue(*text, self->thousandsSeparator_, self->decimalPointSeparator_);
      if (!value) return done(std::unexpected(value.error()));
      // Two decimals here, six in Collect's lines. The tests pin both formats.
      log::Debugf("scraped value '{}' from URL '{}'", FormatFixed(*value, 2), self->address_);
      done(*value);
    });
  });
}

// `done` receives an empty vector when collection is skipped or fails, and one sample otherwise.
// Each failure is logged once at warning or error level.
void PageTally::Collect(Done done) {
  // Nothing is fetched when either field is empty. The single warning line is the only output.
  if (address_.empty() || selector_.empty()) {
    log::Warnf("pagetally地址或选择器未设置，跳过收集");
    return done({});
  }
  log::Infof("开始从 {} 抓取HTML数据，使用选择器 {}", address_, selector_);
  auto self = shared_from_this();
  scrape([self, done = std::move(done)](Result<double> value) mutable {
    if (!value) {
      log::Errorf("抓取HTML出错: {}", value.error());
      return done({});
    }
    log::Infof("成功抓取数值: {}", FormatFixed(*value, 6));
    // The match is exact and case-sensitive: "Gauge", " gauge" and every other string give an
    // untyped sample.
    exposition::MetricType kind = exposition::MetricType::kUntyped;
    if (self->metricConfig_.Type == "gauge") kind = exposition::MetricType::kGauge;
    if (self->metricConfig_.Type == "counter") kind = exposition::MetricType::kCounter;
    std::vector<std::string> label_values;
    label_values.reserve(self->baseMetrics_->labels.size());
    // The values follow the descriptor's label-name order. Each name was taken from this same map
    // in NewPageTally, so at() always finds it.
    for (const auto& name : self->baseMetrics_->labels) {
      label_values.push_back(self->metricConfig_.Labels.at(name));
    }
    log::Infof("正在创建指标 {}，类型: {}，值: {}", self->metricPrefix_ + self->metricConfig_.Name,
               self->metricConfig_.Type, FormatFixed(*value, 6));
    // Building can fail even when the value is good. The failure is reported instead of being
    // emitted.
    auto sample = exposition::NewConstMetric(self->baseMetrics_->desc, kind, *value, std::move(label_values));
    if (!sample) {
      // Only a label value that is not valid UTF-8 gets here.
      log::Errorf("failed to build the sample: {}", sample.error());
      return done({});
    }
    std::vector<exposition::Metric> metrics;
    metrics.push_back(std::move(*sample));
    log::Infof("指标收集完成");
    done(std::move(metrics));
  });
}

}  // namespace pagetally::probe
