/*
 * Runs callbacks once the process clock, real or manual, has reached their deadline. Schedule()
 * files them in a map ordered by deadline, and FireDue() takes out and runs those that are due.
 * Under a manual clock Loop() only waits, so firing is left to callers of FireDue() and
 * Schedule().
 */
#include "platform/internal/timer.h"

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace lexora::platform::internal {

Timer& Timer::Get() {
  // Never destroyed, because the detached thread goes on using it.
  static Timer* timer = new Timer();
  return *timer;
}

void Timer::Schedule(absl::Time deadline, std::function<void()> fire) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The sequence number keeps blocks with equal deadlines in the order they were scheduled.
    pending_.emplace(std::make_pair(deadline, next_sequence_++), std::move(fire));
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
  }
  cv_.notify_all();
  // A deadline that has already passed fires at once, also under a manual clock.
  FireDue();
}

void Timer::FireDue() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const absl::Time now = Clock::Get().Now();
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
  }
  // Run without the lock, since a block may call Schedule(), which takes it.
  for (auto& fire : due) fire();
}

void Timer::ClockChanged() { cv_.notify_all(); }

void Timer::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (pending_.empty() || !Clock::Get().IsReal()) {
      cv_.wait(lock);
    } else {
      const absl::Duration wait = pending_.begin()->first.first - Clock::Get().Now();
      if (wait > absl::ZeroDuration()) {
        cv_.wait_for(lock, absl::ToChronoNanoseconds(wait));
      }
    }
    if (!Clock::Get().IsReal()) continue;
    lock.unlock();
    FireDue();
    lock.lock();
  }
}

}  // namespace lexora::platform::internal
