#include "log/rotating_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "log/fake_clock.h"

namespace pagetally::log {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

// 2024-03-05T13:07:09Z.
const std::chrono::system_clock::time_point kT0{seconds(1709644029)};

class FileRotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pagetally-rotator-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/app.log";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<FileRotator> Make(int64_t max_size, nanoseconds max_age = hours(1)) {
    return NewFileRotator(path_, max_size, max_age, clock_);
  }

  // Writes each line and expects it to be taken whole.
  static void WriteAll(FileRotator& rotator, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) {
      SCOPED_TRACE(line);
      auto n = rotator.Write(line);
      ASSERT_TRUE(n.has_value()) << n.error().message;
      EXPECT_EQ(*n, line.size());
    }
  }

  // Creates `name` in the test directory with `content`, last modified at
  // `mtime`.
  void Put(const std::string& name, std::string_view content,
           std::chrono::system_clock::time_point mtime = kT0) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    const int64_t ns = std::chrono::duration_cast<nanoseconds>(mtime.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                      {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // Every entry of the test directory: file name to content, "<dir>" for a
  // directory.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        out[name] = "<dir>";
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      out[name] = content.str();
    }
    return out;
  }

  FakeClock clock_{kT0};
  std::string dir_;
  std::string path_;
};

using FileMap = std::map<std::string, std::string>;

TEST_F(FileRotatorTest, FirstLineCreatesFileAndDirectory) {
  const mode_t old_mask = umask(0);
  path_ = dir_ + "/a/b/app.log";
  auto rotator = Make(100);
  // The directories exist before any line; the file does not.
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_NE(stat(path_.c_str(), &st), 0);

  WriteAll(*rotator, {"one\n"});
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  umask(old_mask);
  EXPECT_EQ(Files(), (FileMap{{"a", "<dir>"}}));
  path_ = dir_ + "/app.log";
}

TEST_F(FileRotatorTest, DirectoryPartOfPath) {
  // A relative path whose directory part needs cleaning.
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  {
    FileRotator rotator("x/./y//app.log", 100, hours(1), clock_);
    WriteAll(rotator, {"l\n"});
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/x/y/app.log"));
}

TEST_F(FileRotatorTest, ContinuesExistingFile) {
  Put("app.log", "old\n", kT0 - seconds(10));
  auto rotator = Make(100);
  WriteAll(*rotator, {"new\n", "more\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "old\nnew\nmore\n"}}));
}

TEST_F(FileRotatorTest, RotatesBySizeCountingExistingBytes) {
  // 8 existing bytes and a limit of 10: the next line still goes in (the
  // test comes before the write), the one after it starts a new file.
  Put("app.log", "1234567\n");
  auto rotator = Make(10);
  WriteAll(*rotator, {"ab\n", "cd\n", "ef\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "cd\nef\n"}, {"app.log.1", "1234567\nab\n"}}));
}

TEST_F(FileRotatorTest, ExactlyMaxSizeIsNotRotated) {
  auto rotator = Make(10);
  WriteAll(*rotator, {"123456789\n", "more\n", "next\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "next\n"}, {"app.log.1", "123456789\nmore\n"}}));
}

TEST_F(FileRotatorTest, AgeOfExistingFileCountsFromModificationTime) {
  struct Case {
    const char* name;
    nanoseconds age;
    FileMap want;
  } cases[] = {
      {"exactly max age", hours(2), {{"app.log", "old\nline\n"}}},
      {"older", hours(2) + nanoseconds(1), {{"app.log", "line\n"}, {"app.log.1", "old\n"}}},
      {"modified in the future", -hours(5), {{"app.log", "old\nline\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Put("app.log", "old\n", kT0 - c.age);
    auto rotator = Make(1000, hours(2));
    WriteAll(*rotator, {"line\n"});
    EXPECT_EQ(Files(), c.want);
  }
}

TEST_F(FileRotatorTest, AgeOfNewFileCountsOnTheMonotonicClock) {
  auto rotator = Make(1000, hours(2));
  WriteAll(*rotator, {"a\n"});
  // A step of the wall clock does not age the file.
  clock_.StepWall(hours(100));
  clock_.Advance(hours(2));
  WriteAll(*rotator, {"b\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "a\nb\n"}}));
  clock_.Advance(nanoseconds(1));
  WriteAll(*rotator, {"c\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "c\n"}, {"app.log.1", "a\nb\n"}}));
  // The fresh file's age starts at the rotation.
  clock_.Advance(hours(2));
  WriteAll(*rotator, {"d\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "c\nd\n"}, {"app.log.1", "a\nb\n"}}));
}

TEST_F(FileRotatorTest, ClockIsNotReadWhenSizeDecides) {
  auto rotator = Make(0);
  WriteAll(*rotator, {"a\n"});  // creates the file: reads both clocks
  const int before = clock_.reads();
  WriteAll(*rotator, {"b\n"});  // size 2 > 0: rotates, the fresh file reads both
  EXPECT_EQ(clock_.reads(), before + 2);
}

TEST_F(FileRotatorTest, NegativeMaxAgeRotatesTheVeryFirstLine) {
  auto rotator = Make(1000, nanoseconds(-1));
  WriteAll(*rotator, {"a\n", "b\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "b\n"}, {"app.log.1", "a\n"}, {"app.log.2", ""}}));
}

TEST_F(FileRotatorTest, FiveRotationsKeepFourBackupsAndLeaveOthersAlone) {
  Put("app.log.5", "stray\n");
  Put("app.log.old", "other\n");
  auto rotator = Make(0);  // one line per file
  WriteAll(*rotator, {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "6\n"},
                              {"app.log.1", "5\n"},
                              {"app.log.2", "4\n"},
                              {"app.log.3", "3\n"},
                              {"app.log.4", "2\n"},
                              {"app.log.5", "stray\n"},
                              {"app.log.old", "other\n"}}));
}

TEST_F(FileRotatorTest, GapsBetweenBackupsAreKept) {
  Put("app.log", "current\n");
  Put("app.log.1", "one\n");
  Put("app.log.3", "three\n");
  auto rotator = Make(0);
  WriteAll(*rotator, {"line\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "line\n"},
                              {"app.log.1", "current\n"},
                              {"app.log.2", "one\n"},
                              {"app.log.4", "three\n"}}));
}

TEST_F(FileRotatorTest, RecoversAfterLogFileRemovedWhileOpen) {
  auto rotator = Make(0);
  WriteAll(*rotator, {"1\n"});
  ASSERT_EQ(unlink(path_.c_str()), 0);
  auto failed = rotator->Write("2\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "rename " + path_ + " " + path_ + ".1: No such file or directory");
  // The next line opens the log path again instead of failing for good.
  WriteAll(*rotator, {"3\n", "4\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "4\n"}, {"app.log.1", "3\n"}}));
}

TEST_F(FileRotatorTest, FailedRotationStopsAtItsStepAndIsRetried) {
  // Backup 4 is a non-empty directory, so it cannot be removed. (Every other
  // obstacle is moved down the line with the backups.)
  Put("app.log", "current\n");
  Put("app.log.1", "one\n");
  fs::create_directories(dir_ + "/app.log.4/inside");
  auto rotator = Make(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto failed = rotator->Write("line\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "remove " + dir_ + "/app.log.4: Directory not empty");
  }
  // Nothing has moved and the line was not written.
  EXPECT_EQ(Files(),
            (FileMap{{"app.log", "current\n"}, {"app.log.1", "one\n"}, {"app.log.4", "<dir>"}}));

  // Once the obstacle is gone the next line rotates and is written.
  fs::remove_all(dir_ + "/app.log.4/inside");
  WriteAll(*rotator, {"line\n"});
  EXPECT_EQ(Files(),
            (FileMap{{"app.log", "line\n"}, {"app.log.1", "current\n"}, {"app.log.2", "one\n"}}));
}

TEST_F(FileRotatorTest, OpenFailuresAreRetriedWithTheNextLine) {
  Put("plain", "x");
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"path names a directory", dir_, "open " + dir_ + ": Is a directory"},
      {"empty path", "", "open : No such file or directory"},
      {"status fails", dir_ + "/plain/app.log", "stat " + dir_ + "/plain/app.log: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileRotator rotator(c.path, 100, hours(1), clock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto failed = rotator.Write("line\n");
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message, c.error);
    }
  }

  // A log path that becomes usable is picked up by the next line.
  fs::create_directory(path_);
  FileRotator rotator(path_, 100, hours(1), clock_);
  ASSERT_FALSE(rotator.Write("lost\n").has_value());
  fs::remove(path_);
  WriteAll(rotator, {"kept\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "kept\n"}, {"plain", "x"}}));
}

TEST_F(FileRotatorTest, RefusedWriteKeepsTheFile) {
  // Limits that can never be reached, so /dev/full is never moved.
  FileRotator rotator("/dev/full", INT64_MAX, nanoseconds(INT64_MAX), clock_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = rotator.Write("line\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "write /dev/full: No space left on device");
  }
}

TEST_F(FileRotatorTest, CloseThenWriteAppends) {
  auto rotator = Make(100);
  EXPECT_TRUE(rotator->Close().has_value());  // nothing open
  WriteAll(*rotator, {"a\n"});
  EXPECT_TRUE(rotator->Close().has_value());
  WriteAll(*rotator, {"b\n"});
  EXPECT_EQ(Files(), (FileMap{{"app.log", "a\nb\n"}}));
}

}  // namespace
}  // namespace pagetally::log
