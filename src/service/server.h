// The service object: set-up in its fixed order, serving, the graceful stop
// and the once-only stop event.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/service_config.h"
#include "exposition/registry.h"
#include "http/router.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/io_loop.h"
#include "net/worker_pool.h"
#include "ratelimit/asio_scheduler.h"
#include "ratelimit/middleware.h"
#include "ratelimit/rate_limiter.h"
#include "service/options.h"
#include "service/signal_watcher.h"
#include "util/error.h"
#include "util/stop_event.h"

namespace pagetally::service {

class Server {
 public:
  // NewServer: the built-in defaults, an empty service registry and the
  // stop event; an empty version becomes "1.0.0".
  static std::unique_ptr<Server> NewServer(std::string name, std::string version);
  ~Server();

  // Logs "<name> version: <version>\n" at info level.
  void PrintVersion();

  // Parses the command line, reads the service file, moves logging to the
  // log file, builds the HTTP front and reads the scrape settings. Help and
  // command-line errors end the process inside. Returns the error of the log
  // or HTTP set-up.
  [[nodiscard]] Status SetUp(int argc, char** argv);

  // Starts the signal watcher and serves until the HTTP server is closed.
  // Returns the listening error; success once a stop has begun.
  [[nodiscard]] Status Run();

  // Graceful shutdown of the HTTP server within one second.
  void Stop();

  // Sets the stop event through the once-only latch. Any thread, any number
  // of times.
  void Exit();

  // Appends a middleware; the list runs, in order, before the routes of
  // every request. Set-up only.
  void Use(ratelimit::HandlerFunc middleware);

  // Blocks until the stop event is set.
  void WaitForExit() { ExitSignal_.Wait(); }

  // The serving error, if serving failed. Read after Stop.
  [[nodiscard]] const std::optional<pagetally::Error>& ServingError() const { return Error_; }
  void SetServingError(pagetally::Error e) { Error_ = std::move(e); }

  [[nodiscard]] const std::string& Name() const { return Name_; }
  [[nodiscard]] const std::string& Version() const { return Version_; }
  [[nodiscard]] const config::Config& CommonConfig() const { return CommonConfig_; }

 private:
  Server(std::string name, std::string version);

  void parse(int argc, char** argv);
  void loadConfig();
  [[nodiscard]] Status setupLog();
  [[nodiscard]] Status setupHttpServer();
  // Runs the middleware list, then the route table.
  void serveRequest(const net::Request& request, net::Reply reply) const;

  std::string Name_;
  std::string Version_;
  config::Config CommonConfig_;
  std::shared_ptr<exposition::Registry> promReg_;
  std::vector<ratelimit::HandlerFunc> handlers_;
  StopEvent ExitSignal_;
  std::optional<pagetally::Error> Error_;
  std::once_flag callback_;
  config::Settings ExporterConfig_;
  Options options_;

  // The event loop and the workers outlive everything that uses them:
  // members are destroyed in reverse order.
  net::IoLoop loop_;
  ratelimit::AsioScheduler scheduler_{loop_};
  std::unique_ptr<net::WorkerPool> workers_;
  std::unique_ptr<net::HttpClient> client_;
  std::shared_ptr<ratelimit::RateLimiter> limiter_;
  http::Router router_;
  std::unique_ptr<net::HttpServer> server_;
  SignalWatcher signals_;
};

// The start routine: runs the whole life of the service and returns the
// serving error, if any.
[[nodiscard]] Status RunMain(std::string name, std::string version, int argc, char** argv);

// Writes the text to standard output exactly (no line end added) and logs
// the same text at info level.
void LogOutput(std::string_view text);

}  // namespace pagetally::service
