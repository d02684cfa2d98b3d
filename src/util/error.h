// Error values shared by every module: a failure is a complete message text,
// carried in std::expected. No exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pagetally {

struct Error {
  std::string message;  // complete text, already wrapped
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Returns an Error holding `message`.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Returns `format` with its first placeholder (%s, %v or %w) replaced by
// cause.message. A format without a placeholder is returned unchanged.
[[nodiscard]] Error Wrap(std::string_view format, const Error& cause);

// Text of the system error `errnum` as strerror() gives it, for example
// "No such file or directory".
[[nodiscard]] std::string ErrnoText(int errnum);

// Error "<context>: <strerror(errnum)>", the form the file helpers use.
[[nodiscard]] Error PosixError(std::string_view context, int errnum);

}  // namespace pagetally
