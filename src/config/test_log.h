// Test helper: captures the process logger's lines as "<level> <message>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/setup.h"
#include "log/test_writer.h"

namespace pagetally::config {

class PlainFormatter final : public log::Formatter {
 public:
  void Format(const log::Record& record, int, std::string& out) override {
    out.append(log::LevelWord(record.level));
    out.push_back(' ');
    out.append(record.message);
  }
};

// Routes the process logger into `lines` for the life of the object and
// puts it back into start-up mode afterwards.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string>* lines) {
    log::InitDefaultLog();
    log::ProcessLogger().SetThreshold(log::Level::kDebug);
    log::ProcessLogger().SetWriter(std::make_unique<log::MemoryWriter>(lines));
    log::ProcessLogger().SetFormatter(std::make_unique<PlainFormatter>());
  }
  ~LogCapture() {
    log::ProcessLogger().SetWriter(std::make_unique<log::FdWriter>(2));
    log::InitDefaultLog();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace pagetally::config
