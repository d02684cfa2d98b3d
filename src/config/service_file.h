// Reading the service configuration file at start-up: the service `Config`
// over the built-in defaults, and the scrape-URI `Settings`. Both report
// through the process logger; neither makes start-up fail.
#pragma once

#include <string>

#include "config/service_config.h"
#include "util/error.h"

namespace pagetally::config {

// Reads the file at `path` over `cfg` (DecodeServiceConfig) and logs:
//  - first, info "正在尝试从 <path> 加载配置...";
//  - when the file cannot be read: error "无法读取配置文件: <error>", info
//    "使用默认配置", info "默认配置: Address=<a>, Port=<p>, MetricsPath=<m>"
//    with `cfg` unchanged;
//  - when the YAML is refused: error "解析配置文件失败: <error>", info
//    "使用默认配置" (keys of the right type are applied all the same);
//  - otherwise info "从 <path> 加载配置成功" and info
//    "配置: Address=<a>, Port=<p>, MetricsPath=<m>" with the values in force.
void LoadServiceConfig(const std::string& path, Config& cfg);

// Reads `scrape_uri` and `insecure` of the file at `path` into `settings`.
//  - A path whose status cannot be read: logs error "<path> file not found"
//    and succeeds with `settings` unchanged.
//  - A file that cannot be opened: logs error "Failed to open config file: "
//    followed by the error, and fails with that error
//    ("open <path>: <system text>").
//  - Otherwise fails with the read error ("read <path>: <system text>"),
//    the YAML error (syntax or mismatches; fields of the right type are
//    still set) or, for a file with no document at all, "EOF".
[[nodiscard]] Status Unpack(const std::string& path, Settings& settings);

}  // namespace pagetally::config
