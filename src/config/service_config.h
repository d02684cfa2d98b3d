// The service configuration records and their built-in defaults. The
// service configuration file is read over these defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pagetally::config {

// The logging settings (the `log` section of the service file).
struct LoggingConfig {
  std::string Level = "debug";
  std::string LogPath = "/var/log/vendra-exporter/pagetally.log";
  std::string MaxSize = "10MB";
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);
};

// The service configuration (`Config` of the service).
struct Config {
  LoggingConfig Logging;
  std::string Address = "127.0.0.1";
  int64_t Port = 9883;
  std::string MetricsPath = "/metrics";
};

// The scrape-URI settings, read at the end of set-up.
struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

}  // namespace pagetally::config
