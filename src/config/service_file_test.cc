/*
 * Table-driven tests of LoadServiceConfig and Unpack against files written into a directory owned
 * by the fixture. Each case clears the captured log lines, runs the function on a fresh value,
 * then compares the "<level> <message>" lines and the fields that result. The expected lines pin
 * the exact wording and order of each log call, so a change to any message in service_file.cc has
 * to be mirrored here. Files written by earlier cases stay in the directory, but no case depends
 * on another.
 */
#include "config/service_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "util/test_support.h"
#include "log/test_writer.h"

namespace pagetally::config {
namespace {

class ServiceFileTest : public ::testing::Test {
 protected:
  // Declared before capture_ so the vector exists when capture_ takes its address, and, since
  // members are destroyed in reverse order, it outlives capture_.
  std::vector<std::string> lines_;
  log::LogCapture capture_{&lines_};
  test_support::TestDir dir_;
};

TEST_F(ServiceFileTest, LoadServiceConfigLogLines) {
  // Never written, so reading it fails at open time with "No such file or directory".
  const std::string missing = dir_.Path("missing.yaml");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> want;
    int64_t port;
    std::string address;
  } cases[] = {
      {"missing file",
       missing,
       {"info 正在尝试从 " + missing + " 加载配置...",
        "error 无法读取配置文件: open " + missing + ": No such file or directory",
        "info 使用默认配置", "info 默认配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics"},
       9883,
       "127.0.0.1"},
      {"a directory",
       dir_.Path(),
       {"info 正在尝试从 " + dir_.Path() + " 加载配置...",
        "error 无法读取配置文件: read " + dir_.Path() + ": Is a directory", "info 使用默认配置",
        "info 默认配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics"},
       9883,
       "127.0.0.1"},
      {"port only",
       dir_.Write("port.yaml", "port: 9100\n"),
       {"info 正在尝试从 " + dir_.Path("port.yaml") + " 加载配置...",
        "info 从 " + dir_.Path("port.yaml") + " 加载配置成功",
        "info 配置: Address=127.0.0.1, Port=9100, MetricsPath=/metrics"},
       9100,
       "127.0.0.1"},
      {"quoted port",
       dir_.Write("quoted.yaml", "address: 0.0.0.0\nport: \"9100\"\n"),
       {"info 正在尝试从 " + dir_.Path("quoted.yaml") + " 加载配置...",
        "error 解析配置文件失败: yaml: unmarshal errors:\n"
        "  line 2: cannot unmarshal !!str `9100` into int64",
        "info 使用默认配置"},
       9883,
       "0.0.0.0"},
      {"empty file",
       dir_.Write("empty.yaml", ""),
       {"info 正在尝试从 " + dir_.Path("empty.yaml") + " 加载配置...",
        "info 从 " + dir_.Path("empty.yaml") + " 加载配置成功",
        "info 配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics"},
       9883,
       "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so each comparison sees only the lines of its own call.
    lines_.clear();
    // A fresh Config per case, so every case starts from the built-in defaults; in "quoted port"
    // the address is applied although the port is refused.
    Config cfg;
    LoadServiceConfig(c.path, cfg);
    EXPECT_EQ(lines_, c.want);
    EXPECT_EQ(cfg.Port, c.port);
    EXPECT_EQ(cfg.Address, c.address);
  }
}

TEST_F(ServiceFileTest, Unpack) {
  const std::string missing = dir_.Path("missing.yaml");
  struct Case {
    const char* name;
    std::string path;
    // An empty error means the call must succeed; "EOF" is the error for a file with no YAML
    // document, including one holding only comments.
    std::string error;  // empty: success
    std::vector<std::string> want_lines;
    std::string uri;
    bool insecure;
  } cases[] = {
      {"missing file", missing, "", {"error " + missing + " file not found"}, "start", false},
      {"empty file", dir_.Write("empty.yaml", ""), "EOF", {}, "start", false},
      {"comments only", dir_.Write("comments.yaml", "# nothing\n"), "EOF", {}, "start", false},
      {"a directory", dir_.Path(), "read " + dir_.Path() + ": Is a directory", {}, "start", false},
      {"both keys",
       dir_.Write("both.yaml", "scrape_uri: http://x/\ninsecure: true\nport: 1\n"),
       "",
       {},
       "http://x/",
       true},
      {"wrong type for insecure",
       dir_.Write("bad.yaml", "insecure: 1\nscrape_uri: http://y/\n"),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool",
       {},
       "http://y/",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    // The non-empty start value lets the checks tell "left unchanged" apart from "cleared". "wrong
    // type for insecure" shows scrape_uri is still set when insecure is refused.
    Settings settings{"start", false};
    Status s = Unpack(c.path, settings);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().message;
    } else {
      // ASSERT so that error() is never read from a successful Status.
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message, c.error);
    }
    EXPECT_EQ(lines_, c.want_lines);
    EXPECT_EQ(settings.ScrapeUri, c.uri);
    EXPECT_EQ(settings.Insecure, c.insecure);
  }
}

TEST_F(ServiceFileTest, UnpackUnreadableFile) {
  // Root bypasses file modes, so the open would succeed and the expected error could not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string path = dir_.Write("locked.yaml", "insecure: true\n");
  // With no permission bits, FileExists still finds the file, so Unpack gets past that check and
  // fails at open with "Permission denied", which it logs and returns.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  Settings settings;
  Status s = Unpack(path, settings);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "open " + path + ": Permission denied");
  EXPECT_EQ(lines_, std::vector<std::string>{"error Failed to open config file: open " + path +
                                             ": Permission denied"});
}

}  // namespace
}  // namespace pagetally::config
