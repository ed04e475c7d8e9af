/*
 * Supplies the current time and random numbers, each from a real source that a test can replace.
 * Clock::Get() reads an atomic pointer, where null means the real clock, while the random source
 * sits behind a mutex. Changing or advancing the clock also notifies the timer.
 */
#include "platform/clock.h"

#include <atomic>
#include <random>

#include "absl/time/clock.h"
#include "platform/internal/timer.h"

namespace lexora::platform {
namespace {

class RealClock : public Clock {
 public:
  absl::Time Now() const override { return absl::Now(); }
};

std::atomic<Clock*> g_clock{nullptr};

RealClock& GetRealClock() {
  static RealClock* clock = new RealClock();
  return *clock;
}

struct RandomState {
  std::mutex mu;
  std::function<uint32_t()> override_source;
  std::mt19937 engine{std::random_device{}()};
};

RandomState& GetRandomState() {
  static RandomState* state = new RandomState();
  return *state;
}

}  // namespace

Clock& Clock::Get() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : GetRealClock();
}

void Clock::SetForTesting(Clock* clock) {
  // Stored before the timer is told, so a Get() made in response already finds the new clock. The
  // release pairs with the acquire in Get().
  g_clock.store(clock, std::memory_order_release);
  internal::Timer::Get().ClockChanged();
}

ManualClock::ManualClock(absl::Time start) : now_(start) {}

absl::Time ManualClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

void ManualClock::Advance(absl::Duration delta) {
  {
    // The lock ends before FireDue(): due blocks run on this thread and may call Now(), which
    // takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mu_);
    now_ += delta;
  }
  internal::Timer::Get().FireDue();
}

absl::Time ReferenceDate() { return absl::FromUnixSeconds(978307200); }

double TimeIntervalSinceReferenceDate(absl::Time time) {
  return absl::ToDoubleSeconds(time - ReferenceDate());
}

uint32_t Random32() {
  RandomState& state = GetRandomState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Runs under the lock, so a replacement source must not call Random32() itself.
  if (state.override_source) return state.override_source();
  return static_cast<uint32_t>(state.engine());
}

void SetRandomSourceForTesting(std::function<uint32_t()> source) {
  RandomState& state = GetRandomState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.override_source = std::move(source);
}

}  // namespace lexora::platform
