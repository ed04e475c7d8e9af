// Delayed blocks of DispatchQueue::After, measured on the process clock. Internal to
// platform/.
#ifndef LEXORA_PLATFORM_INTERNAL_TIMER_H_
#define LEXORA_PLATFORM_INTERNAL_TIMER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "absl/time/time.h"

namespace lexora::platform::internal {

class Timer {
 public:
  static Timer& Get();

  // Runs `fire` (which should only enqueue work) once the process clock reaches `deadline`.
  void Schedule(absl::Time deadline, std::function<void()> fire);
  // Fires every block whose deadline has passed, on the calling thread.
  void FireDue();
  // Wakes the timer thread so that it rereads the clock.
  void ClockChanged();

 private:
  Timer() = default;
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::pair<absl::Time, uint64_t>, std::function<void()>> pending_;
  uint64_t next_sequence_ = 0;
  bool thread_started_ = false;
};

}  // namespace lexora::platform::internal

#endif  // LEXORA_PLATFORM_INTERNAL_TIMER_H_
