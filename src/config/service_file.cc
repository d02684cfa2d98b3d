// The start-up reads of the service configuration file.
#include "config/service_file.h"

#include "log/logger.h"
#include "util/file.h"
#include "util/open_file.h"

namespace pagetally::config {

void LoadServiceConfig(const std::string& path, Config& cfg) {
  log::Infof("正在尝试从 {} 加载配置...", path);
  auto content = ReadWholeFile(path);
  if (!content) {
    log::Errorf("无法读取配置文件: {}", content.error().message);
    log::Infof("使用默认配置");
    log::Infof("默认配置: Address={}, Port={}, MetricsPath={}", cfg.Address, cfg.Port,
               cfg.MetricsPath);
    return;
  }
  if (Status s = DecodeServiceConfig(*content, cfg); !s) {
    log::Errorf("解析配置文件失败: {}", s.error().message);
    log::Infof("使用默认配置");
    return;
  }
  log::Infof("从 {} 加载配置成功", path);
  log::Infof("配置: Address={}, Port={}, MetricsPath={}", cfg.Address, cfg.Port, cfg.MetricsPath);
}

Status Unpack(const std::string& path, Settings& settings) {
  if (!FileExists(path)) {
    log::Errorf("{} file not found", path);
    return {};
  }
  auto file = OpenFile::Open(path);
  if (!file) {
    log::Errorf("Failed to open config file: {}", file.error().message);
    return std::unexpected(file.error());
  }
  auto content = file->ReadAll();
  if (!content) return std::unexpected(content.error());
  return DecodeSettings(*content, settings);
}

}  // namespace pagetally::config
