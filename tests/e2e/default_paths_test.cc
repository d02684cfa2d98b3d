// The service with its built-in default paths (/etc/vendra-exporter,
// /var/log/vendra-exporter, 127.0.0.1:9883), run in private namespaces by
// sandbox_run.sh so the real machine is never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct SandboxRun {
  // The sandbox script's own exit status. It is -1 when the script did not end within 30 s.
  int script_status = -1;  // 77: namespaces unavailable
  int status = -1;         // the service's exit status
  std::string stdout_text;
  std::string stderr_text;
  std::string healthz;
  std::string listening;
  std::string log;
};

// Runs the service with `config` as /etc/vendra-exporter/pagetally.yaml
// (nullopt: no such file) and `args`, lets it start, asks /healthz and stops
// it with SIGTERM.
SandboxRun RunSandboxed(std::optional<std::string> config, std::vector<std::string> args = {}) {
  TempDir dir;
  // "-" tells the script that no file is to be placed at the default path.
  std::string config_path = "-";
  if (config) config_path = dir.Write("config.yaml", *config);
  const std::string out = (dir.path() / "out").string();
  Process::Options opts;
  // The script receives the output directory, the config file or "-", and the binary, followed by
  // the service arguments.
  opts.args = {out, config_path, BinaryPath()};
  for (auto& a : args) opts.args.push_back(a);
  Process p((SourceDir() / "tests/e2e/sandbox_run.sh").string(), opts);
  SandboxRun run;
  run.script_status = p.Wait(30s).value_or(-1);
  const std::filesystem::path o = out;
  // A missing status file reads as empty and so as 0. Each test therefore checks script_status
  // through SKIP_WITHOUT_SANDBOX before looking at this value.
  run.status = std::atoi(ReadFile(o / "status").c_str());
  run.stdout_text = ReadFile(o / "stdout");
  run.stderr_text = ReadFile(o / "stderr");
  run.healthz = ReadFile(o / "healthz");
  run.listening = ReadFile(o / "listening");
  run.log = ReadFile(o / "log/vendra-exporter/pagetally.log");
  return run;
}

// Exit 77 skips the test, and any other nonzero script status fails it, showing the service's
// standard error. The macro expands to two statements, so it must stand alone and not under an
// unbraced if.
#define SKIP_WITHOUT_SANDBOX(run)                                        \
  if ((run).script_status == 77) GTEST_SKIP() << "no namespaces here"; \
  ASSERT_EQ((run).script_status, 0) << (run).stderr_text

const std::string kHealthy = "{\"status\":\"ok\",\"message\":\"pagetally is running normally.\"}\n";
const std::string kDefaultPath = "/etc/vendra-exporter/pagetally.yaml";

TEST(DefaultPathsTest, NoOptionsAndNoFile) {
  const SandboxRun run = RunSandboxed(std::nullopt);
  SKIP_WITHOUT_SANDBOX(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stdout_text,
            "Listening and serving pagetally on [http://127.0.0.1:9883]\nShutting down server...");
  EXPECT_EQ(run.stderr_text,
            "level=info msg=\"pagetally version: 1.0.0\\n\"\n"
            "level=info msg=\"正在尝试从 " + kDefaultPath + " 加载配置...\"\n"
            "level=error msg=\"无法读取配置文件: open " + kDefaultPath + ": No such file or directory\"\n"
            "level=info msg=\"使用默认配置\"\n"
            "level=info msg=\"默认配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics\"\n");
  EXPECT_EQ(run.healthz, kHealthy);
  EXPECT_THAT(run.listening, HasSubstr("127.0.0.1:9883"));
  // The log file is at its default place, level debug, with the later lines.
  EXPECT_THAT(run.log, HasSubstr("[ERROR] "));
  EXPECT_THAT(run.log, HasSubstr(":  " + kDefaultPath + " file not found\n"));
  EXPECT_THAT(run.log, HasSubstr(":  Using command-line parameters to override configuration parameters\n"));
}

TEST(DefaultPathsTest, ServiceFileCases) {
  struct Case {
    const char* name;
    std::string config;
    std::string listen;               // in the banner
    std::vector<std::string> stderr_has;
    std::vector<std::string> log_has;
    std::vector<std::string> log_lacks;
  } cases[] = {
      {"port only", "port: 9100\n", "127.0.0.1:9100",
       {"level=info msg=\"从 " + kDefaultPath + " 加载配置成功\"\n"
        "level=info msg=\"配置: Address=127.0.0.1, Port=9100, MetricsPath=/metrics\"\n"},
       {":  Server is running on 127.0.0.1:9100\n"},
       {}},
      // The other three logging settings keep their defaults: the lines go
      // to the default log file.
      {"log with only level", "log:\n  level: warning\n", "127.0.0.1:9883",
       {"配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics"},
       {"[WARNING] ", ":  unknown log level: warning, use default level: warn\n"},
       {"[INFO] "}},
      {"quoted port is a mismatch", "address: 127.0.0.2\nport: \"9100\"\n", "127.0.0.2:9883",
       {"level=error msg=\"解析配置文件失败: ", "level=info msg=\"使用默认配置\"\n"},
       {},
       {}},
      {"keys of another case are ignored", "Port: 9100\nmetricspath: /x\n", "127.0.0.1:9883",
       {"配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics"},
       {},
       {}},
      {"empty file", "", "127.0.0.1:9883",
       {"level=info msg=\"从 " + kDefaultPath + " 加载配置成功\"\n"
        "level=info msg=\"配置: Address=127.0.0.1, Port=9883, MetricsPath=/metrics\"\n"},
       {":  Failed to unpack config: EOF\n", ":  Use default config\n"},
       {}},
      {"syntax error", "port: [9100\n", "127.0.0.1:9883",
       {"level=error msg=\"解析配置文件失败: ", "level=info msg=\"使用默认配置\"\n"},
       {":  Failed to unpack config: ", ":  Use default config\n"},
       {}},
  };
  // Each row starts a fresh sandbox. A row that hits exit 77 skips the whole test, not just that
  // row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SandboxRun run = RunSandboxed(c.config);
    SKIP_WITHOUT_SANDBOX(run);
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.stdout_text,
              "Listening and serving pagetally on [http://" + c.listen + "]\nShutting down server...");
    EXPECT_EQ(run.healthz, kHealthy);
    EXPECT_THAT(run.listening, HasSubstr(c.listen));
    for (const auto& s : c.stderr_has) EXPECT_THAT(run.stderr_text, HasSubstr(s));
    for (const auto& s : c.log_has) EXPECT_THAT(run.log, HasSubstr(s));
    for (const auto& s : c.log_lacks) EXPECT_THAT(run.log, Not(HasSubstr(s)));
  }
}

TEST(DefaultPathsTest, LogWithoutValueEmptiesTheLogSettings) {
  // All four logging settings become empty; an empty size is no size, so
  // the start ends there.
  const SandboxRun run = RunSandboxed("log:\nport: 9100\n");
  SKIP_WITHOUT_SANDBOX(run);
  // The start stops before any listening or logging, so there is no banner and the log file stays
  // empty.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_THAT(run.stderr_text, HasSubstr("level=error msg=\"Parsing log size failed: "));
  EXPECT_THAT(run.stderr_text, HasSubstr("level=error msg=\"SetUp error: "));
  EXPECT_EQ(run.log, "");
}

// -c takes precedence over the default path. The file at the default place says 9100, but the
// service listens on 9200 from the other file, and the attempt line names that other path.
TEST(DefaultPathsTest, ConfigOptionPointsElsewhere) {
  TempDir dir;
  const std::string other = dir.Write("other.yaml", "port: 9200\n");
  const SandboxRun run = RunSandboxed("port: 9100\n", {"-c", other});
  SKIP_WITHOUT_SANDBOX(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.stdout_text, HasSubstr("[http://127.0.0.1:9200]"));
  EXPECT_THAT(run.stderr_text, HasSubstr("正在尝试从 " + other + " 加载配置..."));
}

}  // namespace
}  // namespace pagetally::e2e
