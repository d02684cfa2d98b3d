/*
 * Request and Response header helpers that all match names with HeaderNameEquals, an ASCII
 * case-insensitive comparison, plus adapters that turn a plain function into a Handler and build
 * plain-text error responses.
 */
#include "net/http_types.h"

#include <cctype>

namespace pagetally::net {

// Sizes are compared first, so "Host" against "Hosts" fails without looping; each byte goes
// through unsigned char before tolower, because a negative char value is undefined there.
bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Returns the first match only. An absent header gives an empty view, the same as a header that is
// present but empty; the view points into headers and stays valid only while they are unchanged.
std::string_view Request::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (HeaderNameEquals(h.name, name)) return h.value;
  }
  return {};
}

// Joins every same-named value in arrival order, e.g. "Accept: a" and "accept: b" give "a, b"; no
// match gives an empty string.
std::string Request::HeaderList(std::string_view name) const {
  std::string out;
  for (const auto& h : headers) {
    if (!HeaderNameEquals(h.name, name)) continue;
    if (!out.empty()) out.append(", ");
    out.append(h.value);
  }
  return out;
}

void Response::Set(std::string_view name, std::string value) {
  // Removes every entry with this name in any case, so the new value is the only one and sits at
  // the end of the list.
  std::erase_if(headers, [&](const Header& h) { return HeaderNameEquals(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

std::string_view Response::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (HeaderNameEquals(h.name, name)) return h.value;
  }
  return {};
}

Handler Sync(std::function<Response(const Request&)> fn) {
  // The reply is called once, synchronously, on whatever thread runs the handler.
  return [fn = std::move(fn)](const Request& request, Reply reply) { reply(fn(request)); };
}

Response PlainError(unsigned status, std::string_view message) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body.reserve(message.size() + 1);
  r.body.append(message);
  // The body is the message plus a trailing newline, hence the reserve of one extra byte.
  r.body.push_back('\n');
  return r;
}

}  // namespace pagetally::net
