// Per-keystroke latencies for the decoder benchmarks: each keystroke is timed on its own
// with the steady clock, and the run reports the median and the 99th percentile in
// microseconds as counters (with --benchmark_repetitions the medians of those across the
// repetitions are the figures to quote).
#ifndef LEXORA_BENCH_INPUT_ENGINE_KEYSTROKE_LATENCY_H_
#define LEXORA_BENCH_INPUT_ENGINE_KEYSTROKE_LATENCY_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace lexora::bench {

class KeystrokeLatencies {
 public:
  // Times `keystroke()` once.
  template <typename Keystroke>
  void Time(Keystroke&& keystroke) {
    const auto begin = std::chrono::steady_clock::now();
    keystroke();
    const auto end = std::chrono::steady_clock::now();
    nanoseconds_.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count());
  }

  void Report(benchmark::State& state) {
    state.counters["keystrokes"] = static_cast<double>(nanoseconds_.size());
    state.counters["p50_us"] = Percentile(50) / 1000.0;
    state.counters["p99_us"] = Percentile(99) / 1000.0;
    state.counters["max_us"] = Percentile(100) / 1000.0;
  }

 private:
  double Percentile(int p) {
    if (nanoseconds_.empty()) return 0;
    const size_t rank = std::min(nanoseconds_.size() - 1, nanoseconds_.size() * p / 100);
    std::nth_element(nanoseconds_.begin(), nanoseconds_.begin() + rank, nanoseconds_.end());
    return static_cast<double>(nanoseconds_[rank]);
  }

  std::vector<int64_t> nanoseconds_;
};

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_KEYSTROKE_LATENCY_H_
