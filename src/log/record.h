// One log line before formatting, and the two seams of the process logger:
// the formatter that turns a record into bytes and the writer that takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "log/level.h"
#include "util/error.h"

namespace pagetally::log {

// A field value. Formatters write texts, whole numbers, truth values and
// points in time; any other kind (an Error, say) is carried but left out.
using FieldValue = std::variant<std::string, int64_t, bool,
                                std::chrono::system_clock::time_point, Error>;
using Fields = std::map<std::string, FieldValue, std::less<>>;

struct Record {
  Level level = Level::kInfo;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  const Fields* fields = nullptr;  // null when the call attached none
  std::optional<std::source_location> caller;  // set when caller reporting is on
};

// Turns a record into the bytes of one line. Called under the logger's lock.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the line for `record` to `out`. `output_fd` is the descriptor of
  // the writer the line is going to, or -1 when it has none.
  virtual void Format(const Record& record, int output_fd, std::string& out) = 0;
};

// Receives each finished line in one call. Called under the logger's lock,
// so implementations need no lock of their own.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the whole line; returns the number of bytes written, or the error.
  [[nodiscard]] virtual Result<size_t> Write(std::string_view line) = 0;
  // Descriptor for terminal detection, -1 when there is none.
  virtual int Fd() const { return -1; }
};

}  // namespace pagetally::log
