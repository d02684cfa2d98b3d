// Test helper: a fresh directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pagetally::config {

class TempDir {
 public:
  TempDir() {
    // Needs a running test; the suite and test names make the directory unique per test, for
    // example pagetally_config_ServiceFileTest_Unpack.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("pagetally_config_") + info->test_suite_name() + "_" + info->name());
    // Clears leftovers from an earlier run before the directory is created.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path() const { return path_.string(); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  // Writes `content` to the file `name` and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned; write failures go unreported.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pagetally::config
