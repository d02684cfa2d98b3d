/*
 * Stores a middleware's answer on its Request and runs a middleware list in order, returning the
 * first answer written. Fail builds an HTML answer whose body is the recorded error text.
 */
#include "ratelimit/middleware.h"

namespace pagetally::ratelimit {

void Request::Answer(net::Response response) { response_ = std::move(response); }

void Request::Fail(unsigned status) {
  net::Response response;
  response.status = status;
  response.Set("Content-Type", "text/html");
  if (error_) response.body = error_->message;
  response_ = std::move(response);
}

std::optional<net::Response> RunMiddleware(std::span<const HandlerFunc> handlers,
                                           const net::Request& incoming) {
  Request request(incoming, handlers);
  for (const HandlerFunc& handler : handlers) {
    if (!handler) continue;
    handler(request);
    // Stopping at the first answer keeps later middleware from overwriting it.
    if (request.answered()) return request.TakeResponse();
  }
  return std::nullopt;
}

}  // namespace pagetally::ratelimit
