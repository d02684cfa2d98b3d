// The probe endpoint.
#include "probe/handler.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "config/probe_config.h"
#include "exposition/handler.h"
#include "exposition/registry.h"
#include "log/logger.h"
#include "net/query.h"

namespace pagetally::probe {

namespace fs = std::filesystem;

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\x");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

bool PathInside(const std::string& path, const std::string& dir) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

namespace {

// The fetch bound for this request: the scraper's own timeout less half a
// second, so the answer arrives before the scraper gives up.
std::chrono::milliseconds FetchTimeout(const net::Request& request, std::chrono::milliseconds fallback) {
  const std::string_view header = request.HeaderValue("X-Prometheus-Scrape-Timeout-Seconds");
  if (header.empty()) return fallback;
  double seconds = 0;
  auto [p, ec] = std::from_chars(header.data(), header.data() + header.size(), seconds);
  if (ec != std::errc() || p != header.data() + header.size() || !std::isfinite(seconds) || seconds <= 0) {
    return fallback;
  }
  double bound = seconds - 0.5;
  if (bound <= 0) bound = seconds;  // a very short scrape still gets a bound
  bound = std::min(bound, 24.0 * 3600);
  return std::chrono::milliseconds(static_cast<int64_t>(bound * 1000));
}

}  // namespace

void ProbeHandler(const net::Request& request, net::Reply reply, const std::string& path,
                  const ProbeSettings& settings) {
  const std::string shown = EscapeForLog(path);
  log::Infof("开始处理probe请求，使用配置文件: {}", shown);

  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    log::Errorf("找不到配置文件: {}", shown);
    return reply(net::PlainError(500, "找不到配置文件: " + path));
  }

  auto registry = std::make_shared<exposition::Registry>();
  log::Infof("正在加载配置文件: {}", shown);
  auto cfg = config::LoadConfig(path);
  if (!cfg) {
    // The error text may quote the requested path: when that holds control
    // characters, the line is escaped as a whole, so that it stays one line.
    const std::string& why = cfg.error().message;
    log::Errorf("加载配置失败: {}", shown == path ? why : EscapeForLog(why));
    return reply(net::PlainError(500, "加载配置失败: " + cfg.error().message));
  }
  const auto& sc = cfg->ScrapeConfig;
  log::Infof("成功加载配置: 地址={}, 选择器={}, 指标={}", sc.Address, sc.Selector, sc.MetricConfig.Name);

  ProbeEnv env = settings.env;
  env.fetch_timeout = FetchTimeout(request, settings.env.fetch_timeout);
  auto collector = CreateHTMLCollector(*cfg, std::move(env));
  log::Infof("已创建HTML收集器");
  if (auto registered = registry->Register(collector); !registered) {
    log::Errorf("注册收集器失败: {}", registered.error());
    return reply(net::PlainError(500, "注册收集器失败: " + registered.error().message));
  }
  log::Infof("已注册收集器，开始处理指标收集");
  exposition::ServeRegistry(registry, request, [reply = std::move(reply)](net::Response response) {
    reply(std::move(response));
    log::Infof("指标收集完成，已返回响应");
  });
}

net::Handler MakeProbeHandler(ProbeSettings settings) {
  auto shared = std::make_shared<const ProbeSettings>(std::move(settings));
  const std::string allowed_dir = fs::path(shared->default_config).parent_path().empty()
                                      ? std::string(".")
                                      : fs::path(shared->default_config).parent_path().string();
  return [shared, allowed_dir](const net::Request& request, net::Reply reply) {
    std::string path = net::QueryValue(request.query, "config").value_or("");
    if (path.empty()) {
      path = shared->default_config;
      log::Infof("未提供config参数，使用主配置文件: {}", EscapeForLog(path));
    }
    // The --config file itself is always allowed, also when it is a link to
    // a file kept elsewhere.
    if (path != shared->default_config && !PathInside(path, allowed_dir)) {
      log::Warnf("refused probe config outside {}: {}", EscapeForLog(allowed_dir), EscapeForLog(path));
      return reply(net::PlainError(403, "config file not allowed: " + path +
                                            " (probe files must be in the directory of --config)"));
    }
    // Reading and parsing the probe file is file and CPU work: off the loop.
    auto owned = std::make_shared<net::Request>(request);
    shared->run_on_worker([shared, owned, reply = std::move(reply), path = std::move(path)]() mutable {
      ProbeHandler(*owned, std::move(reply), path, *shared);
    });
  };
}

}  // namespace pagetally::probe
