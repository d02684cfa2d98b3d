// Watches for SIGINT and SIGTERM on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace pagetally::service {

// Waits for the first SIGINT or SIGTERM, logs "service received signal: %v"
// with "interrupt" or "terminated", calls `callback` and stops watching;
// further SIGINT or SIGTERM are then ignored, so a second signal during the
// stop cannot end the process half-way. Returns after the first signal, or
// when `Close` of the watcher that runs it is called.
class SignalWatcher {
 public:
  SignalWatcher();
  ~SignalWatcher();  // Close()
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Installs the signal handling and starts the watcher thread (once).
  void Start(std::function<void()> callback);
  // Stops watching (if still watching) and joins the thread.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace pagetally::service
