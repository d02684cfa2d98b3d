// A Writer that keeps lines in memory, for tests.
#pragma once

#include <string>
#include <vector>

#include "log/record.h"

namespace pagetally::log {

class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(std::vector<std::string>* lines) : lines_(lines) {}
  Result<size_t> Write(std::string_view line) override {
    if (fail_) return Fail("disk full");
    lines_->emplace_back(line);
    return line.size();
  }
  void SetFailing(bool fail) { fail_ = fail; }

 private:
  std::vector<std::string>* lines_;
  bool fail_ = false;
};

}  // namespace pagetally::log
