// The page metric collector: one metric whose value is read from a web page
// each time the collector is gathered.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/probe_config.h"
#include "exposition/collector.h"
#include "net/http_client.h"
#include "util/error.h"

namespace pagetally::probe {

// What a collector needs from the running service.
struct ProbeEnv {
  // Fetches the page (on the event loop). Not owned; outlives the collector.
  net::PageFetcher* fetcher = nullptr;
  // Runs CPU-heavy work (parsing the page) off the event loop.
  std::function<void(std::function<void()>)> run_on_worker;
  // Bound on the whole fetch; the page's parse gets what is left of it (at
  // least 100 ms, at most the parser's own bound).
  std::chrono::milliseconds fetch_timeout{30000};
  // Bound on the page body; a larger page fails like an unreadable body.
  size_t max_body_bytes = 32u * 1024 * 1024;
};

// The User-Agent of every fetch: "pagetally/" and the probe pipeline's own
// version, the same in every build.
inline constexpr std::string_view kUserAgent = "pagetally/1.0.0";

class PageTally final : public exposition::Collector,
                        public std::enable_shared_from_this<PageTally> {
 public:
  // NewPageTally: the descriptor's name is `prefix` followed by the metric
  // name, its labels are the keys of the label map.
  static std::shared_ptr<PageTally> NewPageTally(std::string prefix, config::MetricConfig metric,
                                                 std::string address, std::string selector,
                                                 std::string decimal_point_separator,
                                                 std::string thousands_separator, ProbeEnv env);

  // The one descriptor.
  std::vector<exposition::DescPtr> Describe() override;

  // Fetches the page, extracts the value and yields one sample, or none
  // after a failure (which is logged). `done` runs on a worker thread or the
  // event loop thread.
  void Collect(Done done) override;

  // The value read from the page: fetch, select, normalise. `done` receives
  // the value or the error with its message.
  void scrape(std::function<void(Result<double>)> done);

 private:
  PageTally() = default;

  struct BaseMetrics {
    std::vector<std::string> labels;
    exposition::DescPtr desc;
  };

  std::shared_ptr<BaseMetrics> baseMetrics_;
  std::string address_;
  std::string selector_;
  std::string decimalPointSeparator_;
  std::string thousandsSeparator_;
  config::MetricConfig metricConfig_;
  std::string metricPrefix_;
  ProbeEnv env_;
};

// CreateHTMLCollector: a PageTally built from a loaded probe configuration.
[[nodiscard]] std::shared_ptr<PageTally> CreateHTMLCollector(const config::ExporterConfig& cfg,
                                                             ProbeEnv env);

// Formats like printf's %.*f, with Go's spelling of the special values
// ("NaN", "+Inf", "-Inf").
[[nodiscard]] std::string FormatFixed(double value, int decimals);

}  // namespace pagetally::probe
