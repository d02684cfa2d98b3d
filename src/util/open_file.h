// A file opened read-only, closed when the object goes away, with the reads
// the configuration readers need.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace pagetally {

// Owns one read-only file descriptor. Move-only; not thread-safe.
class OpenFile {
 public:
  // Opens `path` for reading only. Fails with "open <path>: <system text>".
  // A directory opens; reading it then fails. A FIFO opens at once, without
  // waiting for a writer, and reads as empty when there is none.
  [[nodiscard]] static Result<OpenFile> Open(const std::string& path);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // The path as it was opened.
  const std::string& Name() const { return name_; }

  // The size from the file's status. Fails with "stat <path>: <system text>".
  [[nodiscard]] Result<uint64_t> Size() const;

  // Reads until `limit` bytes are read or the end of the file, whichever
  // comes first; a limit of 0 still asks the system once, so a directory
  // fails even then. Fails with "read <path>: <system text>", for example
  // "read /etc: Is a directory".
  [[nodiscard]] Result<std::string> Read(uint64_t limit);

  // Reads everything up to the end of the file.
  [[nodiscard]] Result<std::string> ReadAll();

 private:
  OpenFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_ = -1;
  std::string name_;
};

// Opens `path`, reads it to the end and closes it; the errors are OpenFile's.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace pagetally
