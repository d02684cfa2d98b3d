// Request middleware: functions that look at an incoming request before its
// route does and may answer it themselves. The HTTP front runs the service's
// middleware list, in order, ahead of the route table.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "net/http_types.h"
#include "util/error.h"

namespace pagetally::ratelimit {

class Request;

// A middleware. It answers a request by calling Answer or Fail on it; if it
// does neither, the request goes on to the next middleware and then to its
// route. Must be safe to call from several threads at once.
using HandlerFunc = std::function<void(Request&)>;

// The record a middleware works on: the incoming request, the answer being
// written, an error and the middleware list the request runs through.
// Not thread-safe: one request is worked on by one thread at a time.
class Request {
 public:
  // `incoming` and `handlers` must outlive this record.
  explicit Request(const net::Request& incoming, std::span<const HandlerFunc> handlers = {})
      : incoming_(incoming), handlers_(handlers) {}

  // What the client asked for.
  [[nodiscard]] const net::Request& incoming() const { return incoming_; }

  // The middleware list this request runs through, in order.
  [[nodiscard]] std::span<const HandlerFunc> handlers() const { return handlers_; }

  // The error a middleware recorded, if any; Fail writes its text as the body.
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }
  void set_error(Error error) { error_ = std::move(error); }

  // Answers the request with `response`, replacing any earlier answer.
  void Answer(net::Response response);

  // Answers with Content-Type "text/html", `status` and the text of error()
  // (empty when none) as the body, with no line end added.
  void Fail(unsigned status);

  // True once Answer or Fail was called: the request must not reach its route.
  [[nodiscard]] bool answered() const { return response_.has_value(); }

  // The answer; only when answered().
  [[nodiscard]] const net::Response& response() const { return *response_; }

  // Moves the answer out; only when answered().
  [[nodiscard]] net::Response TakeResponse() { return std::move(*response_); }

 private:
  const net::Request& incoming_;
  std::span<const HandlerFunc> handlers_;
  std::optional<Error> error_;
  std::optional<net::Response> response_;  // the ResponseWriter's content
};

// Runs `handlers` in order on `incoming` and stops at the first one that
// answers. Returns that answer, or nothing when every middleware let the
// request through (the route then answers it).
[[nodiscard]] std::optional<net::Response> RunMiddleware(std::span<const HandlerFunc> handlers,
                                                         const net::Request& incoming);

}  // namespace pagetally::ratelimit
