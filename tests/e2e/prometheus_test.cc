// pagetally scraped by a real Prometheus server (Debian's), with the scrape
// configurations of the README, and every exposition checked by promtool.
#include <signal.h>
#include <unistd.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"
#include "util/test_support.h"

namespace pagetally::e2e {
namespace {

// Percent-encodes every PromQL expression and metric name before it is placed in a query string
// sent to Prometheus.
std::string UrlEncode(const std::string& s) { return test_support::PercentEncode(s); }

using ::testing::HasSubstr;
using json = nlohmann::json;

// SetUp skips each test unless both of these binaries exist and are executable.
const char* kPrometheus = "/usr/bin/prometheus";
const char* kPromtool = "/usr/bin/promtool";

// A Prometheus server on a free loopback port with its own data directory.
class PrometheusServer {
 public:
  // Never fails by itself: it polls /-/ready up to 1000 times, 20ms apart (about 20s), and stops
  // early once the server answers 200 or the process has exited. Callers must check Ready()
  // afterwards.
  explicit PrometheusServer(const std::string& config) {
    port_ = FreePort();
    const std::string config_path = dir_.Write("prometheus.yml", config);
    Process::Options opts;
    opts.args = {"--config.file=" + config_path,
                 "--storage.tsdb.path=" + (dir_.path() / "data").string(),
                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                 "--log.level=warn"};
    opts.cwd = dir_.path();
    process_ = std::make_unique<Process>(kPrometheus, opts);
    for (int i = 0; i < 1000; ++i) {
      // Stopping on a dead process avoids waiting the full 20s when Prometheus rejects its flags
      // or config; Stderr() then holds the reason.
      if (Get(port_, "/-/ready").status == 200 || !process_->Running()) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Sends SIGTERM and allows 10s for a clean shutdown, then SIGKILL. The last Wait reaps the
  // process before dir_ and its data directory are removed.
  ~PrometheusServer() {
    process_->Signal(SIGTERM);
    if (!process_->Wait(10s)) process_->Signal(SIGKILL);
    process_->Wait(5s);
  }

  bool Ready() { return Get(port_, "/-/ready").status == 200; }
  std::string Stderr() const { return process_->Stderr(); }

  // The "result" array of an instant query, or null on failure.
  json Query(const std::string& promql) {
    // Any failure (non-200, unparsable body, or a status other than "success") gives null, so
    // callers can test is_array() alone.
    const HttpResponse r = Get(port_, "/api/v1/query?query=" + UrlEncode(promql));
    if (r.status != 200) return nullptr;
    // With allow_exceptions set to false, a bad body yields a discarded value instead of throwing.
    json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || j["status"] != "success") return nullptr;
    return j["data"]["result"];
  }

  // Waits (bounded) until `promql` returns at least `n` series.
  json WaitFor(const std::string& promql, size_t n, std::chrono::seconds timeout = 40s) {
    // The loop is bounded both by the deadline and by 10000 iterations. With the 40s default and
    // 200ms sleeps, that is roughly 200 polls.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json result;
    for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < deadline; ++i) {
      result = Query(promql);
      // A null result from a failed query is not an array, so polling continues.
      if (result.is_array() && result.size() >= n) return result;
      std::this_thread::sleep_for(200ms);
    }
    // Returns the last, too-short result rather than null, so the caller's assertion message can
    // dump what Prometheus actually had.
    return result;
  }

  json Metadata(const std::string& metric) {
    // The HTTP status is not checked; an error body that parses still reaches the lookup below,
    // where a missing entry comes back as null.
    const HttpResponse r = Get(port_, "/api/v1/metadata?metric=" + UrlEncode(metric));
    json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded()) return nullptr;
    return j["data"][metric];
  }

 private:
  // Declared before process_, so it is destroyed after it: the config and data directory outlive
  // the server.
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// Runs promtool over a config or an exposition; the exit status and output.
std::pair<int, std::string> Promtool(std::vector<std::string> args, const std::string& stdin_text = "") {
  TempDir dir;
  // `exec` replaces the shell, so the exit status Wait reports is promtool's own.
  std::string script = "exec " + std::string(kPromtool);
  // Single quotes make the shell pass each argument unsplit and unexpanded.
  for (const auto& a : args) script += " '" + a + "'";
  // The text goes through a file in `dir`, which lives until the function returns. This lets
  // "/dev/stdin" in the arguments read it.
  if (!stdin_text.empty()) script += " < '" + dir.Write("input", stdin_text) + "'";
  // Merges stderr into stdout, so the returned output holds promtool's diagnostics too.
  script += " 2>&1";
  Process p("/bin/sh", {.args = {"-c", script}});
  // Gives -1 when promtool has not finished within 60s.
  const int status = p.Wait(60s).value_or(-1);
  return {status, p.Stdout()};
}

// Uses a dot for thousands and a comma for decimals; the exporter must turn "1.234,56" into
// 1234.56.
const char* kPricePage =
    "<html><body><h1>Product 42</h1>"
    "<p>Price: <span class=\"price\">1.234,56</span> EUR</p></body></html>";

// The README's probe file, pointed at the local page server.
std::string ReadmeProbe(const PageServer& pages) {
  const std::string example = ReadmeExample("probe-file");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // An empty example then just yields an empty probe.
  EXPECT_FALSE(example.empty());
  return ReplaceAll(example, "https://shop.example.com/product/42", pages.Url("/product/42"));
}

class PrometheusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPrometheus, X_OK) != 0 || access(kPromtool, X_OK) != 0) {
      GTEST_SKIP() << "Debian's prometheus package is not installed";
    }
  }
};

TEST_F(PrometheusTest, MultiTargetScrapesFromTheReadme) {
  PageServer pages;
  pages.Set("/product/42", {.body = kPricePage});
  // /stock is not there: that probe answers with no sample.
  Service service({.log_level = "info"});
  // The stock probe points at /stock, which PageServer never serves, so that fetch gets a 404. Its
  // metric is renamed to stock_units so it cannot clash with the price series.
  const std::string price = service.dir().Write("probes/price.yaml", ReadmeProbe(pages));
  const std::string stock = service.dir().Write(
      "probes/stock.yaml",
      ReplaceAll(ReplaceAll(ReadmeProbe(pages), "/product/42", "/stock"), "price_eur", "stock_units"));

  std::string scrape = ReadmeExample("scrape-config");
  ASSERT_FALSE(scrape.empty());
  scrape = ReplaceAll(scrape, "/etc/vendra-exporter/probes/price.yaml", price);
  scrape = ReplaceAll(scrape, "/etc/vendra-exporter/probes/stock.yaml", stock);
  // Points every README path and address at this test's files and the service's free port.
  scrape = ReplaceAll(scrape, "127.0.0.1:9883", "127.0.0.1:" + std::to_string(service.port()));
  // A 1s scrape interval is prepended so samples appear within the WaitFor timeouts.
  const std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n" + scrape;
  ASSERT_EQ(Promtool({"check", "config", "--syntax-only", "/dev/stdin"}, config).first, 0);

  PrometheusServer prometheus(config);
  ASSERT_TRUE(prometheus.Ready()) << prometheus.Stderr();

  const json sample = prometheus.WaitFor("shop_price_eur", 1);
  ASSERT_TRUE(sample.is_array() && sample.size() == 1) << sample.dump() << service.Log();
  // The query API returns a value as [timestamp, string], hence the comparison against the string
  // "1234.56".
  EXPECT_EQ(sample[0]["value"][1], "1234.56");
  const json& labels = sample[0]["metric"];
  EXPECT_EQ(labels["__name__"], "shop_price_eur");
  EXPECT_EQ(labels["product"], "42");
  // The probe label carries the full probe path exactly as it was written into the scrape config.
  EXPECT_EQ(labels["probe"], price);
  EXPECT_EQ(labels["job"], "pagetally");

  // All three targets of the scrape config must report up, including the one whose page is
  // missing.
  const json up = prometheus.WaitFor("up == 1", 3);
  ASSERT_TRUE(up.is_array()) << up.dump();
  EXPECT_EQ(up.size(), 3u) << up.dump();
  EXPECT_EQ(prometheus.Query("up == 0"), json::array());

  // The failing probe was scraped (up 1) and gave no sample.
  EXPECT_EQ(prometheus.Query("stock_units"), json::array());
  // Both the bare and the prefixed names are checked, so no sample leaks under either form.
  EXPECT_EQ(prometheus.Query("shop_stock_units"), json::array());
  // The 404 from the page server must surface in the service log, since Prometheus sees no error
  // at all.
  EXPECT_THAT(service.Log(), HasSubstr("抓取HTML出错: request error: 404 Not Found"));

  const json meta = prometheus.Metadata("shop_price_eur");
  ASSERT_TRUE(meta.is_array() && !meta.empty()) << meta.dump();
  EXPECT_EQ(meta[0]["type"], "gauge");
  EXPECT_EQ(meta[0]["help"], "Price of product 42.");
}

TEST_F(PrometheusTest, ShardingAcrossTwoInstances) {
  PageServer pages;
  pages.Set("/product/42", {.body = kPricePage});
  // Both instances share the probe files, each in its own --config directory.
  Service first, second;
  std::vector<std::string> targets;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "probes/p" + std::to_string(i) + ".yaml";
    // Each probe gets its own metric name (shop_price0 to shop_price3), so the series per target
    // can be told apart.
    const std::string probe = ReplaceAll(ReadmeProbe(pages), "price_eur", "price" + std::to_string(i));
    first.dir().Write(name, probe);
    second.dir().Write(name, probe);
    targets.push_back(name);
  }
  // Relative probe paths resolve in each instance's own directory (both
  // start there), so one target list serves both.
  TempDir sd;
  // A file_sd list with one group whose targets are the relative probe paths.
  std::string sd_file = "- targets:\n";
  for (const auto& t : targets) sd_file += "    - " + t + "\n";
  const std::string sd_path = sd.Write("pagetally-probes.yaml", sd_file);

  std::string scrape = ReadmeExample("sharding");
  ASSERT_FALSE(scrape.empty());
  scrape = ReplaceAll(scrape, "/etc/prometheus/pagetally-probes.yaml", sd_path);
  scrape = ReplaceAll(scrape, "10.0.0.11:9883", "127.0.0.1:" + std::to_string(first.port()));
  scrape = ReplaceAll(scrape, "10.0.0.12:9883", "127.0.0.1:" + std::to_string(second.port()));
  const std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n" + scrape;
  ASSERT_EQ(Promtool({"check", "config", "--syntax-only", "/dev/stdin"}, config).first, 0);

  PrometheusServer prometheus(config);
  ASSERT_TRUE(prometheus.Ready()) << prometheus.Stderr();
  const json up = prometheus.WaitFor("up{job=\"pagetally\"} == 1", 4);
  ASSERT_TRUE(up.is_array()) << up.dump();
  EXPECT_EQ(up.size(), 4u) << up.dump();
  std::set<std::string> instances;
  // Collects the instance label, that is the exporter address each target was routed to.
  for (const auto& s : up) instances.insert(s["metric"]["instance"].get<std::string>());
  // Every target went to one of the two instances; hashmod spread them.
  for (const auto& i : instances) {
    // Only checks that each target landed on one of the two instances. It does not require both
    // instances to be used.
    EXPECT_TRUE(i == "127.0.0.1:" + std::to_string(first.port()) ||
                i == "127.0.0.1:" + std::to_string(second.port()))
        << i;
  }
  for (int i = 0; i < 4; ++i) {
    const json v = prometheus.WaitFor("shop_price" + std::to_string(i), 1);
    // Exactly one series per metric shows that only one instance scraped each target.
    ASSERT_TRUE(v.is_array() && v.size() == 1) << v.dump();
    EXPECT_EQ(v[0]["value"][1], "1234.56");
  }
}

TEST_F(PrometheusTest, PromtoolAcceptsEveryExposition) {
  PageServer pages;
  // A negative decimal and 1e300 test how the exposition prints signs and large exponents.
  pages.Set("/n", {.body = "<p id=\"n\">-12.5</p><p id=\"big\">1e300</p>"});
  Service service;
  struct Case {
    const char* name;
    std::string probe;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"gauge",
       "scrape_config:\n  address: " + pages.Url("/n") +
           "\n  selector: //p[@id='n']\n  metric:\n    name: temperature_celsius\n    help: A gauge.\n"
           "    type: gauge\n    labels: {room: \"a\\\"b\\\\c\\nd\", zone: \"\"}\n",
       {}},
      {"counter",
       "scrape_config:\n  address: " + pages.Url("/n") +
           "\n  selector: //p[@id='big']\n  metric:\n    name: events_total\n    help: \"A counter\\\\ with \\n escapes.\"\n"
           "    type: counter\n",
       {}},
      {"untyped",
       "scrape_config:\n  address: " + pages.Url("/n") +
           "\n  selector: //p[@id='n']\n  metric:\n    name: value-with-hyphen\n    help: Untyped.\n",
       {}},
      {"empty answer",
       "scrape_config:\n  address: " + pages.Url("/missing") +
           "\n  selector: //p\n  metric:\n    name: missing_value\n    help: Never there.\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = service.dir().Write(std::string(c.name) + ".yaml", c.probe);
    const HttpResponse r = service.Get("/probe?config=" + UrlEncode(path), c.headers);
    ASSERT_EQ(r.status, 200) << r.body;
    // The probe of a missing page may answer with an empty body. Every other case must yield
    // samples.
    if (std::string(c.name) != "empty answer") {
      EXPECT_FALSE(r.body.empty()) << service.Log();
    }
    // promtool's exit status 0 means the exposition parsed and passed its lint checks. The output
    // and body are printed on failure.
    const auto [status, out] = Promtool({"check", "metrics"}, r.body);
    EXPECT_EQ(status, 0) << out << "\n" << r.body;
  }
  // The service's own /metrics exposition must pass the same check.
  const HttpResponse metrics = service.Get("/metrics");
  ASSERT_EQ(metrics.status, 200);
  const auto [status, out] = Promtool({"check", "metrics"}, metrics.body);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace pagetally::e2e
