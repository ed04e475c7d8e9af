// A progress report: a total and a completed unit count. Shared between the worker that
// advances it and the callers that watch it; thread-safe.
#ifndef LEXORA_PLATFORM_PROGRESS_H_
#define LEXORA_PLATFORM_PROGRESS_H_

#include <cstdint>
#include <memory>
#include <mutex>

namespace lexora::platform {

class Progress {
 public:
  explicit Progress(int64_t total_unit_count = 0, bool cancellable = true)
      : total_(total_unit_count), cancellable_(cancellable) {}

  static std::shared_ptr<Progress> Discrete(int64_t total_unit_count, bool cancellable) {
    return std::make_shared<Progress>(total_unit_count, cancellable);
  }

  int64_t total_unit_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }
  int64_t completed_unit_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return completed_;
  }
  void set_total_unit_count(int64_t total) {
    std::lock_guard<std::mutex> lock(mu_);
    total_ = total;
  }
  void set_completed_unit_count(int64_t completed) {
    std::lock_guard<std::mutex> lock(mu_);
    completed_ = completed;
  }
  bool cancellable() const { return cancellable_; }

 private:
  mutable std::mutex mu_;
  int64_t total_;
  int64_t completed_ = 0;
  const bool cancellable_;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_PROGRESS_H_
