// Paired slices: our side and its anchor taking turns on one core in slices of about a
// millisecond, the order swapping every round, so that each round compares two runs taken
// moments apart. Medians of repetitions seconds apart compare moments between which the
// load of other processes on a shared machine (a virtual one above all) changes by more
// than the two sides differ; the median of the rounds' ratios does not move with it.
#ifndef LEXORA_BENCH_PAIRED_SLICES_H_
#define LEXORA_BENCH_PAIRED_SLICES_H_

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace lexora::bench {

// The rounds an environment variable asks for, `fallback` when it is unset; 0 or less
// asks for none.
inline int PairedRounds(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return text != nullptr ? std::atoi(text) : fallback;
}

// Seconds `work()` takes on the wall clock.
template <typename Work>
double SliceSeconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PairedSeconds {
  double ours = 0;
  double theirs = 0;
};

// `rounds` rounds of ours(r) and theirs(r), each doing round r's slice, ours first in the
// even rounds and second in the odd ones.
template <typename Ours, typename Theirs>
std::vector<PairedSeconds> TakeTurns(int rounds, Ours&& ours, Theirs&& theirs) {
  std::vector<PairedSeconds> seconds(static_cast<size_t>(std::max(rounds, 0)));
  for (int r = 0; r < rounds; ++r) {
    PairedSeconds& s = seconds[static_cast<size_t>(r)];
    if (r % 2 == 0) {
      s.ours = SliceSeconds([&] { ours(r); });
      s.theirs = SliceSeconds([&] { theirs(r); });
    } else {
      s.theirs = SliceSeconds([&] { theirs(r); });
      s.ours = SliceSeconds([&] { ours(r); });
    }
  }
  return seconds;
}

// Each round's time ratio, ours over theirs.
inline std::vector<double> TimeRatios(const std::vector<PairedSeconds>& seconds) {
  std::vector<double> ratios;
  ratios.reserve(seconds.size());
  for (const PairedSeconds& s : seconds) ratios.push_back(s.ours / s.theirs);
  return ratios;
}

struct Quartiles {
  double median = 0;
  double low = 0;   // the first quartile
  double high = 0;  // the third
};

// Nearest-rank quartiles; zeros for no values.
inline Quartiles QuartilesOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&values](double q) {
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.25), at(0.75)};
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_PAIRED_SLICES_H_
