// Timing in this thread's processor seconds: on cores shared with other work, the time the
// thread waits for a core is no part of what is measured.
#ifndef LEXORA_BENCH_TRANSLATOR_THREAD_ROUNDS_H_
#define LEXORA_BENCH_TRANSLATOR_THREAD_ROUNDS_H_

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

namespace lexora::bench {

inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Something timed in rounds of enough calls to take ~20 ms of processor time each.
class Rounds {
 public:
  explicit Rounds(std::function<void()> run) : run_(std::move(run)) {
    run_();
    for (;;) {
      const double start = ThreadSeconds();
      for (int i = 0; i < calls_; ++i) run_();
      if (ThreadSeconds() - start > 0.02) break;
      calls_ *= 2;
    }
  }
  // One more round: its seconds per call.
  double Round() {
    const double start = ThreadSeconds();
    for (int i = 0; i < calls_; ++i) run_();
    const double seconds = (ThreadSeconds() - start) / calls_;
    best_ = std::min(best_, seconds);
    return seconds;
  }
  double best() const { return best_; }

 private:
  std::function<void()> run_;
  int calls_ = 1;
  double best_ = 1e30;
};

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_TRANSLATOR_THREAD_ROUNDS_H_
