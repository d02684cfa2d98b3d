// Helpers for building error values.
#include "util/error.h"

#include <cstring>

namespace pagetally {

Error Wrap(std::string_view format, const Error& cause) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char verb = format[i + 1];
    if (verb == 's' || verb == 'v' || verb == 'w') {
      std::string out;
      out.reserve(format.size() + cause.message.size());
      out.append(format.substr(0, i));
      out.append(cause.message);
      out.append(format.substr(i + 2));
      return Error{std::move(out)};
    }
  }
  return Error{std::string(format)};
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text);
}

Error PosixError(std::string_view context, int errnum) {
  std::string out(context);
  out.append(": ");
  out.append(ErrnoText(errnum));
  return Error{std::move(out)};
}

}  // namespace pagetally
