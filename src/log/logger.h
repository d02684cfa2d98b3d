// The process logger: one leveled logger for the whole process, with an
// atomic threshold, a replaceable writer and formatter, optional caller
// reporting and one lock that serialises every line.
//
// Logging calls never report errors to their caller. When the writer refuses
// a line, "Failed to write to log, <error>\n" goes straight to standard error
// and the line is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "log/level.h"
#include "log/record.h"
#include "util/error.h"

template <>
struct fmt::formatter<pagetally::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const pagetally::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};

namespace pagetally::log {

// Writes to a file descriptor (standard error by default).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  [[nodiscard]] Result<size_t> Write(std::string_view line) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

class Logger {
 public:
  // Starts at threshold info, writing to standard error with the start-up
  // formatter and caller reporting off.
  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One atomic read; safe from any thread.
  bool Enabled(Level level) const {
    return static_cast<uint32_t>(level) <= threshold_.load(std::memory_order_relaxed);
  }
  void SetThreshold(Level level) {
    threshold_.store(static_cast<uint32_t>(level), std::memory_order_relaxed);
  }
  Level Threshold() const {
    return static_cast<Level>(threshold_.load(std::memory_order_relaxed));
  }

  // Each replaces one part under the lock. A null writer or formatter is
  // ignored.
  void SetWriter(std::unique_ptr<Writer> writer);
  void SetFormatter(std::unique_ptr<Formatter> formatter);
  void SetReportCaller(bool on);
  // Replaces the writer and the formatter and sets caller reporting in one
  // step under the lock, so no line mixes the old and the new. Null writer
  // or formatter: that part is kept.
  void SwitchOutput(std::unique_ptr<Writer> writer, std::unique_ptr<Formatter> formatter,
                    bool report_caller);

  // Formats and writes one line (the threshold is the caller's business).
  void Emit(Level level, std::string_view message, const Fields* fields,
            const std::source_location& loc);

  // Where "Failed to write to log" reports go; standard error unless a test
  // replaces it. Not owned.
  void SetErrorStream(Writer* errors);

 private:
  std::atomic<uint32_t> threshold_;
  std::mutex mutex_;
  std::unique_ptr<Writer> writer_;        // guarded by mutex_
  std::unique_ptr<Formatter> formatter_;  // guarded by mutex_
  bool report_caller_ = false;            // guarded by mutex_
  Writer* errors_ = nullptr;              // guarded by mutex_
  std::string line_;                      // guarded by mutex_; reused buffer
};

// The process-wide logger.
Logger& ProcessLogger();

// A level captured together with the position of the logging call.
struct At {
  Level level;
  std::source_location loc;
  // Implicit on purpose: `Log(Level::kInfo, ...)` records the caller's line.
  At(Level l, std::source_location where = std::source_location::current())  // NOLINT
      : level(l), loc(where) {}
};

// A format text captured together with the position of the logging call.
template <class... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location loc;
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& s,  // NOLINT: implicit by design
                     std::source_location where = std::source_location::current())
      : format(s), loc(where) {}
};

namespace detail {

template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendValue(std::string& out, const T& v) {
  if constexpr (kIsText<T>) {
    out.append(std::string_view(v));
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

// Joins values the way a plain log call does: a space goes between two
// neighbours only when neither is a text.
template <class First, class... Rest>
void JoinPlain(std::string& out, const First& first, const Rest&... rest) {
  AppendValue(out, first);
  if constexpr (sizeof...(Rest) > 0) {
    using Next = std::tuple_element_t<0, std::tuple<Rest...>>;
    if (!kIsText<First> && !kIsText<Next>) out.push_back(' ');
    JoinPlain(out, rest...);
  }
}

}  // namespace detail

// Log with a format: the format is filled only when the level passes.
template <class... Args>
void Logf(Level level, FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logger& logger = ProcessLogger();
  if (!logger.Enabled(level)) return;
  const std::string message = fmt::vformat(f.format, fmt::make_format_args(args...));
  logger.Emit(level, message, nullptr, f.loc);
}

// Log plain: the values' default text forms joined (see JoinPlain).
template <class... Args>
void Log(At at, const Args&... values) {
  Logger& logger = ProcessLogger();
  if (!logger.Enabled(at.level)) return;
  std::string message;
  if constexpr (sizeof...(Args) > 0) detail::JoinPlain(message, values...);
  logger.Emit(at.level, message, nullptr, at.loc);
}

// Print with a format: Logf at info level.
template <class... Args>
void Printf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logger& logger = ProcessLogger();
  if (!logger.Enabled(Level::kInfo)) return;
  const std::string message = fmt::vformat(f.format, fmt::make_format_args(args...));
  logger.Emit(Level::kInfo, message, nullptr, f.loc);
}

// Log with fields: `WithFields(fields).Log(Level::kError, "text")`.
class FieldLogger {
 public:
  explicit FieldLogger(Fields fields) : fields_(std::move(fields)) {}
  template <class... Args>
  void Log(At at, const Args&... values) const {
    Logger& logger = ProcessLogger();
    if (!logger.Enabled(at.level)) return;
    std::string message;
    if constexpr (sizeof...(Args) > 0) detail::JoinPlain(message, values...);
    logger.Emit(at.level, message, &fields_, at.loc);
  }

 private:
  Fields fields_;
};

inline FieldLogger WithFields(Fields fields) { return FieldLogger(std::move(fields)); }

// Shorthands used throughout the code.
template <class... Args>
void Errorf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::kError, std::move(f), std::forward<Args>(args)...);
}
template <class... Args>
void Warnf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::kWarning, std::move(f), std::forward<Args>(args)...);
}
template <class... Args>
void Infof(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::kInfo, std::move(f), std::forward<Args>(args)...);
}
template <class... Args>
void Debugf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::kDebug, std::move(f), std::forward<Args>(args)...);
}

}  // namespace pagetally::log
