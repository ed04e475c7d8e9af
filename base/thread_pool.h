// A fixed-size pool of named worker threads.
//
// Work scheduled with Schedule runs on one of the workers in FIFO order. The destructor
// waits for every scheduled closure to finish before joining the workers.
// Thread safety: Schedule may be called from any thread, including the workers.
#ifndef LEXORA_BASE_THREAD_POOL_H_
#define LEXORA_BASE_THREAD_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/synchronization/blocking_counter.h"

namespace lexora {

class ThreadPool {
 public:
  // REQUIRES: num_threads >= 1. Workers start at once; their names begin with `name`.
  ThreadPool(std::string_view name, int num_threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void Schedule(std::function<void()> closure);

  int num_threads() const { return static_cast<int>(workers_.size()); }
  const std::string& name() const { return name_; }

 private:
  void WorkLoop();

  const std::string name_;
  std::mutex mu_;
  std::condition_variable work_available_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::thread> workers_;
};

// Waits for a fixed number of Decrement calls (absl's counter, named here for callers).
using BlockingCounter = absl::BlockingCounter;

}  // namespace lexora

#endif  // LEXORA_BASE_THREAD_POOL_H_
