// The probe endpoint of the real service against pages served on loopback:
// the answers a scraper sees, the log lines that explain empty answers, the
// refusal of probe files outside the configuration directory, and the bounds
// that keep a slow, huge or hostile page from holding the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "util/test_support.h"

namespace pagetally::e2e {
namespace {

using test_support::Gunzip;

// Every probe file path goes into the `config=` query value through this, so the service decodes
// it back to the exact path that was written; the second argument is passed through to
// PercentEncode as given.
std::string Encode(const std::string& s) { return test_support::PercentEncode(s, "/"); }

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact Content-Type of every probe answer, including empty answers and HEAD answers; tests
// compare it verbatim, so any change to the header the service sends fails several tests at once.
constexpr char kTextType[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
// The Content-Type of the plain error bodies the service sends with status 500 and 403.
constexpr char kPlainType[] = "text/plain; charset=utf-8";

// Level and message of one log line with the time and caller dropped, so tests can compare message
// text exactly.
struct LogLine {
  std::string level;    // "ERROR", "WARNING", ...
  std::string message;  // after the caller
};

// The lines of the log file in the file form "[LEVEL] <time>  [<file>:<line>]:  <message>".
std::vector<LogLine> LogLines(const std::string& log) {
  // Example: "[WARNING] <time>  [/x.cc:7]:  hi" gives level "WARNING" and message "hi"; a line
  // with no "]:  " (caller followed by two spaces) is skipped rather than reported.
  std::vector<LogLine> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    // A last line without a trailing newline is still taken up to the end of the text.
    if (eol == std::string::npos) eol = log.size();
    const std::string line = log.substr(pos, eol - pos);
    // `pos` moves past the line before the checks below, so a skipped line cannot stall the loop.
    pos = eol + 1;
    // The level runs to the first ']' and the message starts at the first "]:  ", which is the
    // caller's, even if the message itself contains that text later.
    const size_t close = line.find(']');
    const size_t mark = line.find("]:  ");
    if (!line.starts_with("[") || close == std::string::npos || mark == std::string::npos) continue;
    out.push_back({line.substr(1, close - 1), line.substr(mark + 4)});
  }
  return out;
}

// How many lines have this level and message.
int CountLines(const std::string& log, const std::string& level, const std::string& message) {
  int n = 0;
  // The bool comparison adds 0 or 1, so `n` counts exact matches only.
  for (const auto& l : LogLines(log)) n += l.level == level && l.message == message;
  return n;
}

// How many lines have this level and a message that starts with `prefix`.
int CountPrefixed(const std::string& log, const std::string& level, const std::string& prefix) {
  int n = 0;
  // Used where the tail of an error comes from the OS or a library and is not fixed text.
  for (const auto& l : LogLines(log)) n += l.level == level && l.message.starts_with(prefix);
  return n;
}

// A probe file: the scrape section with `metric` (indented four spaces) and
// any `extra` lines at the end.
std::string ProbeYaml(const std::string& address, const std::string& selector,
                      const std::string& metric, const std::string& extra = "") {
  // The selector is single-quoted so XPath with double quotes or '|' stays one YAML scalar;
  // `metric` must already be indented four spaces, and `extra` can add two-space keys to
  // scrape_config (such as separators) or a new top-level section (such as global_config).
  return "scrape_config:\n  address: " + address + "\n  selector: '" + selector + "'\n  metric:\n" +
         metric + extra;
}

// A page whose only td holds `cell`, so the selector "//td" picks exactly that text.
std::string Table(const std::string& cell) {
  return "<html><body><table><tr><td>" + cell + "</td></tr></table></body></html>";
}

// A page with the given body; status 200 with reason "OK" unless the caller asks for others, which
// the error tests use to check that the reason is passed through.
PageServer::Page Html(std::string body, int status = 200, std::string reason = "OK") {
  PageServer::Page p;
  p.status = status;
  p.reason = std::move(reason);
  p.body = std::move(body);
  return p;
}

// An empty-bodied 302 whose Location is `location`, resolved by the client against the page
// server.
PageServer::Page Redirect(std::string location) {
  PageServer::Page p = Html("", 302, "Found");
  p.headers = {{"Location", std::move(location)}};
  return p;
}

// `prefix`0 redirects to `prefix`1 and so on; `prefix``hops` is a page with
// the number `hops`.
void SetChain(PageServer& pages, const std::string& prefix, int hops) {
  // Example with hops 2 and prefix "/c_": /c_0 redirects to /c_1, /c_1 redirects to /c_2, and /c_2
  // serves a table holding "2"; a chain started at `prefix`0 therefore takes exactly `hops`
  // redirects.
  for (int i = 0; i < hops; ++i) {
    pages.Set(prefix + std::to_string(i), Redirect(prefix + std::to_string(i + 1)));
  }
  pages.Set(prefix + std::to_string(hops), Html(Table(std::to_string(hops))));
}

// Each test gets its own PageServer on loopback; probe files point at its Url, and its Requests()
// show what the service fetched.
class ProbeTest : public ::testing::Test {
 protected:
  // Writes a probe file into the service's directory and asks for it.
  HttpResponse Probe(Service& service, const std::string& name, const std::string& yaml,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The file is written inside the service's own directory, because the service refuses probe
    // files outside it (see RefusesFilesOutsideTheConfigDirectory).
    const std::string path = service.dir().Write(name, yaml);
    return service.Get("/probe?config=" + Encode(path), std::move(headers));
  }

  // Holds the pages served to the service and records every request it receives, including
  // redirect hops.
  PageServer pages_;
};

TEST_F(ProbeTest, AnswersWithOneSample) {
  Service service;
  // The health check waits until the service answers before any probe is sent.
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  struct Case {
    std::string name;
    PageServer::Page page;
    std::string selector;
    std::string metric;  // the metric section
    std::string extra;   // more of the probe file
    // The exact answer; with no help text the HELP line still ends in a space, and "capitalised
    // type" shows the type word is matched case-sensitively, becoming untyped.
    std::string body;    // the whole answer
  } cases[] = {
      {"gauge with two labels", Html(Table("1,234.56")), "//td",
       "    name: price\n    help: Price of the item.\n    type: gauge\n"
       "    labels:\n      site: main\n      currency: eur\n",
       "",
       "# HELP price Price of the item.\n# TYPE price gauge\n"
       "price{currency=\"eur\",site=\"main\"} 1234.56\n"},
      {"counter", Html(Table("17")), "//td",
       "    name: orders\n    help: Orders.\n    type: counter\n", "",
       "# HELP orders Orders.\n# TYPE orders counter\norders 17\n"},
      {"capitalised type", Html(Table("3")), "//td",
       "    name: stock\n    help: S.\n    type: Gauge\n", "",
       "# HELP stock S.\n# TYPE stock untyped\nstock 3\n"},
      {"no type", Html(Table("3")), "//td", "    name: stock\n    help: S.\n", "",
       "# HELP stock S.\n# TYPE stock untyped\nstock 3\n"},
      {"prefix with underscore", Html(Table("5")), "//td", "    name: price\n    type: gauge\n",
       "global_config:\n  metric_name_prefix: shop_\n",
       "# HELP shop_price \n# TYPE shop_price gauge\nshop_price 5\n"},
      {"prefix without underscore", Html(Table("5")), "//td", "    name: price\n    type: gauge\n",
       "global_config:\n  metric_name_prefix: shop\n",
       "# HELP shopprice \n# TYPE shopprice gauge\nshopprice 5\n"},
      {"hyphenated name", Html(Table("5")), "//td", "    name: price-eur\n    type: gauge\n", "",
       "# HELP price_eur \n# TYPE price_eur gauge\nprice_eur 5\n"},
      {"dot for thousands, comma for decimals", Html(Table("1.234,56")), "//td",
       "    name: price\n    type: gauge\n",
       "  thousands_separator: \".\"\n  decimal_point_separator: \",\"\n",
       "# HELP price \n# TYPE price gauge\nprice 1234.56\n"},
      {"non-breaking spaces", Html(Table("&nbsp;42.5&nbsp;")), "//td",
       "    name: price\n    type: gauge\n", "", "# HELP price \n# TYPE price gauge\nprice 42.5\n"},
      {"text of child elements joined", Html(Table("<b>12</b><i>34</i>")), "//td",
       "    name: price\n    type: gauge\n", "", "# HELP price \n# TYPE price gauge\nprice 1234\n"},
      {"attribute",
       Html("<html><head><meta name=\"x\" content=\"99.5\"><meta name=\"y\" "
            "content=\"1\"></head></html>"),
       "//meta[@name=\"x\"]/@content", "    name: price\n    type: gauge\n", "",
       "# HELP price \n# TYPE price gauge\nprice 99.5\n"},
      {"union takes the left path first", Html("<p id=\"b\">2</p><p id=\"a\">1</p>"),
       "//p[@id=\"a\"] | //p[@id=\"b\"]", "    name: price\n    type: gauge\n", "",
       "# HELP price \n# TYPE price gauge\nprice 1\n"},
      {"status 400 is read", Html(Table("400.5"), 400, "Bad Request"), "//td",
       "    name: price\n    type: gauge\n", "",
       "# HELP price \n# TYPE price gauge\nprice 400.5\n"},
      {"a redirect status without a target is read", Html(Table("9"), 301, "Moved Permanently"),
       "//td", "    name: price\n    type: gauge\n", "",
       "# HELP price \n# TYPE price gauge\nprice 9\n"},
      {"ten redirects in a row are followed", Redirect("/chain10_1"), "//td",
       "    name: price\n    type: gauge\n", "", "# HELP price \n# TYPE price gauge\nprice 10\n"},
  };
  // Used by the last case: /page15 redirects to /chain10_1, then /chain10_1 through /chain10_9
  // redirect once each, for 1 + 9 = 10 redirects in all, ending at /chain10_10, which holds 10.
  SetChain(pages_, "/chain10_", 10);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A distinct page path and probe file per case, so no case reads a page or file left by
    // another.
    const std::string path = "/page" + std::to_string(++n);
    pages_.Set(path, c.page);
    const HttpResponse r = Probe(service, "probe" + std::to_string(n) + ".yaml",
                                 ProbeYaml(pages_.Url(path), c.selector, c.metric, c.extra));
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.Header("Content-Type"), kTextType);
    // These plain requests get an uncompressed answer; compression only on request is checked in
    // MethodsAndCompression.
    EXPECT_FALSE(r.HasHeader("Content-Encoding"));
    EXPECT_EQ(r.body, c.body);
  }
  // None of the successful cases may have logged an error.
  for (const auto& l : LogLines(service.Log())) EXPECT_NE(l.level, "ERROR") << l.message;
}

TEST_F(ProbeTest, OutboundRequestAndRedirect) {
  Service service;
  PageServer::Page moved = Html("");
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", "/target"}};
  pages_.Set("/moved", moved);
  PageServer::Page target = Html(Table("8"));
  // The page server compresses only when the request asks for gzip, so reading 8 shows the
  // service's client both asked for and undid the compression.
  target.gzip = true;  // compressed when the client asks for it
  pages_.Set("/target", target);

  const HttpResponse r = Probe(
      service, "p.yaml", ProbeYaml(pages_.Url("/moved"), "//td", "    name: v\n    type: gauge\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "# HELP v \n# TYPE v gauge\nv 8\n");

  const auto seen = pages_.Requests();
  // Exactly two requests: the redirect is followed once, with no retry and no extra fetch.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/moved");
  EXPECT_EQ(seen[1].target, "/target");
  for (const auto& s : seen) {
    SCOPED_TRACE(s.target);
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.Header("User-Agent"), "pagetally/1.0.0");
    EXPECT_THAT(s.Header("Accept-Encoding"), HasSubstr("gzip"));
    for (const auto& [name, value] : s.headers) {
      // The client must send no Accept header at all; both spellings are checked because header
      // case is not fixed.
      EXPECT_FALSE(name == "Accept" || name == "accept") << name << ": " << value;
    }
  }
}

// A page that cannot be read still answers 200 with an empty body; the cause appears only in the
// log, exactly once, as an ERROR line.
TEST_F(ProbeTest, FailedPagesGiveEmptyAnswers) {
  Service service;
  pages_.Set("/table", Html("<table><tr><td>1</td></tr><tr><td>2</td></tr></table>"));
  pages_.Set("/text", Html(Table("12 EUR")));
  // A port nothing listens on, so connecting to it is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  // Eleven redirects from /chain11_0, one more than the ten that AnswersWithOneSample shows being
  // followed.
  SetChain(pages_, "/chain11_", 11);
  // An unusual reason phrase, so the logged line proves the reason is taken as received rather
  // than from a status table.
  pages_.Set("/busy", Html(Table("1"), 503, "Service Unavailable For Now"));
  pages_.Set("/private", Html(Table("1"), 401, "Unauthorized"));
  struct Case {
    std::string name;
    std::string address;
    std::string selector;
    // With `prefix` set, only the start is compared, because the rest is the HTTP client's or
    // parser's own wording.
    std::string error;  // the logged error line, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"count", pages_.Url("/table"), "count(//tr)",
       "抓取HTML出错: no elements returned by the XPath expression `count(//tr)`"},
      {"not found", pages_.Url("/nothing"), "//td", "抓取HTML出错: request error: 404 Not Found"},
      {"401", pages_.Url("/private"), "//td", "抓取HTML出错: request error: 401 Unauthorized"},
      {"reason as received", pages_.Url("/busy"), "//td",
       "抓取HTML出错: request error: 503 Service Unavailable For Now"},
      {"eleven redirects in a row", pages_.Url("/chain11_0"), "//td",
       "抓取HTML出错: unable to request URL " + pages_.Url("/chain11_0") + ". error: ", true},
      {"unit next to the number", pages_.Url("/text"), "//td",
       "抓取HTML出错: error parsing value 12 EUR to a float. error: ", true},
      {"refused connection", refused, "//td",
       "抓取HTML出错: unable to request URL " + refused + ". error: ", true},
      {"other scheme", "ftp://127.0.0.1/x", "//td",
       "抓取HTML出错: unable to request URL ftp://127.0.0.1/x. error: ", true},
      {"malformed expression", pages_.Url("/table"), "//td[",
       "抓取HTML出错: error querying the XPath expression `//td[`. error: ", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse r =
        Probe(service, "f" + std::to_string(++n) + ".yaml",
              ProbeYaml(c.address, c.selector, "    name: v\n    type: gauge\n"));
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.Header("Content-Type"), kTextType);
    EXPECT_EQ(r.body, "");
    // Waits up to 5 s for the text to reach the log file before counting.
    ASSERT_TRUE(service.WaitForLog(c.error, 5s));
    const std::string log = service.Log();
    // Each case has its own address or selector text, so a count of 1 shows one error line per
    // failed probe with no duplicates.
    EXPECT_EQ(c.prefix ? CountPrefixed(log, "ERROR", c.error) : CountLines(log, "ERROR", c.error),
              1)
        << log;
  }
}

// Probes without a usable `config` value fall back to the main configuration file, which itself
// holds a scrape section.
TEST_F(ProbeTest, FallsBackToTheConfigOption) {
  pages_.Set("/default", Html(Table("21")));
  // The main config carries a scrape section pointing at /default, which is what every fallback
  // answers from.
  Service service({.extra_yaml = ProbeYaml(pages_.Url("/default"), "//td",
                                           "    name: default_value\n    type: gauge\n")});
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  const std::string other = service.dir().Write(
      "other.yaml",
      ProbeYaml(pages_.Url("/default"), "//td", "    name: other\n    type: gauge\n"));
  const std::string want = "# HELP default_value \n# TYPE default_value gauge\ndefault_value 21\n";
  int fallbacks = 0;
  // None, an empty value, a malformed percent escape, a semicolon inside the query, and an empty
  // first value each leave the service without a usable first `config` value.
  const std::string targets[] = {"/probe", "/probe?config=", "/probe?config=%zz",
                                 "/probe?config=" + Encode(other) + ";x",
                                 "/probe?config=&config=" + Encode(other)};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const HttpResponse r = service.Get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want);
    ++fallbacks;
    // The count must rise by exactly one per target, so each fallback writes a single INFO line
    // naming the main file.
    EXPECT_EQ(CountLines(service.Log(), "INFO",
                         "未提供config参数，使用主配置文件: " + service.config_path()),
              fallbacks);
  }
  // The first value counts.
  const HttpResponse r = service.Get("/probe?config=" + Encode(other) + "&config=");
  // A non-empty first value is used even though a later `config` is empty.
  EXPECT_EQ(r.body, "# HELP other \n# TYPE other gauge\nother 21\n");
}

// Probe files that are missing, unreadable, malformed or unregistrable answer 500 with the reason
// as plain text, log the same text once at ERROR, and fetch nothing.
TEST_F(ProbeTest, ConfigurationProblemsAnswer500) {
  Service service;
  const fs::path dir = service.dir().path();
  // A directory named like a probe file exists but fails when read as a file.
  fs::create_directories(dir / "sub.yaml");
  // A socket has a status but cannot be opened, whoever asks.
  const std::string socket_path = (dir / "s.yaml").string();
  // A bound Unix socket makes the path exist with a status, while opening it as a file fails.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit in sun_path; the copy writes no terminating NUL, so the zeroed `addr`
  // supplies it.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const std::string missing = (dir / "missing.yaml").string();
  // A scrape section with no address key.
  const std::string no_address = service.dir().Write(
      "no_address.yaml", "scrape_config:\n  selector: //td\n  metric:\n    name: p\n");
  const std::string bad_label = service.dir().Write(
      "bad_label.yaml",
      ProbeYaml("http://127.0.0.1/", "//td", "    name: p\n    labels:\n      __site: a\n"));
  const std::string bad_yaml =
      service.dir().Write("bad_yaml.yaml", "scrape_config:\n  address: [\n");
  struct Case {
    std::string path;
    std::string message;  // the body without its newline; the error line
    bool prefix = false;
  } cases[] = {
      {missing, "找不到配置文件: " + missing},
      {(dir / "sub.yaml").string(),
       "加载配置失败: error reading config file: 读取文件出错: ", true},
      {socket_path, "加载配置失败: unable to open config file: ", true},
      {no_address,
       "加载配置失败: error parsing config file: scrape_config.address 未在配置文件中设置"},
      {bad_yaml, "加载配置失败: error parsing config file: 解析YAML配置文件出错: ", true},
      {bad_label, "注册收集器失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse r = service.Get("/probe?config=" + Encode(c.path));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("Content-Type"), kPlainType);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    ASSERT_TRUE(r.body.ends_with("\n"));
    // The body is the message plus one newline, and that same message must appear as the log line.
    const std::string message = r.body.substr(0, r.body.size() - 1);
    if (c.prefix) {
      EXPECT_THAT(message, StartsWith(c.message));
    } else {
      EXPECT_EQ(message, c.message);
    }
    ASSERT_TRUE(service.WaitForLog(message, 5s));
    // Logged exactly once at ERROR per refused file.
    EXPECT_EQ(CountLines(service.Log(), "ERROR", message), 1);
  }
  ::close(sock);
  // Nothing was fetched for any of them.
  EXPECT_TRUE(pages_.Requests().empty());
}

// Only files inside the directory of --config may be probed: direct outside paths, ".." escapes
// and symlinks leading out are refused with 403 and a WARNING.
TEST_F(ProbeTest, RefusesFilesOutsideTheConfigDirectory) {
  Service service;
  pages_.Set("/secret", Html(Table("1")));
  const std::string content = ProbeYaml(pages_.Url("/secret"), "//td", "    name: secret\n");
  TempDir elsewhere;
  const std::string outside = elsewhere.Write("probe.yaml", content);
  const fs::path dir = service.dir().path();
  service.dir().Write("inside.yaml", content);
  // A link inside the directory whose target lies outside must still be refused, so the check
  // cannot rely on the link's own path.
  fs::create_symlink(outside, dir / "link.yaml");
  // Lexically starts inside the directory, then climbs out through "..".
  const std::string up = (dir / ".." / elsewhere.path().filename() / "probe.yaml").string();
  struct Case {
    std::string config;  // decoded
    bool allowed;
  } cases[] = {
      {outside, false},
      {up, false},
      {(dir / "link.yaml").string(), false},
      {"inside.yaml", true},  // relative to the service's working directory
      {(dir / "inside.yaml").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const HttpResponse r = service.Get("/probe?config=" + Encode(c.config));
    if (c.allowed) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "# HELP secret \n# TYPE secret untyped\nsecret 1\n");
      continue;
    }
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.Header("Content-Type"), kPlainType);
    // The body repeats the decoded path exactly as requested.
    EXPECT_EQ(r.body, "config file not allowed: " + c.config +
                          " (probe files must be in the directory of --config)\n");
    // The log line ends in ": " plus the path, which is enough to wait for it.
    ASSERT_TRUE(service.WaitForLog(": " + c.config, 5s));
    EXPECT_EQ(CountLines(service.Log(), "WARNING",
                         "refused probe config outside " + dir.string() + ": " + c.config),
              1);
  }
  // Only the allowed files reached the page.
  EXPECT_EQ(pages_.Requests().size(), 2u);

  // Control characters in the request are escaped in the log.
  const HttpResponse r = service.Get("/probe?config=/etc/x%0A%5BERROR%5D+forged%0D");
  EXPECT_EQ(r.status, 403);
  // The log shows the control characters as the two-character escapes \n and \r, keeping the whole
  // request on one WARNING line.
  const std::string line =
      "refused probe config outside " + dir.string() + ": /etc/x\\n[ERROR] forged\\r";
  ASSERT_TRUE(service.WaitForLog(line, 5s));
  EXPECT_EQ(CountLines(service.Log(), "WARNING", line), 1);
  // No parsed line may start its message with the forged text.
  for (const auto& l : LogLines(service.Log()))
    EXPECT_THAT(l.message, ::testing::Not(StartsWith("forged")));
  EXPECT_THAT(service.Log(), ::testing::Not(HasSubstr("\n[ERROR] forged")));
}

// Sends a probe on its own thread.
std::future<HttpResponse> ProbeAsync(int port, std::string target,
                                     std::vector<std::pair<std::string, std::string>> headers = {},
                                     std::chrono::milliseconds timeout = 30s) {
  // std::launch::async forces a new thread; the future's destructor waits for it, so a failed
  // assertion before get() still waits for the request to end.
  return std::async(std::launch::async,
                    [port, target = std::move(target), headers = std::move(headers), timeout] {
                      HttpRequest req;
                      req.target = target;
                      req.headers = headers;
                      req.timeout = timeout;
                      return Http(port, req);
                    });
}

// Waits until the page server has seen a request for `path`.
bool WaitForPageRequest(const PageServer& pages, const std::string& path,
                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bounded both by iteration count and by the deadline.
  for (int i = 0; i < 10000; ++i) {
    for (const auto& s : pages.Requests()) {
      if (s.target == path) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The health check answers within 2 s, measured from the caller's side.
void ExpectHealthyMeanwhile(const Service& service) {
  // Measured on the caller's side, so a server busy with a slow probe shows up here as a slow
  // health answer.
  const auto start = std::chrono::steady_clock::now();
  HttpRequest req;
  req.target = "/healthz";
  req.timeout = 5s;
  const HttpResponse h = Http(service.port(), req);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(h.status, 200) << h.error;
  EXPECT_LT(took, 2s);
}

// A page that never answers, one over the body size limit, and one too deeply nested must each end
// in an empty 200 answer and one ERROR line, while the health check keeps answering within 2 s.
TEST_F(ProbeTest, SlowHugeAndHostilePagesAreBounded) {
  Service service;
  PageServer::Page hang;
  hang.hang = true;
  pages_.Set("/hang", hang);
  // Over 32 MiB of text around the number.
  pages_.Set("/huge", Html("<p>1</p><!--" + std::string(33u << 20, 'x') + "-->"));
  // 300 KB of nested div elements: the parse gives up at its time bound.
  std::string nested = "<html><body>";
  // 60000 times the five characters of "<div>" is 300000 bytes.
  for (int i = 0; i < 60000; ++i) nested += "<div>";
  nested += "7";
  pages_.Set("/nested", Html(nested));

  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;   // start of the logged error line
    std::string reason;  // the cause, in the client's or the parser's words
  } cases[] = {
      {"/hang",
       {{"X-Prometheus-Scrape-Timeout-Seconds", "1.5"}},
       "抓取HTML出错: unable to request URL " + pages_.Url("/hang") + ". error: ",
       "timed out"},
      {"/huge",
       {},
       "抓取HTML出错: error loading the response body into XPath nodes. error: ",
       "larger than 33554432 bytes"},
      // The scrape timeout leaves the parse 1.5 s, well short of what this
      // page needs (several seconds), however busy the machine is.
      {"/nested",
       {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}},
       "抓取HTML出错: error loading the response body into XPath nodes. error: ",
       "time limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string file = service.dir().Write(
        c.path.substr(1) + ".yaml", ProbeYaml(pages_.Url(c.path), "//td | //p", "    name: v\n"));
    // /huge and /nested share the same error prefix, so the count before each case is needed to
    // see exactly one new line.
    const size_t errors_before = CountPrefixed(service.Log(), "ERROR", c.error);
    const auto start = std::chrono::steady_clock::now();
    auto probe = ProbeAsync(service.port(), "/probe?config=" + Encode(file), c.headers);
    // The page request shows the probe is in flight before the health check is timed.
    ASSERT_TRUE(WaitForPageRequest(pages_, c.path, 10s));
    ExpectHealthyMeanwhile(service);
    ASSERT_EQ(probe.wait_for(20s), std::future_status::ready);
    const HttpResponse r = probe.get();
    // Every bounded case finishes well under 10 s from its start.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.Header("Content-Type"), kTextType);
    EXPECT_EQ(r.body, "");
    // The error line is written before the answer goes out.
    std::vector<std::string> errors;
    for (const auto& l : LogLines(service.Log())) {
      if (l.level == "ERROR" && l.message.starts_with(c.error)) errors.push_back(l.message);
    }
    // Checked right after the answer arrives, so the error line must already be in the file.
    ASSERT_EQ(errors.size(), errors_before + 1) << service.Log();
    EXPECT_THAT(errors.back(), HasSubstr(c.reason));
  }
  // Still serving probes afterwards; 300 KB of nested tables is no problem.
  std::string tables = "<html><body>";
  // 20000 times "<table><tr><td>" (15 characters) is also 300000 bytes, yet this page parses in
  // time.
  for (int i = 0; i < 20000; ++i) tables += "<table><tr><td>";
  pages_.Set("/tables", Html(tables + "2"));
  EXPECT_EQ(
      Probe(service, "tables.yaml", ProbeYaml(pages_.Url("/tables"), "//td", "    name: v\n")).body,
      "# HELP v \n# TYPE v untyped\nv 2\n");
}

// GET, POST, HEAD and a gzip-accepting GET each fetch the page and answer with the same text.
TEST_F(ProbeTest, MethodsAndCompression) {
  Service service;
  pages_.Set("/p", Html(Table("6")));
  const std::string file = service.dir().Write(
      "p.yaml", ProbeYaml(pages_.Url("/p"), "//td", "    name: v\n    type: gauge\n"));
  const std::string target = "/probe?config=" + Encode(file);
  const std::string want = "# HELP v \n# TYPE v gauge\nv 6\n";

  const HttpResponse get = service.Get(target);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, want);

  HttpRequest post;
  post.method = "POST";
  post.target = target;
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The form body names another file, but the answer matches `want`, so only the query's `config`
  // is used.
  post.body = "config=elsewhere.yaml";
  const HttpResponse posted = Http(service.port(), post);
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.Header("Content-Type"), kTextType);
  EXPECT_EQ(posted.body, want);

  HttpRequest head;
  head.method = "HEAD";
  head.target = target;
  const HttpResponse headed = Http(service.port(), head);
  EXPECT_EQ(headed.status, 200);
  EXPECT_EQ(headed.Header("Content-Type"), kTextType);
  // HEAD gets the headers of a probe answer and no body.
  EXPECT_EQ(headed.body, "");

  const HttpResponse zipped = service.Get(target, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.Header("Content-Type"), kTextType);
  EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
  // The body is decompressed here and must equal the plain answer.
  EXPECT_EQ(Gunzip(zipped.body), want);

  // Every one of them fetched the page.
  EXPECT_EQ(pages_.Requests().size(), 4u);
}

// Two probes in flight together must each get only their own metric, and neither may show up in
// the service's own /metrics.
TEST_F(ProbeTest, ConcurrentProbesShareNothing) {
  Service service;
  PageServer::Page a = Html(Table("1"));
  // Both pages wait 300 ms, so the two probes overlap inside the service.
  a.delay = 300ms;
  PageServer::Page b = Html(Table("2"));
  b.delay = 300ms;
  pages_.Set("/a", a);
  pages_.Set("/b", b);
  const std::string file_a = service.dir().Write(
      "a.yaml", ProbeYaml(pages_.Url("/a"), "//td", "    name: alpha\n    type: gauge\n"));
  const std::string file_b = service.dir().Write(
      "b.yaml", ProbeYaml(pages_.Url("/b"), "//td", "    name: beta\n    type: counter\n"));
  // Three rounds, so a mix-up on any later request is caught as well.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto first = ProbeAsync(service.port(), "/probe?config=" + Encode(file_a));
    auto second = ProbeAsync(service.port(), "/probe?config=" + Encode(file_b));
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get().body, "# HELP alpha \n# TYPE alpha gauge\nalpha 1\n");
    EXPECT_EQ(second.get().body, "# HELP beta \n# TYPE beta counter\nbeta 2\n");
  }
  // The service's own endpoint does not show them either.
  EXPECT_THAT(service.Get("/metrics").body, ::testing::Not(HasSubstr("alpha")));
}

// Stopping while a probe waits on a hanging page ends the shutdown at its timeout with a WARNING,
// yet the process exits 0 and cuts off the probe.
TEST_F(ProbeTest, StopWhileAProbeWaitsForAPage) {
  Service service;
  PageServer::Page hang;
  hang.hang = true;
  pages_.Set("/hang", hang);
  const std::string file =
      service.dir().Write("hang.yaml", ProbeYaml(pages_.Url("/hang"), "//td", "    name: v\n"));
  // A 15 s client timeout; the service must stop and end the connection before that.
  auto probe = ProbeAsync(service.port(), "/probe?config=" + Encode(file), {}, 15s);
  ASSERT_TRUE(WaitForPageRequest(pages_, "/hang", 10s));
  service.process().Signal(SIGTERM);
  // Exit status 0 even though the graceful shutdown timed out.
  EXPECT_EQ(service.process().Wait(10s), 0);
  EXPECT_EQ(CountLines(service.Log(), "WARNING", "Server shutdown timed out"), 1) << service.Log();
  EXPECT_EQ(CountLines(service.Log(), "INFO", "Exit exporter server completed"), 1);
  ASSERT_EQ(probe.wait_for(20s), std::future_status::ready);
  // The probe's connection ends with the process, so no 200 arrives.
  EXPECT_NE(probe.get().status, 200);  // cut off with the process
}

}  // namespace
}  // namespace pagetally::e2e
