// Read-only files for the configuration readers.
#include "util/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace pagetally {

Result<OpenFile> OpenFile::Open(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for
  // one; reads then go back to blocking mode, where such a FIFO reads as
  // empty.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(PosixError("open " + path, errno));
  OpenFile file(fd, path);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(PosixError("open " + path, errno));
  }
  return file;
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> OpenFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(PosixError("stat " + name_, errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<std::string> OpenFile::Read(uint64_t limit) {
  std::string out;
  char buf[16384];
  // At least one read(2) is made, even for a limit of 0, so that a file that
  // cannot be read (a directory) fails whatever its reported size.
  for (;;) {
    const uint64_t want = std::min<uint64_t>(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd_, buf, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PosixError("read " + name_, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= limit) break;
  }
  return out;
}

Result<std::string> OpenFile::ReadAll() { return Read(UINT64_MAX); }

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = OpenFile::Open(path);
  if (!file) return std::unexpected(file.error());
  return file->ReadAll();
}

}  // namespace pagetally
