/*
 * Tests SetupLog end to end against a fresh temporary directory. A bad size text must leave the
 * logger in start-up mode, and level words must map to thresholds, with unknown words writing two
 * warnings into the new file. The size limit must be parsed and saturated, refused writes must be
 * reported on the error stream, and every logging helper must report the position of its own call.
 * The fixture sends start-up lines and error reports into in-memory vectors, so tests compare them
 * line for line.
 */
#include "log/setup_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "log/setup.h"
#include "log/startup_formatter.h"
#include "log/test_writer.h"

namespace pagetally::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

class SetupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pagetally-setuplog-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Terminal detection is forced off, so start-up lines always take the plain "level=...
    // msg=..." shape wherever the tests run; errors_ collects the logger's reports of failed
    // writes.
    logger_.SetWriter(std::make_unique<MemoryWriter>(&start_lines_));
    logger_.SetFormatter(std::make_unique<StartupFormatter>(false));
    logger_.SetErrorStream(&errors_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Every setting puts the log at logs/app.log under the temporary directory, so whether that
  // directory exists shows whether set-up got past parsing; the one-week age never triggers a
  // rotation here.
  LogSettings Settings(std::string level, std::string max_size = "10MB") const {
    return LogSettings{std::move(level), dir_ + "/logs/app.log", std::move(max_size), hours(168)};
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The lines of `path` with each RFC 3339 time replaced by "<time>".
  static std::vector<std::string> ReadLines(const std::string& path) {
    // The fraction is optional and, when present, ends in a non-zero digit; only the first match
    // on a line is replaced, which is its timestamp.
    static const std::regex kTime(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))");
    std::vector<std::string> lines;
    std::istringstream in(Read(path));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(
          std::regex_replace(line, kTime, "<time>", std::regex_constants::format_first_only) +
          "\n");
    }
    return lines;
  }

  std::string dir_;
  Logger logger_;
  std::vector<std::string> start_lines_;
  std::vector<std::string> error_lines_;
  MemoryWriter errors_{&error_lines_};
};

TEST_F(SetupLogTest, BadMaxSizeStaysInStartupMode) {
  struct Case {
    const char* max_size;
    const char* error;
    const char* line;
  } cases[] = {
      {"10XB", "unhandled size name: xb",
       "level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n"},
      {"100000EB", "too large: 100000EB",
       "level=error msg=\"Parsing log size failed: too large: 100000EB\"\n"},
      {"-1MB", "invalid size number \"\" in \"-1MB\"",
       "level=error msg=\"Parsing log size failed: invalid size number \\\"\\\" in "
       "\\\"-1MB\\\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_size);
    // Cleared per case, so each case sees only its own error line and the probe line.
    start_lines_.clear();
    auto status = SetupLog(Settings("debug", c.max_size), logger_);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, c.error);
    // A probe line after the failure shows that the output, the start-up form and the info
    // threshold are all unchanged, and that the "debug" from the settings was never applied.
    logger_.Emit(Level::kInfo, "still here", nullptr, std::source_location::current());
    const std::vector<std::string> want = {c.line, "level=info msg=\"still here\"\n"};
    EXPECT_EQ(start_lines_, want);
    EXPECT_EQ(logger_.Threshold(), Level::kInfo);
    // No logs directory means the rotating writer was never built.
    EXPECT_FALSE(fs::exists(dir_ + "/logs"));
  }
}

TEST_F(SetupLogTest, LevelWordsInFileMode) {
  struct Case {
    const char* level;
    Level want;
    std::vector<std::string> lines;
  } cases[] = {
      {"debug", Level::kDebug, {}},
      {"Debug", Level::kDebug, {}},
      {"INFO", Level::kInfo, {}},
      {"warn", Level::kWarning, {}},
      {"warning",
       Level::kWarning,
       {"[WARNING] <time>  [<caller>]:  unknown log level: warning, use default level: warn\n",
        "[WARNING] <time>  [<caller>]:  support level is [debug,info,warn]\n"}},
      {" info",
       Level::kWarning,
       {"[WARNING] <time>  [<caller>]:  unknown log level:  info, use default level: warn\n",
        "[WARNING] <time>  [<caller>]:  support level is [debug,info,warn]\n"}},
      {"",
       Level::kWarning,
       {"[WARNING] <time>  [<caller>]:  unknown log level: , use default level: warn\n",
        "[WARNING] <time>  [<caller>]:  support level is [debug,info,warn]\n"}},
      {"ERROR",
       Level::kWarning,
       {"[WARNING] <time>  [<caller>]:  unknown log level: error, use default level: warn\n",
        "[WARNING] <time>  [<caller>]:  support level is [debug,info,warn]\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Each case removes the directory and uses a fresh logger, so the file holds only this case's
    // warnings.
    fs::remove_all(dir_ + "/logs");
    Logger logger;
    ASSERT_TRUE(SetupLog(Settings(c.level), logger).has_value());
    EXPECT_EQ(logger.Threshold(), c.want);
    // The directory is made at set-up, the file only with the first line.
    EXPECT_TRUE(fs::is_directory(dir_ + "/logs"));
    // Recognised words emit nothing, and the file is created only with the first line, so it must
    // not exist.
    if (c.lines.empty()) {
      EXPECT_FALSE(fs::exists(dir_ + "/logs/app.log"));
      continue;
    }
    // The warnings are the first lines of the file; their caller is the
    // set-up code.
    std::vector<std::string> got = ReadLines(dir_ + "/logs/app.log");
    // The warnings are emitted with source_location::current() inside Init, so the reported caller
    // is setup.cc; its line number varies, so it is masked.
    static const std::regex kCaller(R"(\[(\S+/src/log/setup\.cc):\d+\]:)");
    for (auto& line : got) {
      EXPECT_TRUE(std::regex_search(line, kCaller)) << line;
      line = std::regex_replace(line, kCaller, "[<caller>]:");
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(SetupLogTest, SizeLimitFromSettings) {
  struct Case {
    const char* max_size;
    bool rotated;
  } cases[] = {
      {"0", true},
      {"10EB", false},  // beyond the signed range: the largest limit
      {"16EB", false},
      {"1KiB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_size);
    fs::remove_all(dir_ + "/logs");
    Logger logger;
    ASSERT_TRUE(SetupLog(Settings("info", c.max_size), logger).has_value());
    logger.Emit(Level::kInfo, "one", nullptr, std::source_location::current());
    logger.Emit(Level::kInfo, "two", nullptr, std::source_location::current());
    // With limit 0 the second line finds a non-empty file and rotates; 1KiB holds both short
    // lines; the EB limits exceed the signed range and saturate to the largest size.
    EXPECT_EQ(fs::exists(dir_ + "/logs/app.log.1"), c.rotated);
  }
}

TEST_F(SetupLogTest, RefusedLinesGoToStandardError) {
  // A directory at the log path makes every open fail; the open is retried with each line, so two
  // lines give two identical reports, and nothing falls back to the start-up writer.
  fs::create_directories(dir_ + "/logs/app.log");
  ASSERT_TRUE(SetupLog(Settings("info"), logger_).has_value());
  logger_.Emit(Level::kInfo, "one", nullptr, std::source_location::current());
  logger_.Emit(Level::kError, "two", nullptr, std::source_location::current());
  const std::string report =
      "Failed to write to log, open " + dir_ + "/logs/app.log: Is a directory\n";
  EXPECT_EQ(error_lines_, (std::vector<std::string>{report, report}));
  EXPECT_TRUE(start_lines_.empty());
}

// The process logger in file mode: every logging operation records the
// position of its own call.
class FileModeCallerTest : public SetupLogTest {
 protected:
  // ProcessLogger is shared by the whole test binary, so the start-up output and form are put back
  // on standard error before the next test runs.
  void TearDown() override {
    // Back to the start-up form on standard error for the other tests.
    ProcessLogger().SwitchOutput(std::make_unique<FdWriter>(STDERR_FILENO),
                                 std::make_unique<StartupFormatter>(), false);
    InitDefaultLog();
    SetupLogTest::TearDown();
  }
};

TEST_F(FileModeCallerTest, CallerIsTheLoggingCall) {
  ASSERT_TRUE(SetupLog(Settings("debug")).has_value());
  const std::string file = __FILE__;
  const std::string who = "x";
  // clang-format off
  const int l1 = __LINE__; Errorf("e {}", 1);
  const int l2 = __LINE__; Warnf("w {}", who);
  const int l3 = __LINE__; Infof("i");
  const int l4 = __LINE__; Debugf("d {} {}", 2, "y");
  const int l5 = __LINE__; Logf(Level::kInfo, "l {}", 3);
  const int l6 = __LINE__; Printf("p {}", 4);
  const int l7 = __LINE__; Log(Level::kWarning, "plain ", 5);
  const int l8 = __LINE__; WithFields({{"method", std::string("GET")}, {"error", Error{"x"}}}).Log(Level::kError, "f");
  // clang-format on
  auto at = [&](int line) { return fmt::format("[{}:{}]", file, line); };
  const std::vector<std::string> want = {
      "[ERROR] <time>  " + at(l1) + ":  e 1\n",
      "[WARNING] <time>  " + at(l2) + ":  w x\n",
      "[INFO] <time>  " + at(l3) + ":  i\n",
      "[DEBUG] <time>  " + at(l4) + ":  d 2 y\n",
      "[INFO] <time>  " + at(l5) + ":  l 3\n",
      "[INFO] <time>  " + at(l6) + ":  p 4\n",
      "[WARNING] <time>  " + at(l7) + ":  plain 5\n",
      "[ERROR] <time>  " + at(l8) + ": method=GET  f\n",
  };
  // ReadLines masks only the times, so the file path and line in each caller bracket are compared
  // exactly.
  EXPECT_EQ(ReadLines(dir_ + "/logs/app.log"), want);
}

}  // namespace
}  // namespace pagetally::log
