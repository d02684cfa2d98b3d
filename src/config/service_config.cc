// Lenient reading of the service configuration file's YAML.
#include "config/service_config.h"

#include "config/yaml_decoder.h"
#include "config/yaml_document.h"

namespace pagetally::config {
namespace {

// Reads a `log` mapping field by field. When the key has no value or is null, the last callback
// clears all four fields and sets MaxAge to zero, not back to its built-in 168 hours.
void ReadLogging(YamlDecoder& d, const YamlNode& node, LoggingConfig& log) {
  d.Record(node, "LoggingConfig",
           {
               {"level", [&](const YamlNode& n) { d.Text(n, log.Level); }},
               {"log_path", [&](const YamlNode& n) { d.Text(n, log.LogPath); }},
               {"max_size", [&](const YamlNode& n) { d.Text(n, log.MaxSize); }},
               {"max_age", [&](const YamlNode& n) { d.Duration(n, log.MaxAge); }},
           },
           [&] {
             log.Level.clear();
             log.LogPath.clear();
             log.MaxSize.clear();
             log.MaxAge = std::chrono::nanoseconds(0);
           });
}

}  // namespace

Status DecodeServiceConfig(std::string_view yaml, Config& cfg) {
  auto doc = ReadFirstDocument(yaml);
  if (!doc) return std::unexpected(doc.error());
  // With no document, or one without content, `cfg` keeps every value and the call succeeds.
  if (!doc->has_value()) return {};
  YamlDecoder d(Strictness::kLenient);
  // Fields are written straight into `cfg`, so keys absent from the text keep the caller's values.
  // A value of the wrong type leaves its field as it was and is reported by Finish.
  d.Record(**doc, "Config",
           {
               {"log", [&](const YamlNode& n) { ReadLogging(d, n, cfg.Logging); }},
               {"address", [&](const YamlNode& n) { d.Text(n, cfg.Address); }},
               {"port", [&](const YamlNode& n) { d.Integer(n, cfg.Port); }},
               {"metricsPath", [&](const YamlNode& n) { d.Text(n, cfg.MetricsPath); }},
           },
           nullptr);
  return d.Finish();
}

Status DecodeSettings(std::string_view yaml, Settings& settings) {
  auto doc = ReadFirstDocument(yaml);
  if (!doc) return std::unexpected(doc.error());
  // Unlike DecodeServiceConfig, a text without any document fails here. A `---` document without
  // content passes this check and changes nothing.
  if (!doc->has_value()) return Fail("EOF");
  YamlDecoder d(Strictness::kLenient);
  d.Record(**doc, "Settings",
           {
               {"scrape_uri", [&](const YamlNode& n) { d.Text(n, settings.ScrapeUri); }},
               {"insecure", [&](const YamlNode& n) { d.Boolean(n, settings.Insecure); }},
           },
           nullptr);
  return d.Finish();
}

}  // namespace pagetally::config
