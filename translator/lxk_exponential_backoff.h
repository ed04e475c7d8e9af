// Spaces out repeated attempts of a failing operation: each attempt is dispatched after a
// uniformly random fraction of the current delay (full jitter); a failure doubles the
// delay within 1 to 60 seconds, a success clears it, so the first attempt and the one
// after a success run at once.
//
// Thread safety: every operation may be called from any thread; the delay is guarded by
// the object's lock and scheduling happens outside it. Delays run on the process clock
// (platform/clock.h), random factors come from the injected source.
#ifndef LEXORA_TRANSLATOR_LXK_EXPONENTIAL_BACKOFF_H_
#define LEXORA_TRANSLATOR_LXK_EXPONENTIAL_BACKOFF_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch.h"

namespace lexora {

class LXKExponentialBackoff {
 public:
  // `random_source` yields uniformly random 32-bit values (the system source by default).
  explicit LXKExponentialBackoff(std::function<uint32_t()> random_source = nullptr);

  // delay = 2 x delay, kept within [1, 60] seconds.
  void increase();
  // delay = 0.
  void reset();
  // Seconds.
  double currentBackoff() const;
  // A uniformly random number in [0, 1].
  double randomFactor();

  // Schedules the block on the queue after randomFactor() x currentBackoff() seconds.
  void dispatchBlockOnDispatchQueue(std::function<void()> block,
                                    const std::shared_ptr<platform::DispatchQueue>& queue);
  // Schedules the block on the queue after `delay` seconds (whole nanoseconds, truncated).
  void dispatchBlockOnDispatchQueueAfterDelay(
      std::function<void()> block, const std::shared_ptr<platform::DispatchQueue>& queue,
      double delay);

 private:
  std::function<uint32_t()> random_source_;
  mutable std::mutex mu_;
  double current_backoff_ = 0;
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_EXPONENTIAL_BACKOFF_H_
