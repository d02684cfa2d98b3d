// The service lifecycle.
#include "service/server.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "config/service_file.h"
#include "exposition/handler.h"
#include "http/health.h"
#include "http/icon.h"
#include "http/landing_page.h"
#include "log/logger.h"
#include "log/setup.h"
#include "log/setup_log.h"
#include "probe/handler.h"
#include "probe/parse_budget.h"
#include "ratelimit/ratelimit_middleware.h"
#include "service/named_collectors.h"

namespace pagetally::service {

namespace {

// Paths that the service routes itself; the metrics path may not take one.
constexpr std::string_view kFixedRoutes[] = {"/healthz", "/probe", "/", "/favicon.ico"};

// Rejects an empty path, one not starting with "/", and one equal to any fixed route, so every
// pattern setupHttpServer registers is distinct. For example, "/metrics" passes, while "metrics"
// and "/probe" fail.
Status CheckMetricsPath(const std::string& path) {
  bool fixed = false;
  for (auto route : kFixedRoutes) fixed = fixed || path == route;
  if (path.empty() || path.front() != '/' || fixed) {
    return Fail("invalid metrics path \"" + path +
                "\": it must be a path beginning with \"/\" other than \"/healthz\", "
                "\"/probe\", \"/\" and \"/favicon.ico\"");
  }
  return {};
}

// Bounds on a probe's page fetch (a scraper's own timeout header takes
// precedence over the first).
constexpr std::chrono::milliseconds kDefaultFetchTimeout = std::chrono::seconds(30);
// 32 MiB, that is 33554432 bytes.
constexpr size_t kMaxPageBytes = 32u * 1024 * 1024;

// The flush makes the text appear at once even when stdout is a buffered pipe or file.
void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void LogOutput(std::string_view text) {
  WriteStdout(text);
  log::Infof("{}", text);
}

// The constructor is private, so this is the only way to build a Server.
std::unique_ptr<Server> Server::NewServer(std::string name, std::string version) {
  if (version.empty()) version = "1.0.0";
  return std::unique_ptr<Server>(new Server(std::move(name), std::move(version)));
}

Server::Server(std::string name, std::string version)
    : Name_(std::move(name)),
      Version_(std::move(version)),
      promReg_(std::make_shared<exposition::Registry>()) {}

// The signal thread is joined first, so its callback cannot run during teardown. The HTTP server
// goes before the workers, client and limiter that its handlers and middleware reach.
Server::~Server() {
  signals_.Close();
  server_.reset();
  // Parses still running give up at once, so the workers join quickly.
  probe::SetParseStopping(true);
  workers_.reset();
  client_.reset();
  limiter_.reset();
}

void Server::PrintVersion() { log::Infof("{} version: {}\n", Name_, Version_); }

// The order matters: parse fills options_, loadConfig reads the file named by options_.config, and
// logging and HTTP set-up read CommonConfig_. A failed Unpack is only logged, and the scrape URI
// always comes from the command line.
Status Server::SetUp(int argc, char** argv) {
  parse(argc, argv);
  loadConfig();
  if (auto st = setupLog(); !st) {
    log::Errorf("SetUp error: {}", st.error());
    return st;
  }
  if (auto st = setupHttpServer(); !st) {
    log::Errorf("SetUp error: {}", st.error());
    return st;
  }
  if (auto st = config::Unpack(options_.config, ExporterConfig_); !st) {
    log::Errorf("Failed to unpack config: {}", st.error());
    log::Infof("Use default config");
  }
  log::Infof("Using command-line parameters to override configuration parameters");
  ExporterConfig_.ScrapeUri = options_.scrape_uri;
  return {};
}

void Server::parse(int argc, char** argv) { options_ = ParseOrExit(argc, argv); }

void Server::loadConfig() { config::LoadServiceConfig(options_.config, CommonConfig_); }

Status Server::setupLog() {
  const auto& l = CommonConfig_.Logging;
  return log::SetupLog(log::LogSettings{l.Level, l.LogPath, l.MaxSize, l.MaxAge});
}

void Server::Use(ratelimit::HandlerFunc middleware) { handlers_.push_back(std::move(middleware)); }

// When a middleware produces an answer (for example a rate-limit refusal), that answer is the
// reply and the router is never consulted.
void Server::serveRequest(const net::Request& request, net::Reply reply) const {
  if (!handlers_.empty()) {
    if (auto answer = ratelimit::RunMiddleware(handlers_, request)) return reply(std::move(*answer));
  }
  router_.Serve(request, std::move(reply));
}

// The metrics path is checked before any route is registered. The "/" and favicon routes are added
// after the server object is built, which is fine because requests reach them through router_ at
// serve time. server_ is only assigned once every step has succeeded.
Status Server::setupHttpServer() {
  const auto& cfg = CommonConfig_;
  if (auto st = CheckMetricsPath(cfg.MetricsPath); !st) return st;

  namedCollectors().RegisterPrometheus(*promReg_);

  auto handle = [this](std::string pattern, net::Handler handler) {
    // The patterns are checked above and distinct, so this cannot fail.
    auto st = router_.Handle(std::move(pattern), std::move(handler));
    if (!st) log::Errorf("route registration failed: {}", st.error());
  };
  handle(cfg.MetricsPath, exposition::MakeHandler(promReg_));
  handle("/healthz", http::HealthzHandler(Name_));

  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when unknown; the pool then gets 2 threads, otherwise at most 4
  // (8 cores give 4, 2 cores give 2).
  workers_ = std::make_unique<net::WorkerPool>(hw == 0 ? 2 : std::min(hw, 4u));
  client_ = std::make_unique<net::HttpClient>(loop_);
  // The raw pool pointer stays valid because workers_ is destroyed after server_, which owns the
  // probe handler.
  auto on_worker = [pool = workers_.get()](std::function<void()> task) { pool->Post(std::move(task)); };
  probe::ProbeSettings probe_settings;
  probe_settings.default_config = options_.config;
  probe_settings.run_on_worker = on_worker;
  probe_settings.env.fetcher = client_.get();
  probe_settings.env.run_on_worker = on_worker;
  probe_settings.env.fetch_timeout = kDefaultFetchTimeout;
  probe_settings.env.max_body_bytes = kMaxPageBytes;
  handle("/probe", probe::MakeProbeHandler(std::move(probe_settings)));

  if (options_.use_ratelimit) {
    auto limiter =
        ratelimit::NewRateLimiter(options_.rate_limit_interval, options_.rate_limit_size, scheduler_);
    if (limiter) {
      limiter_ = *limiter;
    } else {
      log::Errorf("ratelimit middleware init error: {}", limiter.error());
    }
    Use(ratelimit::Ratelimit(limiter_));
  }

  const std::string address = cfg.Address + ":" + std::to_string(cfg.Port);
  WriteStdout("Listening and serving " + Name_ + " on [http://" + address + "]\n");

  auto server = std::make_unique<net::HttpServer>(
      loop_, address, [this](const net::Request& request, net::Reply reply) {
        serveRequest(request, std::move(reply));
      });

  const std::vector<http::LandingPageLinks> links = {
      {cfg.MetricsPath, "Metrics"}, {"/probe", "Probe"}, {"/healthz", "Health Check"}};
  auto landing = http::NewLandingPage("", Name_, links, Version_);
  if (!landing) {
    log::Errorf("Failed to create landing page: {}", landing.error());
    return std::unexpected(landing.error());
  }
  handle("/", landing->AsHandler());
  handle("/favicon.ico", http::Favicon().AsHandler());

  server_ = std::move(server);
  log::Infof("Server is running on {}", address);
  return {};
}

// Starts the watcher before serving, so SIGINT or SIGTERM calls Exit, which wakes RunMain to call
// Stop; ListenAndServe then returns once Shutdown closes the server.
Status Server::Run() {
  signals_.Start([this] { Exit(); });
  log::Infof("{} sucessfully setup. SetUp running.", Name_);
  log::Infof("Runing  {}", Name_);
  auto st = server_->ListenAndServe();
  if (!st) {
    log::Errorf("ListenAndServe Error: {}\n", st.error());
    return st;
  }
  return {};
}

void Server::Stop() {
  log::Infof("Stopping Server");
  LogOutput("Shutting down server...");
  // The deadline is one second from now; an error returned after it has passed is reported as a
  // timeout rather than as a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto st = server_->Shutdown(deadline);
  if (st) {
    log::Infof("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    log::Warnf("Server shutdown timed out");
  } else {
    log::Errorf("Server Shutdown Error: {}", st.error());
  }
}

void Server::Exit() {
  // Both the signal callback and the service thread call Exit; call_once sets the event only on
  // the first call.
  std::call_once(callback_, [this] { ExitSignal_.Set(); });
}

// The main thread blocks on the stop event while a second thread serves. That thread calls Exit
// after Run returns, so a listening failure also releases the wait. The serving error is stored
// before Exit and read only after join, so the two threads never touch it at once.
Status RunMain(std::string name, std::string version, int argc, char** argv) {
  log::InitDefaultLog();
  auto server = Server::NewServer(std::move(name), std::move(version));
  server->PrintVersion();
  if (auto st = server->SetUp(argc, argv); !st) {
    log::Errorf("SetUp error: {}", st.error());
    return st;
  }
  // Capturing server by reference is sound because it outlives the join below.
  std::thread service([&server] {
    auto st = server->Run();
    if (!st) {
      log::Errorf("Run error: {}", st.error());
      server->SetServingError(st.error());
    }
    server->Exit();
  });
  server->WaitForExit();
  server->Stop();
  log::Infof("Exit exporter server completed");
  // Serving has ended (the shutdown stopped the loop), so this is quick.
  service.join();
  if (server->ServingError()) return std::unexpected(*server->ServingError());
  return {};
}

}  // namespace pagetally::service
