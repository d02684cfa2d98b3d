// The rotating log file: the process logger's output in file mode. It opens
// the log file on the first line, continues a file left by an earlier run,
// and moves the file aside into numbered backups (path.1 newest to path.4
// oldest) when it has grown past its size limit or lived past its age limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "log/clock.h"
#include "log/record.h"
#include "util/error.h"

namespace pagetally::log {

// Number of log files kept, the current one included.
inline constexpr int64_t kKeepFiles = 5;

// Not thread-safe: the process logger calls Write only under its lock.
class FileRotator final : public Writer {
 public:
  // Creates the directory of `path` with any missing parents (mode 0755)
  // when it does not exist; the outcome is ignored. Opens no file. `clock`
  // must outlive the writer.
  FileRotator(std::string path, int64_t max_size, std::chrono::nanoseconds max_age,
              Clock& clock = SystemClock());
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;
  // Releases the open file, if any.
  ~FileRotator() override;

  // Writes one line into the current file, first opening it if none is open
  // (created with mode 0666 when missing, appended to otherwise) and
  // rotating it when its size is above the limit or its age above the age
  // limit. A line is never split between files. Fails, writing nothing,
  // with "stat <path>: <reason>", "open <path>: <reason>", "close <path>:
  // <reason>", "remove <path>: <reason>" or "rename <from> <to>: <reason>";
  // with "write <path>: <reason>" when the file refuses the bytes. After a
  // failure to open or rotate, the next line opens the log path again.
  [[nodiscard]] Result<size_t> Write(std::string_view line) override;

  // Closes the current file, if one is open, and returns the close error.
  // A later Write opens the log path again.
  [[nodiscard]] Status Close();

 private:
  // Where the age of the current file is counted from: a moment the writer
  // saw itself carries a monotonic reading; a modification time does not.
  struct StartTime {
    std::chrono::system_clock::time_point wall;
    std::optional<std::chrono::steady_clock::time_point> monotonic;
  };

  [[nodiscard]] Status setupCurrent();
  [[nodiscard]] bool shouldRotate();
  [[nodiscard]] Status rotate();
  [[nodiscard]] std::string getLogPath(int64_t n) const;
  // Creates or truncates the log path and starts counting afresh.
  [[nodiscard]] Status createCurrent();
  // Closes the current file; the writer has no file afterwards either way.
  [[nodiscard]] Status closeCurrent();

  const std::string basePath_;
  const int64_t maxSize_;
  const std::chrono::nanoseconds maxAge_;
  int current_ = -1;  // owned descriptor, -1 when no file is open
  int64_t size_ = 0;
  StartTime startTime_;
  const int64_t keepFiles_ = kKeepFiles;
  Clock* const clock_;  // not owned
};

// The writer for `path` with the given limits; see FileRotator.
[[nodiscard]] std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size,
                                                          std::chrono::nanoseconds max_age,
                                                          Clock& clock = SystemClock());

}  // namespace pagetally::log
