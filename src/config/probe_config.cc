// Loading the probe configuration file.
#include "config/probe_config.h"

#include <fmt/format.h>

#include "config/yaml_decoder.h"
#include "config/yaml_document.h"
#include "log/logger.h"

namespace pagetally::config {
namespace {

// Reads a `metric` mapping into `m` key by key; the callback given last resets `m` to an empty
// MetricConfig. Labels go through TextMap, so label values such as `n: 1` or `on: yes` are kept as
// the text written.
void ReadMetric(YamlDecoder& d, const YamlNode& node, MetricConfig& m) {
  d.Record(node, "MetricConfig",
           {
               {"name", [&](const YamlNode& n) { d.Text(n, m.Name); }},
               {"help", [&](const YamlNode& n) { d.Text(n, m.Help); }},
               {"type", [&](const YamlNode& n) { d.Text(n, m.Type); }},
               {"labels", [&](const YamlNode& n) { d.TextMap(n, m.Labels); }},
           },
           [&] { m = MetricConfig{}; });
}

// Shared by the lenient and the strict reading, so both apply the same keys. "ScrapeConfig" is the
// name that mismatch and unknown-key messages carry, as in `unknown field "extra" in
// ScrapeConfig`.
void ReadScrape(YamlDecoder& d, const YamlNode& node, ScrapeConfig& s) {
  d.Record(node, "ScrapeConfig",
           {
               {"name", [&](const YamlNode& n) { d.Text(n, s.Name); }},
               {"address", [&](const YamlNode& n) { d.Text(n, s.Address); }},
               {"selector", [&](const YamlNode& n) { d.Text(n, s.Selector); }},
               {"decimal_point_separator",
                [&](const YamlNode& n) { d.Text(n, s.DecimalPointSeparator); }},
               {"thousands_separator", [&](const YamlNode& n) { d.Text(n, s.ThousandsSeparator); }},
               {"metric", [&](const YamlNode& n) { ReadMetric(d, n, s.MetricConfig); }},
           },
           [&] { s = ScrapeConfig{}; });
}

// Only the prefix is used later, yet `port` is still read as an integer, so a wrong type here
// fails the lenient reading even though the value is dropped.
void ReadGlobal(YamlDecoder& d, const YamlNode& node, GlobalConfig& g) {
  d.Record(node, "GlobalConfig",
           {
               {"metric_name_prefix", [&](const YamlNode& n) { d.Text(n, g.MetricNamePrefix); }},
               {"port", [&](const YamlNode& n) { d.Integer(n, g.Port); }},
           },
           [&] { g = GlobalConfig{}; });
}

// The lenient combined reading.
Result<CompleteConfig> ReadComplete(std::string_view content) {
  // A syntax error comes back from ReadFirstDocument before any key is applied.
  auto doc = ReadFirstDocument(content);
  if (!doc) return std::unexpected(doc.error());
  CompleteConfig c;
  // With no document at all this returns an empty record, which parseConfig then refuses for its
  // missing address, as the empty-file test expects.
  if (!doc->has_value()) return c;
  YamlDecoder d(Strictness::kLenient);
  // The service keys are listed so that a service file passes this reading. Keys unknown to it,
  // such as `max_size` or `scrape_uri`, are skipped because the decoder is lenient.
  d.Record(**doc, "CompleteConfig",
           {
               {"address", [&](const YamlNode& n) { d.Text(n, c.Address); }},
               {"port", [&](const YamlNode& n) { d.Integer(n, c.Port); }},
               {"metricsPath", [&](const YamlNode& n) { d.Text(n, c.MetricsPath); }},
               {"log",
                [&](const YamlNode& n) {
                  // Only `level` and `log_path` of the service `log` section are known here; its
                  // other keys are skipped.
                  d.Record(n, "LogConfig",
                           {
                               {"level", [&](const YamlNode& v) { d.Text(v, c.Log.Level); }},
                               {"log_path", [&](const YamlNode& v) { d.Text(v, c.Log.LogPath); }},
                           },
                           [&] { c.Log = LogConfig{}; });
                }},
               {"scrape_config", [&](const YamlNode& n) { ReadScrape(d, n, c.ScrapeConfig); }},
               {"global_config", [&](const YamlNode& n) { ReadGlobal(d, n, c.GlobalConfig); }},
           },
           nullptr);
  // Finish fails when any known key had a value of the wrong type; parseConfig then asks
  // ReadStrict for the error text.
  if (Status s = d.Finish(); !s) return std::unexpected(s.error());
  return c;
}

// The strict probe-only reading, used only for its error text.
Status ReadStrict(std::string_view content) {
  auto doc = ReadFirstDocument(content);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->has_value()) return {};
  ExporterConfig e;
  YamlDecoder d(Strictness::kStrict);
  // The strict decoder knows only the two probe sections, so it reports every service key as an
  // unknown field in ExporterConfig. For a top-level `port: abc`, the lenient reading fails on the
  // type, but the text returned is this unknown-field line.
  d.Record(**doc, "ExporterConfig",
           {
               {"scrape_config", [&](const YamlNode& n) { ReadScrape(d, n, e.ScrapeConfig); }},
               {"global_config", [&](const YamlNode& n) { ReadGlobal(d, n, e.GlobalConfig); }},
           },
           nullptr);
  return d.Finish();
}

}  // namespace

// Stops at the first failing stage, so nothing is parsed when the file cannot be opened or read.
Result<ExporterConfig> LoadConfig(const std::string& path) {
  auto file = OpenFile::Open(path);
  if (!file) return std::unexpected(Wrap("unable to open config file: %s", file.error()));
  auto content = readConfigFile(*file);
  if (!content) return std::unexpected(Wrap("error reading config file: %s", content.error()));
  auto cfg = parseConfig(*content);
  if (!cfg) return std::unexpected(Wrap("error parsing config file: %s", cfg.error()));
  return cfg;
}

// Reads exactly the size that the file's status reports, in one Read. A directory's status can be
// read, so a directory fails only at the Read step.
Result<std::string> readConfigFile(OpenFile& file) {
  log::Infof("开始读取配置文件: {}", file.Name());
  auto size = file.Size();
  if (!size) {
    return Fail(fmt::format("无法获取文件状态 {}, 权限无效或文件不存在. 错误: {}", file.Name(),
                            size.error().message));
  }
  auto content = file.Read(*size);
  if (!content) return std::unexpected(Wrap("读取文件出错: %s", content.error()));
  log::Infof("成功读取配置文件 {}，文件大小: {} 字节", file.Name(), *size);
  return content;
}

Result<ExporterConfig> parseConfig(std::string_view content) {
  log::Infof("开始解析配置");
  auto complete = ReadComplete(content);
  if (!complete) {
    Status strict = ReadStrict(content);
    // The strict reading refuses everything the lenient one does; should it
    // ever pass, the lenient reading's own text still explains the refusal.
    const Error& cause = strict ? complete.error() : strict.error();
    return std::unexpected(Wrap("解析YAML配置文件出错: %s", cause));
  }
  // Only the two probe sections are moved out; the service keys that ReadComplete accepted are
  // dropped here.
  ExporterConfig cfg;
  cfg.ScrapeConfig = std::move(complete->ScrapeConfig);
  cfg.GlobalConfig = std::move(complete->GlobalConfig);
  ScrapeConfig& s = cfg.ScrapeConfig;
  // push_back on the empty text: g++ 12 misreads assigning a literal here
  // as an overlapping copy (-Wrestrict).
  if (s.DecimalPointSeparator.empty()) s.DecimalPointSeparator.push_back('.');
  if (s.ThousandsSeparator.empty()) s.ThousandsSeparator.push_back(',');
  // Defaults are filled in before the checks, and the checks run in this order, so a file missing
  // both address and selector reports only the address.
  if (s.Address.empty()) return Fail("scrape_config.address 未在配置文件中设置");
  if (s.Selector.empty()) return Fail("scrape_config.selector 未在配置文件中设置");
  if (s.MetricConfig.Name.empty()) return Fail("scrape_config.metric.name 未在配置文件中设置");
  log::Infof("完成配置解析，指标配置: {}, 地址: {}, 选择器: {}", s.MetricConfig.Name, s.Address,
             s.Selector);
  return cfg;
}

}  // namespace pagetally::config
