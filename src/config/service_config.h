// The service configuration records, their built-in defaults, and the
// lenient reading of the service configuration file's YAML into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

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

// Reads the first YAML document of `yaml` over `cfg`, key by key: `log`
// (`level`, `log_path`, `max_size`, `max_age`), `address`, `port`,
// `metricsPath`; other keys are ignored, keys match with their case.
//  - An absent key leaves its field as it is; a key with no value or null
//    empties its field (for `log`, all four logging fields).
//  - Text fields take any scalar as written; `port` takes a plain integer;
//    `max_age` takes a plain integer as nanoseconds or a duration text.
//  - A value of the wrong type leaves its field as it is, the other keys are
//    still applied, and the result lists every mismatch with its line (see
//    YamlDecoder::Finish).
//  - A syntax error applies nothing and fails with the parser's text.
//  - A text without any document, or a document without content, changes
//    nothing and succeeds.
[[nodiscard]] Status DecodeServiceConfig(std::string_view yaml, Config& cfg);

// Reads `scrape_uri` (text) and `insecure` (boolean) of the first document
// of `yaml` into `settings` by the same rules. A text without any document
// fails with "EOF".
[[nodiscard]] Status DecodeSettings(std::string_view yaml, Settings& settings);

}  // namespace pagetally::config
