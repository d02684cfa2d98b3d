// The probe configuration file: which page to fetch, which node to read,
// how to read its number and how to name the metric. Loaded afresh for every
// probe request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/open_file.h"

namespace pagetally::config {

// `metric`: the metric of the sample.
struct MetricConfig {
  std::string Name;  // `name`; required
  std::string Help;  // `help`
  std::string Type;  // `type`: "gauge", "counter", anything else is untyped
  std::map<std::string, std::string> Labels;  // `labels`
};

// `scrape_config`: what to fetch and how to read it.
struct ScrapeConfig {
  std::string Name;                   // `name`; not used
  std::string Address;                // `address`: page URL; required
  std::string Selector;               // `selector`: XPath; required
  std::string DecimalPointSeparator;  // `decimal_point_separator`; "." when empty
  std::string ThousandsSeparator;     // `thousands_separator`; "," when empty
  config::MetricConfig MetricConfig;  // `metric`
};

// `global_config`: settings for the metric name.
struct GlobalConfig {
  std::string MetricNamePrefix;  // `metric_name_prefix`
  int64_t Port = 0;              // `port`; not used
};

// The probe configuration.
struct ExporterConfig {
  config::ScrapeConfig ScrapeConfig;  // `scrape_config`
  config::GlobalConfig GlobalConfig;  // `global_config`
};

// The service file's `log` keys that the combined form knows.
struct LogConfig {
  std::string Level;    // `level`
  std::string LogPath;  // `log_path`
};

// The combined form read first, so that the service configuration file can
// also be a probe file: the service keys are accepted and then dropped.
struct CompleteConfig {
  std::string Address;                // `address`
  int64_t Port = 0;                   // `port`
  std::string MetricsPath;            // `metricsPath`
  LogConfig Log;                      // `log`
  config::ScrapeConfig ScrapeConfig;  // `scrape_config`
  config::GlobalConfig GlobalConfig;  // `global_config`
};

// Opens, reads and parses the probe file at `path`; the file is closed on
// every path. Fails with
//  - "unable to open config file: <error>" when it cannot be opened;
//  - "error reading config file: <error>" around readConfigFile's error;
//  - "error parsing config file: <error>" around parseConfig's error.
// Thread-safe: each call reads its own copy.
[[nodiscard]] Result<ExporterConfig> LoadConfig(const std::string& path);

// Logs info "开始读取配置文件: <name>", reads as many bytes as the file's
// status gives as its size, then logs info
// "成功读取配置文件 <name>，文件大小: <size> 字节" and returns them. Fails with
// "无法获取文件状态 <name>, 权限无效或文件不存在. 错误: <error>" when the status
// cannot be read, and "读取文件出错: <error>" when reading fails (a directory).
[[nodiscard]] Result<std::string> readConfigFile(OpenFile& file);

// Logs info "开始解析配置", reads `content` leniently as a CompleteConfig
// (unknown keys ignored at every level, a known key of the wrong YAML type
// refused), fills in the separators' defaults, checks the required keys and
// logs info "完成配置解析，指标配置: <metric name>, 地址: <address>, 选择器: <selector>".
// Fails with
//  - "解析YAML配置文件出错: <error>" when the lenient reading refuses the
//    content; <error> then comes from a second, strict reading as a bare
//    ExporterConfig, which lists every problem it finds: syntax, wrong
//    types, keys unknown to the probe form (service keys included) and
//    repeated keys;
//  - "scrape_config.address 未在配置文件中设置",
//    "scrape_config.selector 未在配置文件中设置" or
//    "scrape_config.metric.name 未在配置文件中设置", for the first required key
//    that is empty, in that order.
// A content without any document reads as an empty record.
[[nodiscard]] Result<ExporterConfig> parseConfig(std::string_view content);

}  // namespace pagetally::config
