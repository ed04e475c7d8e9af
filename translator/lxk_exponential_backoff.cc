/*
 * Keeps one delay that failures double and a success clears, and turns it into a randomly
 * shortened wait before a block runs on a queue.
 */
#include "translator/lxk_exponential_backoff.h"

#include <algorithm>

#include "platform/clock.h"

namespace lexora {
namespace {

constexpr double kMinimumBackoffSeconds = 1;
constexpr double kMaximumBackoffSeconds = 60;

}  // namespace

LXKExponentialBackoff::LXKExponentialBackoff(std::function<uint32_t()> random_source)
    : random_source_(random_source ? std::move(random_source) : platform::Random32) {}

void LXKExponentialBackoff::increase() {
  std::lock_guard<std::mutex> lock(mu_);
  // The lower bound starts the series, since doubling 0 stays 0 and becomes 1; the upper bound
  // turns 64 into 60.
  current_backoff_ = std::clamp(2 * current_backoff_, kMinimumBackoffSeconds,
                                kMaximumBackoffSeconds);
}

void LXKExponentialBackoff::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  current_backoff_ = 0;
}

double LXKExponentialBackoff::currentBackoff() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_backoff_;
}

double LXKExponentialBackoff::randomFactor() {
  return static_cast<double>(random_source_()) / 4294967295.0;
}

void LXKExponentialBackoff::dispatchBlockOnDispatchQueue(
    std::function<void()> block, const std::shared_ptr<platform::DispatchQueue>& queue) {
  double delay;
  {
    // The random source runs under this non-recursive lock, so it must not call back into a method
    // that takes it.
    std::lock_guard<std::mutex> lock(mu_);
    delay = randomFactor() * current_backoff_;
  }
  dispatchBlockOnDispatchQueueAfterDelay(std::move(block), queue, delay);
}

void LXKExponentialBackoff::dispatchBlockOnDispatchQueueAfterDelay(
    std::function<void()> block, const std::shared_ptr<platform::DispatchQueue>& queue,
    double delay) {
  // Without a queue the block is dropped and never runs.
  if (queue == nullptr) return;
  queue->After(absl::Nanoseconds(static_cast<int64_t>(delay * 1e9)), std::move(block));
}

}  // namespace lexora
