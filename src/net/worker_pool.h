// A small fixed pool of threads for CPU-heavy handler work (HTML parsing),
// so that it never runs on the I/O thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pagetally::net {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one).
  explicit WorkerPool(unsigned threads);
  // Runs the tasks already queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it runs on one of the workers. Thread-safe. Tasks posted
  // after shutdown began are dropped.
  void Post(std::function<void()> task);

  // Number of worker threads.
  [[nodiscard]] unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace pagetally::net
