/*
 * Runs queued tasks on a fixed set of named threads. Post appends under mutex_ and wakes one
 * worker; the destructor sets stopping_ and wakes all, and workers drain the queue before they
 * exit.
 */
#include "net/worker_pool.h"

#include <pthread.h>

namespace pagetally::net {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { Loop(); });
    pthread_setname_np(threads_.back().native_handle(), "pagetally-work");
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue can only be empty here once stopping_ is set, so a worker exits only after the
      // queue has drained.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so Post and the other workers are not held up by a long task.
    task();
  }
}

}  // namespace pagetally::net
