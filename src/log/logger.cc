// The process logger.
#include "log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "log/startup_formatter.h"

namespace pagetally::log {

// Each named level returns from the switch; "unknown" is reached only by a value cast from outside
// the enumerators.
std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

// write may take only part of the buffer, so the loop continues from the first unwritten byte.
// EINTR is retried without advancing. Any other error ends the call with "write <fd>: <reason>",
// and bytes already written stay in the output.
Result<size_t> FdWriter::Write(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write " + std::to_string(fd_) + ": " + ErrnoText(errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

Logger::Logger()
    : threshold_(static_cast<uint32_t>(Level::kInfo)),
      writer_(std::make_unique<FdWriter>(STDERR_FILENO)),
      formatter_(std::make_unique<StartupFormatter>()) {}

void Logger::SetWriter(std::unique_ptr<Writer> writer) {
  if (!writer) return;
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
}

void Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  if (!formatter) return;
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

void Logger::SetReportCaller(bool on) {
  std::lock_guard lock(mutex_);
  report_caller_ = on;
}

void Logger::SwitchOutput(std::unique_ptr<Writer> writer, std::unique_ptr<Formatter> formatter,
                          bool report_caller) {
  std::lock_guard lock(mutex_);
  if (writer) writer_ = std::move(writer);
  if (formatter) formatter_ = std::move(formatter);
  report_caller_ = report_caller;
}

void Logger::SetErrorStream(Writer* errors) {
  std::lock_guard lock(mutex_);
  errors_ = errors;
}

// The record and the clock reading are built before locking. The caller position is attached under
// the lock because report_caller_ is guarded. line_ is the one buffer shared by all calls, cleared
// each time. When the writer refuses the line, the line is dropped and the report goes to the
// error stream, or to a fresh standard-error writer when none is set.
void Logger::Emit(Level level, std::string_view message, const Fields* fields,
                  const std::source_location& loc) {
  Record record;
  record.level = level;
  record.message = message;
  record.time = std::chrono::system_clock::now();
  record.fields = fields;

  std::lock_guard lock(mutex_);
  if (report_caller_) record.caller = loc;
  line_.clear();
  formatter_->Format(record, writer_->Fd(), line_);
  auto written = writer_->Write(line_);
  if (!written) {
    const std::string report = "Failed to write to log, " + written.error().message + "\n";
    if (errors_ != nullptr) {
      (void)errors_->Write(report);
    } else {
      // value_or(0) consumes the Result and discards it, because a failed report has nowhere
      // further to go.
      FdWriter(STDERR_FILENO).Write(report).value_or(0);
    }
  }
  // Keep the buffer from holding on to one huge line forever.
  if (line_.capacity() > (1u << 16)) std::string().swap(line_);
}

Logger& ProcessLogger() {
  // Never destroyed: threads may still log while the process exits.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  // The static pointer is initialised once, even when the first calls race, and it keeps the
  // placement-built logger alive in storage that no destructor touches.
  static Logger* const logger = ::new (storage) Logger();
  return *logger;
}

}  // namespace pagetally::log
