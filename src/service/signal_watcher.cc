/*
 * Runs a one-thread Asio io_context that waits for SIGINT or SIGTERM. Start registers both signals
 * and a single wait on the caller's thread, then starts a thread that runs the context. The wait's
 * handler calls the callback, removes the signals from the set and sets both to be ignored, so the
 * watch fires at most once. Close stops the context so that run returns, then joins; the
 * destructor calls Close.
 */
#include "service/signal_watcher.h"

#include <utility>  // must precede Asio

#include <pthread.h>

#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "log/logger.h"

namespace pagetally::service {

namespace asio = boost::asio;

struct SignalWatcher::Impl {
  asio::io_context context{1};
  asio::signal_set signals{context};
};

SignalWatcher::SignalWatcher() : impl_(std::make_unique<Impl>()) {}

SignalWatcher::~SignalWatcher() { Close(); }

void SignalWatcher::Start(std::function<void()> callback) {
  // A second Start while the thread is still joinable does nothing, so only the first callback is
  // ever installed.
  if (thread_.joinable()) return;
  // Installed here, on the caller's thread, so that no signal slips through
  // between Start returning and the thread getting going.
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([this, callback = std::move(callback)](
                                const boost::system::error_code& ec, int signo) {
    // A cancelled wait arrives with an error code and runs no callback.
    if (ec) return;
    log::Infof("service received signal: {}", signo == SIGINT ? "interrupt" : "terminated");
    callback();
    boost::system::error_code ignored;
    impl_->signals.clear(ignored);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
  });
  thread_ = std::thread([this] { impl_->context.run(); });
  pthread_setname_np(thread_.native_handle(), "pagetally-sig");
}

void SignalWatcher::Close() {
  impl_->context.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pagetally::service
