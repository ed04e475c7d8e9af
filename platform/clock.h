// The process clock and random source, both replaceable by tests.
//
// Delayed dispatch (DispatchQueue::After) measures its delays on this clock. With a
// ManualClock installed, time stands still until the test advances it, and advancing
// fires every delayed block that has come due, on the advancing thread, before
// Advance() returns.
#ifndef LEXORA_PLATFORM_CLOCK_H_
#define LEXORA_PLATFORM_CLOCK_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "absl/time/time.h"

namespace lexora::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual absl::Time Now() const = 0;
  // Whether time moves by itself (false for a ManualClock).
  virtual bool IsReal() const { return true; }

  // The process clock: the real clock unless a test installed another one.
  static Clock& Get();
  // Installs `clock` (not owned; nullptr restores the real clock).
  static void SetForTesting(Clock* clock);
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(absl::Time start = absl::FromUnixSeconds(1700000000));
  absl::Time Now() const override;
  bool IsReal() const override { return false; }
  // Moves time forward and fires the delayed blocks that came due.
  void Advance(absl::Duration delta);

 private:
  mutable std::mutex mu_;
  absl::Time now_;
};

// Installs a ManualClock for the life of the object.
class ScopedManualClock : public ManualClock {
 public:
  ScopedManualClock() { Clock::SetForTesting(this); }
  ~ScopedManualClock() override { Clock::SetForTesting(nullptr); }
};

// The platform's reference date, 2001-01-01 00:00:00 UTC.
absl::Time ReferenceDate();
// Seconds since the reference date.
double TimeIntervalSinceReferenceDate(absl::Time time);

// A uniformly random 32-bit value from the process random source; thread-safe.
uint32_t Random32();
// Replaces the random source (an empty function restores the system source).
void SetRandomSourceForTesting(std::function<uint32_t()> source);

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_CLOCK_H_
