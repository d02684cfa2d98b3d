/*
 * Tests the process logger through its public calls. The fixture points the shared ProcessLogger
 * at a MemoryWriter that collects lines, uses StartupFormatter(false), which writes "level=…
 * msg=…" lines, and sends failure reports to a second MemoryWriter. The logger is process-wide, so
 * SetUp calls InitDefaultLog first to reset it. TearDown clears the error stream, because that
 * pointer refers to a fixture member that dies with the test.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include "log/setup.h"
#include "log/startup_formatter.h"
#include "log/test_writer.h"

namespace pagetally::log {
namespace {

// Its formatter counts how often it is called, which shows whether a format was filled at all.
struct CountsFormatting {
  int* count;
};

}  // namespace
}  // namespace pagetally::log

template <>
struct fmt::formatter<pagetally::log::CountsFormatting> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const pagetally::log::CountsFormatting& c, Ctx& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace pagetally::log {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDefaultLog();
    auto writer = std::make_unique<MemoryWriter>(&lines_);
    writer_ = writer.get();
    ProcessLogger().SetWriter(std::move(writer));
    ProcessLogger().SetFormatter(std::make_unique<StartupFormatter>(false));
    ProcessLogger().SetErrorStream(&errors_);
  }
  void TearDown() override { ProcessLogger().SetErrorStream(nullptr); }

  std::vector<std::string> lines_;
  std::vector<std::string> error_lines_;
  MemoryWriter errors_{&error_lines_};
  // Points to the writer after ownership has moved to the logger; it stays valid until SetUp
  // replaces the writer again.
  MemoryWriter* writer_ = nullptr;
};

// Debug is below the threshold here, so Logf returns before vformat and the argument is never
// formatted. The count stays at 0.
TEST_F(LoggerTest, ThresholdSuppressesWithoutFormatting) {
  int formatted = 0;
  Debugf("never {}", CountsFormatting{&formatted});
  EXPECT_EQ(formatted, 0);
  Infof("shown {}", CountsFormatting{&formatted});
  EXPECT_EQ(formatted, 1);
  Errorf("error {}", "x");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "level=info msg=\"shown counted\"\n");
  EXPECT_EQ(lines_[1], "level=error msg=\"error x\"\n");
}

// A space goes only between two neighbours that are both non-text. So 1 and 2 get a space, while 2
// and "c", and "c" and 3, do not, giving "1 2c3". For "n=", 5, true, only 5 and true are
// separated.
TEST_F(LoggerTest, PlainJoinsLikeSprint) {
  Log(Level::kInfo, "a", "b");
  Log(Level::kInfo, 1, 2, "c", 3);
  Log(Level::kInfo, "n=", 5, true);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "level=info msg=ab\n");
  EXPECT_EQ(lines_[1], "level=info msg=\"1 2c3\"\n");
  EXPECT_EQ(lines_[2], "level=info msg=\"n=5 true\"\n");
}

// Only "debug", "info" and "warn" are accepted, in any letter case. Any other text, including
// "warning", "error", empty text or text with a leading space, falls back to warning. It then logs
// two warnings that quote the lowered input.
TEST_F(LoggerTest, InitLevels) {
  struct Case {
    const char* text;
    Level want;
    bool warns;
  } cases[] = {
      {"info", Level::kInfo, false},   {"INFO", Level::kInfo, false},
      {"Debug", Level::kDebug, false}, {"warn", Level::kWarning, false},
      {"warning", Level::kWarning, true}, {"error", Level::kWarning, true},
      {"", Level::kWarning, true},     {" info", Level::kWarning, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lines_.clear();
    Init(nullptr, c.text);
    EXPECT_EQ(ProcessLogger().Threshold(), c.want);
    if (c.warns) {
      std::string lowered = c.text;
      for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::vector<std::string> want = {
          "level=warning msg=\"unknown log level: " + lowered + ", use default level: warn\"\n",
          "level=warning msg=\"support level is [debug,info,warn]\"\n"};
      EXPECT_EQ(lines_, want);
    } else {
      EXPECT_TRUE(lines_.empty());
    }
  }
}

// The refused line is reported once and dropped, never retried; the next line goes through
// normally.
TEST_F(LoggerTest, RefusedLineIsReportedAndNextLineTriedAgain) {
  writer_->SetFailing(true);
  Infof("lost");
  writer_->SetFailing(false);
  Infof("kept");
  EXPECT_EQ(error_lines_, std::vector<std::string>{"Failed to write to log, disk full\n"});
  EXPECT_EQ(lines_, std::vector<std::string>{"level=info msg=kept\n"});
}

}  // namespace
}  // namespace pagetally::log
