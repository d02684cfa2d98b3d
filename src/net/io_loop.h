// The service's event loop: one Asio io_context run by the service task.
// Modules that need timers or sockets on the loop (the HTTP server, the page
// fetcher, the rate limiter's refill) include this header; nothing else
// needs to see Asio.
#pragma once

#include <utility>  // must precede Asio

#include <functional>

#include <boost/asio/io_context.hpp>

namespace pagetally::net {

class IoLoop {
 public:
  IoLoop() = default;
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  boost::asio::io_context& context() { return context_; }

  // Runs `fn` on the loop thread. Thread-safe.
  void Post(std::function<void()> fn);

 private:
  boost::asio::io_context context_{1};
};

}  // namespace pagetally::net
