/*
 * Exercises OpenFile on real files inside a per-test TestDir. It covers whole and limited reads
 * from one descriptor, the open and read error messages, and a FIFO with no writer.
 */
#include "util/open_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "util/test_support.h"

namespace pagetally {
namespace {

class OpenFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return tmp_.Write(name, content);
  }

  test_support::TestDir tmp_;
  // Initialized after tmp_ because it is declared after it, so the directory already exists when
  // the path is taken.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(OpenFileTest, ReadsWholeAndLimited) {
  // 40,000 bytes need several 16,384-byte reads.
  const std::string content(40000, 'x');
  const std::string path = Write("f", content);
  auto file = OpenFile::Open(path);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->Name(), path);
  auto size = file->Size();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, content.size());
  auto head = file->Read(5);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, "xxxxx");
  // ReadAll continues from where Read(5) stopped on the same descriptor, so it returns the
  // remaining 39,995 bytes.
  auto rest = file->ReadAll();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->size(), content.size() - 5);
}

TEST_F(OpenFileTest, Errors) {
  const std::string missing = (dir_ / "missing").string();
  auto file = OpenFile::Open(missing);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "open " + missing + ": No such file or directory");

  // A directory opens, and reading it fails.
  auto dir = OpenFile::Open(dir_.string());
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  // A limit of 0 still fails, because Read always issues at least one read(2).
  for (uint64_t limit : {uint64_t{0}, uint64_t{100}, UINT64_MAX}) {
    SCOPED_TRACE(limit);
    auto content = dir->Read(limit);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().message, "read " + dir_.string() + ": Is a directory");
  }
}

TEST_F(OpenFileTest, FifoWithoutWriterDoesNotBlock) {
  const std::string path = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto file = OpenFile::Open(path);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  // Open cleared O_NONBLOCK, so this read blocks normally and, with no writer, sees end of file at
  // once.
  auto content = file->ReadAll();
  ASSERT_TRUE(content.has_value()) << content.error().message;
  EXPECT_EQ(*content, "");
}

}  // namespace
}  // namespace pagetally
