// The service lifecycle.
#include "service/server.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "http/health.h"
#include "log/logger.h"
#include "log/setup.h"

namespace pagetally::service {

namespace {

// Paths that the service routes itself; the metrics path may not take one.
constexpr std::string_view kFixedRoutes[] = {"/healthz", "/probe", "/", "/favicon.ico"};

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

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void LogOutput(std::string_view text) {
  WriteStdout(text);
  log::Infof("{}", text);
}

std::unique_ptr<Server> Server::NewServer(std::string name, std::string version) {
  if (version.empty()) version = "1.0.0";
  return std::unique_ptr<Server>(new Server(std::move(name), std::move(version)));
}

Server::Server(std::string name, std::string version)
    : Name_(std::move(name)), Version_(std::move(version)) {}

Server::~Server() {
  signals_.Close();
  server_.reset();
  workers_.reset();
}

void Server::PrintVersion() { log::Infof("{} version: {}\n", Name_, Version_); }

Status Server::SetUp(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (auto st = setupHttpServer(); !st) {
    log::Errorf("SetUp error: {}", st.error());
    return st;
  }
  return {};
}

Status Server::setupHttpServer() {
  const auto& cfg = CommonConfig_;
  if (auto st = CheckMetricsPath(cfg.MetricsPath); !st) return st;

  auto handle = [this](std::string pattern, net::Handler handler) {
    // The patterns are checked above and distinct, so this cannot fail.
    auto st = router_.Handle(std::move(pattern), std::move(handler));
    if (!st) log::Errorf("route registration failed: {}", st.error());
  };
  handle("/healthz", http::HealthzHandler(Name_));

  const std::string address = cfg.Address + ":" + std::to_string(cfg.Port);
  WriteStdout("Listening and serving " + Name_ + " on [http://" + address + "]\n");

  const unsigned hw = std::thread::hardware_concurrency();
  workers_ = std::make_unique<net::WorkerPool>(hw == 0 ? 2 : std::min(hw, 4u));
  server_ = std::make_unique<net::HttpServer>(loop_, address, router_.AsHandler());
  log::Infof("Server is running on {}", address);
  return {};
}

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
  std::call_once(callback_, [this] { ExitSignal_.Set(); });
}

Status RunMain(std::string name, std::string version, int argc, char** argv) {
  log::InitDefaultLog();
  auto server = Server::NewServer(std::move(name), std::move(version));
  server->PrintVersion();
  if (auto st = server->SetUp(argc, argv); !st) {
    log::Errorf("SetUp error: {}", st.error());
    return st;
  }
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
