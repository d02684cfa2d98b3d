// The service skeleton from the outside: start, banner, stop sequence, exit
// statuses, the health check, routing and the metrics endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "util/test_support.h"

namespace pagetally::e2e {
namespace {

using test_support::Gunzip;

using ::testing::HasSubstr;

// Messages of the log file in order, one per line (the file form puts the
// message after "]: " and the fields).
std::vector<std::string> Messages(const std::string& log) {
  // Splits the log at newlines, keeps only lines holding "]:" followed by two spaces, and takes
  // everything after those four characters. For example, "... ]:  Stopping Server" yields
  // "Stopping Server", and lines without the mark are dropped.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    // A last line with no trailing newline still counts, and setting pos to eol + 1 past the end
    // then ends the loop.
    if (eol == std::string::npos) eol = log.size();
    const std::string line = log.substr(pos, eol - pos);
    const size_t mark = line.find("]:  ");
    if (mark != std::string::npos) out.push_back(line.substr(mark + 4));
    pos = eol + 1;
  }
  return out;
}

// True when `wanted` appear in `messages` in this order (others may be in
// between).
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
  // Greedy subsequence match where i counts how many wanted entries have been seen so far. With
  // messages {a, x, b}, wanted {a, b} gives i = 2 and true, while wanted {b, a} stops at i = 1 and
  // gives false. An empty wanted list is always true, and a repeated entry needs as many matching
  // messages.
  size_t i = 0;
  for (const auto& m : messages) {
    if (i < wanted.size() && m == wanted[i]) ++i;
  }
  return i == wanted.size();
}

// Each signal gets a fresh service, so the log and output of one case cannot satisfy the other.
TEST(LifecycleTest, StopsGracefullyOnSignal) {
  struct Case {
    int signo;
    const char* description;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Service service;
    // A 200 from /healthz shows the server is serving, so the banner must already be on standard
    // output.
    ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
    EXPECT_EQ(service.process().Stdout(),
              "Listening and serving pagetally on [http://127.0.0.1:" + std::to_string(service.port()) +
                  "]\n");
    // Snapshot of standard error, so the check after the stop shows that stopping adds nothing to
    // it.
    const std::string stderr_before = service.process().Stderr();
    service.process().Signal(c.signo);
    ASSERT_EQ(service.process().Wait(5s), 0);
    // After the stop, standard output ends with "Shutting down server..." and no newline.
    EXPECT_EQ(service.process().Stdout(),
              "Listening and serving pagetally on [http://127.0.0.1:" + std::to_string(service.port()) +
                  "]\nShutting down server...");
    EXPECT_EQ(service.process().Stderr(), stderr_before);
    EXPECT_TRUE(InOrder(Messages(service.Log()),
                        {std::string("service received signal: ") + c.description, "Stopping Server",
                         "Shutting down server...", "Server gracefully stopped",
                         "Exit exporter server completed"}))
        << service.Log();
  }
}

// Extra SIGTERM and SIGINT sent while the first stop is running must still end with status 0.
TEST(LifecycleTest, SecondSignalDuringStopIsHarmless) {
  Service service;
  ASSERT_EQ(service.Get("/healthz").status, 200);
  service.process().Signal(SIGTERM);
  service.process().Signal(SIGTERM);
  service.process().Signal(SIGINT);
  EXPECT_EQ(service.process().Wait(5s), 0);
}

// An idle keep-alive connection stays open across the SIGTERM; the stop must still finish within
// five seconds.
TEST(LifecycleTest, IdleKeepAliveConnectionDoesNotHoldTheStop) {
  Service service;
  HttpConnection conn(service.port());
  ASSERT_TRUE(conn.connected());
  HttpRequest req;
  req.target = "/healthz";
  ASSERT_EQ(conn.Send(req).status, 200);
  service.process().Signal(SIGTERM);
  EXPECT_EQ(service.process().Wait(5s), 0);
  // The peer close is checked after the exit, so it shows the service closed the idle connection
  // rather than leaving it open.
  EXPECT_TRUE(conn.WaitClosed(1s));
  EXPECT_TRUE(InOrder(Messages(service.Log()), {"Server gracefully stopped"})) << service.Log();
}

// Builds its own service file instead of using Service, because Service chooses its own free port.
TEST(LifecycleTest, PortInUseEndsWithStatusOne) {
  // Hold the port the service will be told to use.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the kernel pick a free loopback port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  TempDir dir;
  const std::string log_path = (dir.path() / "pagetally.log").string();
  const std::string config = dir.Write(
      "pagetally.yaml", "port: " + std::to_string(port) + "\nlog:\n  log_path: " + log_path + "\n");
  // The service is pointed at the held port, so its bind must fail.
  Process p(BinaryPath(), {.args = {"-c", config}});
  // The socket is closed only after the exit, so the port stays taken for the whole run.
  ASSERT_EQ(p.Wait(10s), 1);
  ::close(fd);

  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string error = "listen tcp " + address + ": bind: address already in use";
  // The banner and the shutdown line are written even though the bind fails, and the bind error is
  // the last line on standard error.
  EXPECT_EQ(p.Stdout(), "Listening and serving pagetally on [http://" + address + "]\nShutting down server...");
  EXPECT_THAT(p.Stderr(), ::testing::EndsWith("\n" + error + "\n"));
  const auto messages = Messages(ReadFile(log_path));
  EXPECT_TRUE(InOrder(messages, {"Server is running on " + address, "ListenAndServe Error: " + error,
                                 "Run error: " + error, "Stopping Server", "Shutting down server...",
                                 "Server gracefully stopped", "Exit exporter server completed"}))
      << ReadFile(log_path);
}

// Each value is a path the service must refuse for metrics. The case "\"\"" gives YAML a quoted
// empty string.
TEST(LifecycleTest, BadMetricsPathIsASetUpError) {
  for (const char* path : {"/healthz", "/probe", "/", "/favicon.ico", "metrics", "\"\""}) {
    SCOPED_TRACE(path);
    // Not waiting for readiness, because the service exits before it ever answers /healthz.
    Service service({.extra_yaml = std::string("metricsPath: ") + path + "\n", .wait_ready = false});
    ASSERT_EQ(service.process().Wait(10s), 1);
    EXPECT_THAT(service.process().Stderr(), HasSubstr("invalid metrics path"));
    // Empty standard output shows the path check runs before the banner is printed.
    EXPECT_EQ(service.process().Stdout(), "");
  }
}

// Every method and a query string reach the same handler.
TEST(HealthzTest, AnyMethodAnyQuery) {
  Service service;
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "HEAD"}) {
    SCOPED_TRACE(method);
    HttpRequest req;
    req.method = method;
    req.target = "/healthz?verbose=1";
    const HttpResponse r = Http(service.port(), req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // 59 is the byte length of the JSON body below, trailing newline included. HEAD reports the
    // same length but sends no body.
    EXPECT_EQ(r.Header("Content-Length"), "59");
    if (std::string(method) == "HEAD") {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(r.body, "{\"status\":\"ok\",\"message\":\"pagetally is running normally.\"}\n");
    }
  }
}

// Three requests go down one HTTP/1.1 connection, which stays open by default.
TEST(HttpServerTest, KeepAliveAndHttp10) {
  Service service;
  HttpConnection conn(service.port());
  HttpRequest req;
  req.target = "/healthz";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.Send(req).status, 200);

  HttpConnection old(service.port());
  req.version = "HTTP/1.0";
  const HttpResponse r = old.Send(req);
  EXPECT_EQ(r.status, 200);
  // HTTP/1.0 without a Connection header is closed by the service after the answer.
  EXPECT_TRUE(old.WaitClosed(2s));

  // HTTP/1.0 asking for keep-alive keeps the connection.
  HttpConnection kept(service.port());
  req.headers = {{"Connection", "keep-alive"}};
  EXPECT_EQ(kept.Send(req).status, 200);
  EXPECT_EQ(kept.Send(req).status, 200);
}

// Each bad request uses its own connection: garbage gives 400, a 64 KiB header gives 431, and a 2
// MiB body gives 413.
TEST(HttpServerTest, MalformedAndOversizedRequests) {
  Service service;
  {
    HttpConnection conn(service.port());
    ASSERT_TRUE(conn.SendRaw("NOT A REQUEST\r\n\r\n"));
    EXPECT_EQ(conn.Receive(2s).status, 400);
  }
  {
    HttpRequest req;
    req.target = "/healthz";
    req.headers = {{"X-Big", std::string(64 * 1024, 'a')}};
    EXPECT_EQ(Http(service.port(), req).status, 431);
  }
  {
    HttpRequest req;
    req.method = "POST";
    req.target = "/healthz";
    req.body = std::string(2 * 1024 * 1024, 'b');
    EXPECT_EQ(Http(service.port(), req).status, 413);
  }
  // The service is still fine.
  EXPECT_EQ(service.Get("/healthz").status, 200);
}

// With metricsPath /m/, everything under /m/ is served, and bare /m redirects to add the slash.
TEST(RouterTest, NotFoundAndRedirects) {
  Service service({.extra_yaml = "metricsPath: /m/\n"});
  struct Case {
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"/healthz/", 404, ""},      {"/nothing", 404, ""},         {"//healthz", 301, "/healthz"},
      {"/a/../healthz", 301, "/healthz"}, {"/./healthz?x=1", 301, "/healthz?x=1"},
      {"/m", 301, "/m/"},          {"/m/", 200, ""},              {"/m/deeper/path", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = service.Get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Location"), c.location);
    // Not-found answers carry the fixed plain-text body and nosniff, checked only for the 404
    // cases.
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Each row gives request headers and the expected Content-Type and encoding. Gzip is chosen only
// when its q-value is strictly above identity's. Ties, "*", q=0 and unknown codings stay
// uncompressed. Unknown escaping and unsupported formats such as OpenMetrics or text/html fall
// back to text with underscores.
TEST(MetricsEndpointTest, Negotiation) {
  Service service;
  const std::string text = "text/plain; version=0.0.4; charset=utf-8; escaping=";
  const std::string proto =
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
  struct Case {
    const char* accept;           // nullptr: no header
    const char* accept_encoding;  // nullptr: no header
    std::string content_type;
    bool gzip;
  } cases[] = {
      {nullptr, nullptr, text + "underscores", false},
      {nullptr, "gzip", text + "underscores", true},
      {nullptr, "gzip, identity", text + "underscores", false},
      {nullptr, "identity;q=0.5, gzip;q=0.5", text + "underscores", false},
      {nullptr, "*", text + "underscores", false},
      {nullptr, "gzip;q=0", text + "underscores", false},
      {nullptr, "identity;q=0.2, gzip;q=0.8", text + "underscores", true},
      {nullptr, "br", text + "underscores", false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       nullptr, proto + "delimited; escaping=underscores", false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", nullptr,
       proto + "text; escaping=underscores", false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       nullptr, proto + "compact-text; escaping=underscores", false},
      {"application/openmetrics-text; version=1.0.0", nullptr, text + "underscores", false},
      {"text/plain;version=0.0.4;escaping=allow-utf-8", nullptr, text + "allow-utf-8", false},
      {"text/plain;version=0.0.4;escaping=dots", nullptr, text + "dots", false},
      {"text/plain;version=0.0.4;escaping=bogus", nullptr, text + "underscores", false},
      {"text/html", nullptr, text + "underscores", false},
  };
  for (const auto& c : cases) {
    // A "-" in the trace marks a header that was not sent.
    SCOPED_TRACE(std::string(c.accept ? c.accept : "-") + " / " + (c.accept_encoding ? c.accept_encoding : "-"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept) headers.emplace_back("Accept", c.accept);
    if (c.accept_encoding) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    const HttpResponse r = service.Get("/metrics", headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), c.content_type);
    // Even when gzipped, the body decompresses to an empty string, the same as the uncompressed
    // case.
    if (c.gzip) {
      EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
      EXPECT_EQ(Gunzip(r.body), "");
    } else {
      EXPECT_FALSE(r.HasHeader("Content-Encoding"));
      EXPECT_EQ(r.body, "");
    }
  }
}

}  // namespace
}  // namespace pagetally::e2e
