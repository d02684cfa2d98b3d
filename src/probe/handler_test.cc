/*
 * Exercises the probe handler end to end with real files under a per-test temporary directory, a
 * fake fetcher that answers at once, and a logger whose lines are captured. SetUp writes the
 * service file into etc, which makes etc the directory that probe files must come from, and runs
 * worker tasks inline, so every reply arrives before the handler call returns. Tests compare
 * status, headers, exposition bodies, the fetcher's recorded requests and exact log lines for the
 * default-file fallback, query decoding, configuration errors, path refusals, log escaping, scrape
 * timeouts and per-request registries.
 */
#include "probe/handler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/setup.h"
#include "log/test_writer.h"
#include "util/test_support.h"

namespace pagetally::probe {
namespace {

// Query-encodes a path for use as a config value; the handler decodes it back with QueryValue.
std::string Encode(const std::string& s) { return test_support::PercentEncode(s, "/"); }

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Content-Type of every exposition answer, including the empty one after a failed fetch.
constexpr char kTextType[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
// Fixed tail of each 403 body, with the newline PlainError adds.
constexpr char kAllowedNote[] = " (probe files must be in the directory of --config)\n";

// Answers every fetch at once with `result` and remembers the requests.
class FakeFetcher final : public net::PageFetcher {
 public:
  void Fetch(net::FetchRequest request, net::FetchCallback done) override {
    requests.push_back(std::move(request));
    // Calls done before returning, so the whole probe, reply included, finishes inside the handler
    // call.
    done(result);
  }
  // Default page: one cell holding 1,234.56, which the first test expects to be exported as
  // 1234.56.
  net::FetchResult result =
      net::FetchResponse{200, "200 OK", "<table><tr><td>1,234.56</td></tr></table>"};
  std::vector<net::FetchRequest> requests;
};

// The service file, which is also the probe file of a request without one.
constexpr char kServiceFile[] =
    "address: 127.0.0.1\n"
    "port: 9883\n"
    "log:\n"
    "  level: debug\n"
    "  max_size: 10MB\n"
    "scrape_config:\n"
    "  address: http://shop.test/default\n"
    "  selector: //td\n"
    "  metric:\n"
    "    name: default_price\n"
    "    type: gauge\n";

// `metric` is placed under "metric:" as given, so it carries its own four-space indent and may go
// on with further top-level keys such as global_config.
std::string ProbeFile(const std::string& address, const std::string& metric) {
  return "scrape_config:\n  address: " + address + "\n  selector: //td\n  metric:\n" + metric;
}

class ProbeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give a fresh directory per test, and remove_all clears
    // anything left there by an earlier run.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(::testing::TempDir()) /
            ("pagetally_probe_handler_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(root_);
    dir_ = root_ / "etc";
    outside_ = root_ / "elsewhere";
    fs::create_directories(dir_);
    fs::create_directories(outside_);
    // The service file lives in dir_, so dir_ becomes the only directory from which other probe
    // files are accepted; outside_ is beside it.
    default_config_ = Write(dir_ / "pagetally.yaml", kServiceFile);

    log::InitDefaultLog();
    log::ProcessLogger().SetThreshold(log::Level::kDebug);
    log::ProcessLogger().SetWriter(std::make_unique<log::MemoryWriter>(&lines_));
    log::ProcessLogger().SetFormatter(std::make_unique<log::PlainFormatter>());

    ProbeSettings settings;
    settings.default_config = default_config_;
    // Both workers run tasks inline, so the reply is given before handler_ returns; Probe depends
    // on that.
    settings.run_on_worker = [](std::function<void()> task) { task(); };
    settings.env.fetcher = &fetcher_;
    settings.env.run_on_worker = [](std::function<void()> task) { task(); };
    settings.env.fetch_timeout = 30s;
    handler_ = MakeProbeHandler(std::move(settings));
  }

  void TearDown() override {
    // fd 2 is standard error: the writer that points at lines_ is replaced before the fixture, and
    // lines_ with it, is destroyed.
    log::ProcessLogger().SetWriter(std::make_unique<log::FdWriter>(2));
    log::InitDefaultLog();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::string Write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Sends one request for "/probe?<query>" and returns the answer.
  net::Response Probe(const std::string& query, std::vector<net::Header> headers = {},
                      const std::string& method = "GET") {
    net::Request request;
    request.method = method;
    // Built as the server would split it: path without the query, query without the '?'.
    request.target = query.empty() ? "/probe" : "/probe?" + query;
    request.path = "/probe";
    request.query = query;
    request.headers = std::move(headers);
    std::optional<net::Response> answer;
    // The callback captures answer by reference, which works only because the reply comes before
    // handler_ returns.
    handler_(request, [&answer](net::Response r) { answer = std::move(r); });
    EXPECT_TRUE(answer.has_value()) << "no answer for " << query;
    return answer.value_or(net::Response{.status = 0});
  }

  size_t Count(const std::string& line) const {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

  fs::path root_;
  fs::path dir_;
  fs::path outside_;
  std::string default_config_;
  FakeFetcher fetcher_;
  net::Handler handler_;
  std::vector<std::string> lines_;
};

TEST_F(ProbeHandlerTest, AnswersWithOneSampleAndLogsEachStep) {
  const std::string path = Write(dir_ / "shop.yaml", ProbeFile("http://shop.test/p",
                                                               "    name: price\n"
                                                               "    help: Price of the item.\n"
                                                               "    type: gauge\n"
                                                               "    labels:\n"
                                                               "      site: main\n"
                                                               "      currency: eur\n"
                                                               "global_config:\n"
                                                               "  metric_name_prefix: shop_\n"));
  // The path is query-encoded; the handler decodes it and, since it lies in dir_, allows it.
  const net::Response r = Probe("config=" + Encode(path));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.Get("Content-Type"), kTextType);
  EXPECT_EQ(r.Get("Content-Encoding"), "");
  // The global_config prefix is prepended to the name, and labels come out sorted by name:
  // currency before site.
  EXPECT_EQ(r.body,
            "# HELP shop_price Price of the item.\n"
            "# TYPE shop_price gauge\n"
            "shop_price{currency=\"eur\",site=\"main\"} 1234.56\n");
  ASSERT_EQ(fetcher_.requests.size(), 1u);
  EXPECT_EQ(fetcher_.requests[0].url, "http://shop.test/p");

  const std::string size = std::to_string(fs::file_size(path));
  // Every step's line in order, from the handler's first line to the one logged after the reply.
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                "info 开始处理probe请求，使用配置文件: " + path,
                "info 正在加载配置文件: " + path,
                "info 开始读取配置文件: " + path,
                "info 成功读取配置文件 " + path + "，文件大小: " + size + " 字节",
                "info 开始解析配置",
                "info 完成配置解析，指标配置: price, 地址: http://shop.test/p, 选择器: //td",
                "info 成功加载配置: 地址=http://shop.test/p, 选择器=//td, 指标=price",
                "info Created pagetally for URL http://shop.test/p with selector //td",
                "info 已创建HTML收集器",
                "info 已注册收集器，开始处理指标收集",
                "info 开始从 http://shop.test/p 抓取HTML数据，使用选择器 //td",
                "debug requesting URL 'http://shop.test/p'",
                "info scraping page http://shop.test/p",
                "debug scraping value from requested URL with XPath selector '//td'",
                "debug scraped value '1234.56' from URL 'http://shop.test/p'",
                "info 成功抓取数值: 1234.560000",
                "info 正在创建指标 shop_price，类型: gauge，值: 1234.560000",
                "info 指标收集完成",
                "info 指标收集完成，已返回响应",
            }));
}

TEST_F(ProbeHandlerTest, FallsBackToTheConfigOption) {
  const std::string other =
      Write(dir_ / "other.yaml", ProbeFile("http://shop.test/other", "    name: other\n"));
  // Traced through QueryValue: a malformed first pair is dropped and a later config pair is used;
  // an empty first value is taken as given and, being empty, falls back to the default even when a
  // later pair names a file; a pair with a raw semicolon or a trailing lone "%" is dropped.
  struct Case {
    std::string query;
    std::string url;  // fetched
  } cases[] = {
      {"", "http://shop.test/default"},
      {"config=", "http://shop.test/default"},
      {"config", "http://shop.test/default"},
      {"config=%zz", "http://shop.test/default"},
      {"config=" + Encode(other) + "%", "http://shop.test/default"},
      {"config=" + Encode(other) + ";x=1", "http://shop.test/default"},
      {"x=1&config=%zz&y=2", "http://shop.test/default"},
      {"other=" + Encode(other), "http://shop.test/default"},
      {"config=" + Encode(other) + "&config=" + Encode(default_config_), "http://shop.test/other"},
      {"config=&config=" + Encode(other), "http://shop.test/default"},
      {"config=%zz&config=" + Encode(other), "http://shop.test/other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    lines_.clear();
    fetcher_.requests.clear();
    const net::Response r = Probe(c.query);
    EXPECT_EQ(r.status, 200u);
    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(fetcher_.requests[0].url, c.url);
    // The fallback line is logged once per request that uses the default file, and first, because
    // MakeProbeHandler's lambda logs it before ProbeHandler starts.
    const size_t fallback = Count("info 未提供config参数，使用主配置文件: " + default_config_);
    EXPECT_EQ(fallback, c.url == "http://shop.test/default" ? 1u : 0u);
    if (fallback == 1) {
      EXPECT_EQ(lines_[0], "info 未提供config参数，使用主配置文件: " + default_config_);
    }
  }
}

// The file name holds a space and a plus: "+" decodes to a space, "%2B" and "%2b" to "+".
TEST_F(ProbeHandlerTest, DecodesTheConfigValue) {
  Write(dir_ / "my probe+1.yaml", ProbeFile("http://shop.test/spaced", "    name: spaced\n"));
  const std::string d = Encode(dir_.string());
  for (const std::string& query :
       {"config=" + d + "/my+probe%2B1.yaml", "config=" + d + "/my%20probe%2b1.yaml",
        "x=%zz&config=" + d + "/my+probe%2B1.yaml&config=other"}) {
    SCOPED_TRACE(query);
    fetcher_.requests.clear();
    EXPECT_EQ(Probe(query).status, 200u);
    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(fetcher_.requests[0].url, "http://shop.test/spaced");
  }
}

TEST_F(ProbeHandlerTest, ConfigurationProblemsAnswer500) {
  // A directory exists, so stat succeeds and the failure comes from reading it in LoadConfig.
  fs::create_directories(dir_ / "sub.yaml");
  // A socket has a status but cannot be opened, whoever asks.
  const std::string socket_path = (dir_ / "s.yaml").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed, so a path shorter than sun_path stays NUL-terminated after the copy.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const std::string missing = (dir_ / "missing.yaml").string();
  const std::string no_address =
      Write(dir_ / "no_address.yaml", "scrape_config:\n  selector: //td\n  metric:\n    name: p\n");
  const std::string empty = Write(dir_ / "empty.yaml", "");
  const std::string no_metric =
      Write(dir_ / "no_metric.yaml", "scrape_config:\n  address: http://x/\n  selector: //td\n");
  // This file loads, so the failure comes only from Register, with the registration error text.
  const std::string bad_label =
      Write(dir_ / "bad_label.yaml",
            ProbeFile("http://x/", "    name: p\n    labels:\n      __site: a\n"));
  const std::string bad_yaml =
      Write(dir_ / "bad_yaml.yaml", "port: abc\nscrape_config:\n  extra: 1\n");

  struct Case {
    std::string path;
    std::string message;  // the body without its newline, and the error line
  } cases[] = {
      {missing, "找不到配置文件: " + missing},
      {(dir_ / "sub.yaml").string(),
       "加载配置失败: error reading config file: 读取文件出错: read " +
           (dir_ / "sub.yaml").string() + ": Is a directory"},
      {socket_path, "加载配置失败: unable to open config file: open " + socket_path +
                        ": No such device or address"},
      {no_address,
       "加载配置失败: error parsing config file: scrape_config.address 未在配置文件中设置"},
      {empty, "加载配置失败: error parsing config file: scrape_config.address 未在配置文件中设置"},
      {no_metric,
       "加载配置失败: error parsing config file: scrape_config.metric.name 未在配置文件中设置"},
      {bad_label,
       "注册收集器失败: invalid label name \"__site\" for metric \"p\": names beginning with "
       "\"__\" are reserved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    lines_.clear();
    const net::Response r = Probe("config=" + Encode(c.path));
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, c.message + "\n");
    // Exactly one error line in all, and it repeats the body without its newline.
    EXPECT_EQ(Count("error " + c.message), 1u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                            [](const std::string& l) { return l.starts_with("error "); }),
              1);
  }
  {
    // The YAML reader's own words follow the fixed part.
    SCOPED_TRACE("bad yaml");
    // The YAML reader's text is not fixed here, so only the prefix is compared.
    const net::Response r = Probe("config=" + Encode(bad_yaml));
    EXPECT_EQ(r.status, 500u);
    EXPECT_TRUE(
        r.body.starts_with("加载配置失败: error parsing config file: 解析YAML配置文件出错: "))
        << r.body;
    // A file's own multi-line error is logged as it is.
    ASSERT_TRUE(r.body.ends_with("\n"));
    // The path has no control characters, so the handler logs the error text unescaped and the
    // logged line equals the body minus its newline.
    EXPECT_EQ(Count("error " + r.body.substr(0, r.body.size() - 1)), 1u)
        << ::testing::PrintToString(lines_);
  }
  // The collector was never asked to collect.
  EXPECT_TRUE(fetcher_.requests.empty());
  ::close(sock);
}

TEST_F(ProbeHandlerTest, RefusesFilesOutsideTheConfigDirectory) {
  const std::string content = ProbeFile("http://shop.test/secret", "    name: secret\n");
  const std::string outside_file = Write(outside_ / "probe.yaml", content);
  Write(dir_ / "inside.yaml", content);
  // Links inside dir_ that lead into outside_ resolve outside and are refused.
  fs::create_symlink(outside_file, dir_ / "link.yaml");
  fs::create_directory_symlink(outside_, dir_ / "linked_dir");
  fs::create_directories(dir_ / "sub");
  // A sibling directory whose name starts with the allowed one's.
  fs::create_directories(root_ / "etc2");
  // Path components are compared one by one, so "etc2" does not pass for "etc" as a string prefix
  // would.
  const std::string sibling = Write(root_ / "etc2" / "probe.yaml", content);

  const std::string d = dir_.string();
  // Paths with ".", "..", doubled separators or relative to the current directory resolve to
  // dir_/inside.yaml and are allowed.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {outside_file, false},
      {"/etc/passwd", false},
      {d + "/../elsewhere/probe.yaml", false},
      {d + "/sub/../../elsewhere/probe.yaml", false},
      {d + "/link.yaml", false},
      {d + "/linked_dir/probe.yaml", false},
      {sibling, false},
      {d + "/inside.yaml", true},
      {d + "/./inside.yaml", true},
      {d + "//inside.yaml", true},
      {d + "/sub/../inside.yaml", true},
      {fs::relative(dir_ / "inside.yaml", fs::current_path()).string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    lines_.clear();
    fetcher_.requests.clear();
    const net::Response r = Probe("config=" + Encode(c.path));
    if (c.allowed) {
      EXPECT_EQ(r.status, 200u);
      EXPECT_EQ(fetcher_.requests.size(), 1u);
      continue;
    }
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
    // The refusal body quotes the path as decoded, not as resolved.
    EXPECT_EQ(r.body, "config file not allowed: " + c.path + kAllowedNote);
    // The warning is the only line logged: the refusal comes before ProbeHandler runs, and nothing
    // is fetched.
    EXPECT_EQ(lines_, std::vector<std::string>{"warning refused probe config outside " + d + ": " +
                                               c.path});
    EXPECT_TRUE(fetcher_.requests.empty());
  }
}

// Decoded control characters reach the log only as \n, \r, \t or \xHH escapes, whether the request
// is refused, the file is missing or opening it fails.
TEST_F(ProbeHandlerTest, RequestTextCannotForgeLogLines) {
  const std::string d = dir_.string();
  struct Case {
    std::string query;
    unsigned status;
    std::string logged;  // the line that shows the path
  } cases[] = {
      {"config=/etc/x%0A%5Berror%5D+forged%0D%09%1B", 403,
       "warning refused probe config outside " + d + ": /etc/x\\n[error] forged\\r\\t\\x1b"},
      {"config=" + Encode(d) + "/x%0Aforged.yaml", 500,
       "error 找不到配置文件: " + d + "/x\\nforged.yaml"},
      // Resolving a path below a regular file fails with "not a directory",
      // which is not "does not exist": the path reaches the file opening.
      {"config=" + Encode(d) + "/pagetally.yaml/%0Aforged", 500,
       "error 加载配置失败: unable to open config file: open " + d +
           "/pagetally.yaml/\\nforged: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    lines_.clear();
    const net::Response r = Probe(c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Count(c.logged), 1u) << ::testing::PrintToString(lines_);
    for (const auto& line : lines_) {
      // No captured line may hold a raw carriage return or line feed.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
  }
}

// Traced through FetchTimeout: "10" gives 10 - 0.5 = 9.5 s, "1.5" gives 1000 ms, "0.75" gives 250
// ms; "0.5" would give zero, so the whole 500 ms is kept; "1e12" is capped at 24 h. Text with
// trailing characters, zero or negative values, NaN, infinity and the empty header keep the 30 s
// fallback.
TEST_F(ProbeHandlerTest, FetchIsBoundedByTheScrapersTimeout) {
  struct Case {
    std::optional<std::string> header;
    std::chrono::milliseconds bound;
  } cases[] = {
      {std::nullopt, 30s},
      {"10", 9500ms},
      {"1.5", 1000ms},
      {"0.75", 250ms},
      // Too short to take half a second off: the whole time.
      {"0.5", 500ms},
      {"0.2", 200ms},
      {"", 30s},
      {"abc", 30s},
      {"5s", 30s},
      {"0", 30s},
      {"-3", 30s},
      {"nan", 30s},
      {"inf", 30s},
      {"1e12", 24h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    fetcher_.requests.clear();
    std::vector<net::Header> headers;
    if (c.header) headers.push_back({"X-Prometheus-Scrape-Timeout-Seconds", *c.header});
    EXPECT_EQ(Probe("", headers).status, 200u);
    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(fetcher_.requests[0].timeout, c.bound);
  }
}

TEST_F(ProbeHandlerTest, FailedFetchGivesAnEmptyExposition) {
  fetcher_.result =
      std::unexpected(net::FetchError{net::FetchError::Kind::kBadStatus, "", "404 Not Found"});
  for (const char* encoding : {"", "gzip"}) {
    SCOPED_TRACE(encoding);
    lines_.clear();
    std::vector<net::Header> headers;
    if (*encoding) headers.push_back({"Accept-Encoding", encoding});
    const net::Response r = Probe("", headers);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.Get("Content-Type"), kTextType);
    if (*encoding) {
      EXPECT_EQ(r.Get("Content-Encoding"), "gzip");
      EXPECT_FALSE(r.body.empty());  // the gzip stream of nothing
    } else {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(Count("error 抓取HTML出错: request error: 404 Not Found"), 1u);
    // The line logged by the reply callback comes after reply, so it ends the log.
    EXPECT_EQ(lines_.back(), "info 指标收集完成，已返回响应");
  }
}

// With a fresh registry per request, a file's metric can be registered again on the next probe. A
// metric without help or type is exposed with an empty HELP text and as untyped.
TEST_F(ProbeHandlerTest, EachProbeHasItsOwnRegistry) {
  const std::string a =
      Write(dir_ / "a.yaml", ProbeFile("http://shop.test/a", "    name: alpha\n"));
  const std::string b = Write(dir_ / "b.yaml", ProbeFile("http://shop.test/b", "    name: beta\n"));
  fetcher_.result = net::FetchResponse{200, "200 OK", "<table><tr><td>2</td></tr></table>"};
  // The same file twice in a row: the second registration is not refused as
  // a duplicate.
  for (const std::string& path : {a, a, b}) {
    SCOPED_TRACE(path);
    const std::string name = path == a ? "alpha" : "beta";
    const net::Response r = Probe("config=" + Encode(path));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "# HELP " + name + " \n# TYPE " + name + " untyped\n" + name + " 2\n");
  }
}

TEST_F(ProbeHandlerTest, ConfigOptionThatIsALinkIsStillUsed) {
  // Deployments often link the service file into place from elsewhere.
  const std::string real = Write(outside_ / "pagetally.yaml", kServiceFile);
  // The link sits in dir_ and points into outside_; the allowed directory is the link's own
  // parent, dir_.
  const std::string link = (dir_ / "linked.yaml").string();
  fs::create_symlink(real, link);
  ProbeSettings settings;
  settings.default_config = link;
  settings.run_on_worker = [](std::function<void()> task) { task(); };
  settings.env.fetcher = &fetcher_;
  settings.env.run_on_worker = [](std::function<void()> task) { task(); };
  handler_ = MakeProbeHandler(std::move(settings));
  // An empty query falls back to the link; naming it matches default_config exactly, so the
  // directory check is skipped and the link is never resolved against dir_.
  const std::string queries[] = {"", "config=" + Encode(link)};
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    fetcher_.requests.clear();
    EXPECT_EQ(Probe(query).status, 200u);
    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(fetcher_.requests[0].url, "http://shop.test/default");
  }
  // Other files beside the real one stay out of reach.
  const std::string beside = Write(outside_ / "beside.yaml", kServiceFile);
  // beside.yaml is in outside_, not in dir_, so the link does not widen what may be opened.
  EXPECT_EQ(Probe("config=" + Encode(beside)).status, 403u);
}

}  // namespace
}  // namespace pagetally::probe
