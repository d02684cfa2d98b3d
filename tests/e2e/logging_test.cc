// Logging of the real service: the file form of its lines, the level words,
// a refused max_size, a log file that refuses every line, and rotation
// while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    out.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return out;
}

// One line of the file form without fields:
// "[LEVEL] <RFC 3339 time>  [<source path>:<line>]:  <message>".
const std::regex kFileLine(R"(\[(PANIC|FATAL|ERROR|WARNING|INFO|DEBUG|TRACE)\] )"
                           R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))"
                           R"(  \[(/\S+\.cc):([1-9]\d*)\]:  (.*))");

struct FileLine {
  std::string level;
  std::string source;
  std::string message;
};

std::optional<FileLine> ParseFileLine(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kFileLine)) return std::nullopt;
  return FileLine{m[1], m[4], m[6]};
}

// The message of every line of a log file (lines without fields).
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& line : Lines(log)) {
    if (auto parsed = ParseFileLine(line)) out.push_back(parsed->message);
  }
  return out;
}

TEST(LoggingTest, LinesInTheFileForm) {
  Service service;
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  ASSERT_EQ(service.Stop(), 0);
  const std::string log = service.Log();
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back(), '\n');
  bool seen_stop = false;
  for (const auto& line : Lines(log)) {
    if (line.empty()) continue;  // after a message that ends in a line end
    SCOPED_TRACE(line);
    auto parsed = ParseFileLine(line);
    if (!parsed) {
      // A line with fields: "]: key=value ... <space><message>".
      EXPECT_THAT(line, ::testing::MatchesRegex(R"(\[[A-Z]+\] \S+  \[/\S+\.cc:[0-9]+\]: \S+=.*)"));
      continue;
    }
    // The caller is the service's own source file, never the logger's.
    EXPECT_TRUE(fs::is_regular_file(parsed->source)) << parsed->source;
    EXPECT_THAT(parsed->source, ::testing::Not(HasSubstr("/src/log/logger.")));
    if (parsed->message == "Stopping Server") {
      seen_stop = true;
      EXPECT_EQ(parsed->level, "INFO");
    }
  }
  EXPECT_TRUE(seen_stop) << log;
}

TEST(LoggingTest, LevelWords) {
  struct Case {
    const char* yaml_level;
    const char* lowered;  // null when the word is accepted
    bool info_lines;
  } cases[] = {
      {"warning", "warning", false}, {"' info'", " info", false}, {"''", "", false},
      {"error", "error", false},     {"INFO", nullptr, true},     {"Debug", nullptr, true},
      {"warn", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml_level);
    Service service({.log_level = c.yaml_level});
    ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
    ASSERT_EQ(service.Stop(), 0);
    const std::string log = service.Log();
    std::vector<std::string> lines = Lines(log);
    if (c.lowered != nullptr) {
      ASSERT_GE(lines.size(), 2u) << log;
      auto first = ParseFileLine(lines[0]);
      auto second = ParseFileLine(lines[1]);
      ASSERT_TRUE(first && second) << log;
      EXPECT_EQ(first->level, "WARNING");
      EXPECT_EQ(first->message,
                std::string("unknown log level: ") + c.lowered + ", use default level: warn");
      EXPECT_EQ(second->level, "WARNING");
      EXPECT_EQ(second->message, "support level is [debug,info,warn]");
    } else {
      EXPECT_THAT(log, ::testing::Not(HasSubstr("unknown log level")));
    }
    // At warning level no info lines; at info level no debug lines.
    EXPECT_EQ(log.find("\n[INFO] ") != std::string::npos, c.info_lines) << log;
    if (std::string(c.yaml_level) != "Debug") {
      EXPECT_EQ(log.find("[DEBUG] "), std::string::npos) << log;
    }
  }
}

TEST(LoggingTest, BadMaxSizeEndsTheStart) {
  struct Case {
    const char* max_size;
    const char* error;
  } cases[] = {
      {"10XB", "unhandled size name: xb"},
      {"100000EB", "too large: 100000EB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_size);
    Service service(
        {.extra_yaml = std::string("  max_size: ") + c.max_size + "\n", .wait_ready = false});
    ASSERT_EQ(service.process().Wait(10s), 1);
    const std::string e = c.error;
    EXPECT_THAT(service.process().Stderr(),
                EndsWith("level=error msg=\"Parsing log size failed: " + e + "\"\n" +
                         "level=error msg=\"SetUp error: " + e + "\"\n" +
                         "level=error msg=\"SetUp error: " + e + "\"\n" + e + "\n"));
    EXPECT_EQ(service.process().Stdout(), "");
    // Nothing was made for the log file.
    EXPECT_FALSE(fs::exists(fs::path(service.log_path()).parent_path()));
  }
}

TEST(LoggingTest, RefusedLinesAreReportedAndTheServiceRuns) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Limits far out of reach, so /dev/full is never rotated.
  TempDir dir;
  const int port = FreePort();
  const std::string config = dir.Write(
      "pagetally.yaml", "port: " + std::to_string(port) +
                            "\nlog:\n  level: info\n  log_path: /dev/full\n  max_size: 8EB\n"
                            "  max_age: 2000000h\n");
  Process p(BinaryPath(), {.args = {"--config", config}, .cwd = dir.path()});
  HttpResponse r;
  for (int i = 0; i < 500 && p.Running(); ++i) {
    r = Get(port, "/healthz");
    if (r.status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(r.status, 200) << p.Stderr();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(10s), 0);

  const std::string report = "Failed to write to log, write /dev/full: No space left on device";
  int reports = 0;
  for (const auto& line : Lines(p.Stderr())) {
    if (line == report) ++reports;
  }
  // At least the set-up, running and stop lines.
  EXPECT_GE(reports, 5) << p.Stderr();
  EXPECT_FALSE(fs::exists("/dev/full.1"));
}

TEST(LoggingTest, RotatesWhileRunning) {
  // Size limit 0: every line gets a file of its own and the fifth line
  // back is gone, so after the stop the files hold the last five lines.
  Service service({.extra_yaml = "  max_size: \"0\"\n", .log_level = "info"});
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  ASSERT_EQ(service.Stop(), 0);
  const std::string base = service.log_path();
  std::vector<std::string> got;
  for (const std::string& path : {base + ".4", base + ".3", base + ".2", base + ".1", base}) {
    const std::vector<std::string> messages = Messages(ReadFile(path));
    ASSERT_EQ(messages.size(), 1u) << path << ":\n" << ReadFile(path);
    got.push_back(messages[0]);
  }
  EXPECT_FALSE(fs::exists(base + ".5"));
  EXPECT_EQ(got, (std::vector<std::string>{"service received signal: terminated", "Stopping Server",
                                           "Shutting down server...", "Server gracefully stopped",
                                           "Exit exporter server completed"}));
}

TEST(LoggingTest, ContinuesTheFileOfAnEarlierRun) {
  TempDir logs;
  const std::string log_path = (logs.path() / "a" / "b" / "pagetally.log").string();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    TempDir dir;
    const int port = FreePort();
    const std::string config =
        dir.Write("pagetally.yaml", "port: " + std::to_string(port) +
                                        "\nlog:\n  level: info\n  log_path: " + log_path + "\n");
    Process p(BinaryPath(), {.args = {"-c", config}, .cwd = dir.path()});
    for (int i = 0; i < 500 && p.Running(); ++i) {
      if (Get(port, "/healthz").status == 200) break;
      std::this_thread::sleep_for(10ms);
    }
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(10s), 0) << p.Stderr();
  }
  const auto messages = Messages(ReadFile(log_path));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Exit exporter server completed"), 2)
      << ReadFile(log_path);
  EXPECT_FALSE(fs::exists(log_path + ".1"));
  struct stat st;
  ASSERT_EQ(::stat((logs.path() / "a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace pagetally::e2e
