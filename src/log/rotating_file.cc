// The rotating log file.
#include "log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "util/file.h"

namespace pagetally::log {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The directory part of `path`, cleaned; "." when there is none.
std::string DirectoryOf(const std::string& path) {
  // Keeps the text up to the last slash and normalises it, then strips trailing slashes but leaves
  // a lone "/". For example, "a//b/../c/x.log" gives "a/c", "/x.log" gives "/" and "x.log" gives
  // ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = std::filesystem::path(path.substr(0, slash + 1)).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

// mkdir -p with mode 0755; errors are the caller's to ignore.
void CreateDirectories(const std::string& dir) {
  // Calls mkdir for each prefix that ends before a slash, and for the whole path. Starting at 1
  // skips the empty prefix of an absolute path. Prefixes that already exist simply fail.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      ::mkdir(dir.substr(0, i).c_str(), 0755);
    }
  }
}

// Seconds times one billion plus the nanoseconds. When that overflows int64, the result saturates
// at the limit with the sign of the seconds.
std::chrono::system_clock::time_point ModificationTime(const struct stat& st) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(st.st_mtim.tv_sec), kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(st.st_mtim.tv_nsec), &ns)) {
    ns = st.st_mtim.tv_sec < 0 ? std::numeric_limits<int64_t>::min()
                               : std::numeric_limits<int64_t>::max();
  }
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
}

// later - earlier in nanoseconds, saturated at the int64 limits.
int64_t Elapsed(int64_t later, int64_t earlier) {
  int64_t diff = 0;
  // On overflow, the order of the operands decides which limit is returned.
  if (__builtin_sub_overflow(later, earlier, &diff)) {
    return later > earlier ? std::numeric_limits<int64_t>::max()
                           : std::numeric_limits<int64_t>::min();
  }
  return diff;
}

}  // namespace

FileRotator::FileRotator(std::string path, int64_t max_size, std::chrono::nanoseconds max_age,
                         Clock& clock)
    : basePath_(std::move(path)), maxSize_(max_size), maxAge_(max_age), clock_(&clock) {
  const std::string dir = DirectoryOf(basePath_);
  struct stat st;
  // Creates the directories only when stat reports that the path is missing; any other stat
  // failure leaves them alone.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) CreateDirectories(dir);
}

FileRotator::~FileRotator() {
  if (current_ >= 0) ::close(current_);
}

// The file is opened and checked for rotation before any byte is written, so a line lands whole in
// one file. size_ grows only by what this writer wrote on top of the size found at open.
Result<size_t> FileRotator::Write(std::string_view line) {
  if (auto opened = setupCurrent(); !opened) return std::unexpected(opened.error());
  if (shouldRotate()) {
    if (auto rotated = rotate(); !rotated) return std::unexpected(rotated.error());
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(current_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PosixError("write " + basePath_, errno));
    }
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
  return done;
}

Status FileRotator::Close() { return closeCurrent(); }

// A file left by an earlier run is continued. Its size comes from stat, and its age counts from
// its modification time with no monotonic reading, so shouldRotate compares wall-clock times for
// it.
Status FileRotator::setupCurrent() {
  if (current_ >= 0) return {};
  struct stat st;
  if (::stat(basePath_.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) return std::unexpected(PosixError("stat " + basePath_, err));
    return createCurrent();
  }
  const int fd = ::open(basePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PosixError("open " + basePath_, errno));
  current_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  startTime_ = StartTime{ModificationTime(st), std::nullopt};
  return {};
}

// The size check is strict: with a limit of 100, a size of 100 does not rotate and 101 does. A
// file this writer created is aged on the monotonic clock, so changes to the wall clock do not
// shift it.
bool FileRotator::shouldRotate() {
  if (size_ > maxSize_) return true;
  int64_t elapsed = 0;
  if (startTime_.monotonic) {
    elapsed = Elapsed(clock_->MonotonicNow().time_since_epoch().count(),
                      startTime_.monotonic->time_since_epoch().count());
  } else {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->WallNow());
    const auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(startTime_.wall);
    elapsed = Elapsed(now.time_since_epoch().count(), start.time_since_epoch().count());
  }
  return elapsed > maxAge_.count();
}

// Shifts backups from the oldest down, so no rename lands on a file not yet moved. With five files
// kept: path.4 is removed, then .3→.4, .2→.3, .1→.2, path→path.1, and a new empty path is created.
// Missing backups are skipped. Any failure leaves no file open, so the next Write starts again
// from setupCurrent.
Status FileRotator::rotate() {
  if (auto closed = closeCurrent(); !closed) return closed;
  for (int64_t n = keepFiles_ - 1; n >= 1; --n) {
    const std::string backup = getLogPath(n);
    if (!FileExists(backup)) continue;
    if (n == keepFiles_ - 1) {
      if (std::remove(backup.c_str()) != 0) {
        return std::unexpected(PosixError("remove " + backup, errno));
      }
    } else {
      const std::string next = getLogPath(n + 1);
      if (std::rename(backup.c_str(), next.c_str()) != 0) {
        return std::unexpected(PosixError("rename " + backup + " " + next, errno));
      }
    }
  }
  const std::string first = getLogPath(1);
  if (std::rename(basePath_.c_str(), first.c_str()) != 0) {
    return std::unexpected(PosixError("rename " + basePath_ + " " + first, errno));
  }
  return createCurrent();
}

std::string FileRotator::getLogPath(int64_t n) const { return basePath_ + "." + std::to_string(n); }

// O_TRUNC empties whatever is at the path. The mode 0666 is further narrowed by the process umask.
Status FileRotator::createCurrent() {
  const int fd = ::open(basePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(PosixError("open " + basePath_, errno));
  current_ = fd;
  size_ = 0;
  startTime_ = StartTime{clock_->WallNow(), clock_->MonotonicNow()};
  return {};
}

Status FileRotator::closeCurrent() {
  if (current_ < 0) return {};
  const int fd = current_;
  // Whatever close answers, the descriptor is gone: the next line opens the
  // log path again rather than writing to, or closing, a dead descriptor.
  current_ = -1;
  if (::close(fd) != 0) return std::unexpected(PosixError("close " + basePath_, errno));
  return {};
}

std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size,
                                            std::chrono::nanoseconds max_age, Clock& clock) {
  return std::make_unique<FileRotator>(std::move(path), max_size, max_age, clock);
}

}  // namespace pagetally::log
