/*
 * Runs closures on a fixed set of threads sharing one queue. Schedule appends under mu_ and wakes
 * a worker, which takes the front closure in WorkLoop. The destructor sets stopping_, and a worker
 * leaves only once the queue is empty as well.
 */
#include "base/thread_pool.h"

#include <pthread.h>

#include "base/logging.h"

namespace lexora {

ThreadPool::ThreadPool(std::string_view name, int num_threads) : name_(name) {
  LX_CHECK_GE(num_threads, 1);
  workers_.reserve(num_threads);
  for (int i = 0; i < num_threads; ++i) {
    workers_.emplace_back([this, i] {
      // Linux limits thread names to 15 bytes.
      std::string thread_name = (name_ + "/" + std::to_string(i)).substr(0, 15);
      pthread_setname_np(pthread_self(), thread_name.c_str());
      WorkLoop();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    // Setting the flag under the lock keeps a worker that has just found nothing to do from
    // missing the wakeup.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  work_available_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::Schedule(std::function<void()> closure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(closure));
  }
  work_available_.notify_one();
}

void ThreadPool::WorkLoop() {
  for (;;) {
    std::function<void()> closure;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_available_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      closure = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, so other workers can proceed and the closure may itself call
    // Schedule.
    closure();
  }
}

}  // namespace lexora
