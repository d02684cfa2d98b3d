// The HTTP/1.x server: asynchronous Beast sessions on the service's event
// loop, keep-alive, any method, HEAD answered with headers only, bounded
// reads, and a graceful shutdown with a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "net/http_types.h"
#include "net/io_loop.h"
#include "util/error.h"

namespace pagetally::net {

namespace detail {
struct ServerState;
}  // namespace detail

// Bounds on what a client may cost the server. The handler's own work is
// not limited here.
struct ServerLimits {
  // From the first byte of a request to the end of its headers.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // From the first byte of a request to the end of its body.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // How long a keep-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(90);
  // Writing one response.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  size_t max_header_bytes = 16 * 1024;
  size_t max_body_bytes = 1024 * 1024;
};

class HttpServer {
 public:
  // `address` is "host:port" as the service forms it: the host may be empty
  // (all interfaces), a bracketed IPv6 literal, an address or a name.
  HttpServer(IoLoop& loop, std::string address, Handler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] const std::string& address() const;

  // Opens the listener and runs the event loop on the calling thread until a
  // shutdown has finished. Returns the error when listening fails (for
  // example "listen tcp 127.0.0.1:9883: bind: address already in use"), and
  // success when serving ended because of Shutdown, including a Shutdown that
  // came before this call.
  [[nodiscard]] Status ListenAndServe();

  // Stops accepting, closes idle connections, lets active requests finish
  // and waits until no connection is left or `deadline` passes; then any
  // connection left is cut and the event loop is stopped. Returns the error
  // "context deadline exceeded" when the deadline passed first. Safe to call
  // from any thread, once.
  [[nodiscard]] Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // The port the listener is bound to; 0 until it is open.
  [[nodiscard]] unsigned short BoundPort() const;

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace pagetally::net
