// The request, response and handler types that every HTTP-facing module
// works with. They carry no Beast or Asio types, so handlers can be written
// and tested without sockets.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagetally::net {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive comparison of header names.
[[nodiscard]] bool HeaderNameEquals(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent, for example "GET"
  std::string target;  // the request-target as sent
  std::string path;    // target up to the first '?', still percent-encoded
  std::string query;   // target after the first '?', without it; empty when none
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<Header> headers;
  std::string body;
  std::string remote;  // peer address and port, for logs

  // Value of the first header called `name` (any case), or empty.
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
  // All values of the headers called `name`, joined with ", " as one list.
  [[nodiscard]] std::string HeaderList(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;

  // Replaces every header called `name` with one holding `value`.
  void Set(std::string_view name, std::string value);
  // Value of the first header called `name`, or empty.
  [[nodiscard]] std::string_view Get(std::string_view name) const;
};

// Finishes a request. Must be called exactly once; any thread may call it.
using Reply = std::function<void(Response)>;

// Handles one request. `request` stays valid only until the handler returns;
// a handler that answers later copies what it needs.
using Handler = std::function<void(const Request& request, Reply reply)>;

// Adapts a synchronous function into a Handler.
[[nodiscard]] Handler Sync(std::function<Response(const Request&)> fn);

// The plain-text error answer: Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", `status`, and `message` plus a newline.
[[nodiscard]] Response PlainError(unsigned status, std::string_view message);

}  // namespace pagetally::net
