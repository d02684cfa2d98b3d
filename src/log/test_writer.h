// A Writer that keeps lines in memory, for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/record.h"
#include "log/setup.h"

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

// Writes "<level word> <message>" per record, nothing else.
class PlainFormatter final : public Formatter {
 public:
  void Format(const Record& record, int, std::string& out) override {
    out.append(LevelWord(record.level));
    out.push_back(' ');
    out.append(record.message);
  }
};

// Routes the process logger into `lines` (plain form, debug level) for the
// life of the object and puts it back into start-up mode afterwards.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string>* lines) {
    InitDefaultLog();
    ProcessLogger().SetThreshold(Level::kDebug);
    ProcessLogger().SetWriter(std::make_unique<MemoryWriter>(lines));
    ProcessLogger().SetFormatter(std::make_unique<PlainFormatter>());
  }
  ~LogCapture() {
    ProcessLogger().SetWriter(std::make_unique<FdWriter>(2));
    InitDefaultLog();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace pagetally::log
