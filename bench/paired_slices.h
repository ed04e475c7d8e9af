// Paired slices: our side and its anchor taking turns on one core in slices of about a
// millisecond, the order swapping every round, so that each round compares two runs taken
// moments apart. Medians of repetitions seconds apart compare moments between which the
// load of other processes on a shared machine (a virtual one above all) changes by more
// than the two sides differ; the median of the rounds' ratios does not move with it.
#ifndef LEXORA_BENCH_PAIRED_SLICES_H_
#define LEXORA_BENCH_PAIRED_SLICES_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>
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

// How many of `n` items make a slice of about a millisecond, when all `n` take `seconds`.
inline size_t ItemsPerSlice(size_t n, double seconds) {
  const double items = 1e-3 * static_cast<double>(n) / seconds;
  return std::clamp<size_t>(static_cast<size_t>(std::lround(items)), 1, std::max<size_t>(n, 1));
}

// Paired slices of `per_slice` consecutive items of `n`, pass after pass over all of them:
// ours(begin, end) and theirs(begin, end) take turns on each slice. A pass's ratio is the
// sum of its slices of ours over the sum of theirs, so that every item weighs in it as in
// a whole pass (one slice's ratio is that of its few items, which moves from item to item).
// Answers the median and quartiles of the passes' ratios.
template <typename Ours, typename Theirs>
Quartiles PassRatios(int passes, size_t n, size_t per_slice, Ours&& ours, Theirs&& theirs) {
  const size_t slices = (n + per_slice - 1) / per_slice;
  const auto range = [&](int round) {
    const size_t begin = static_cast<size_t>(round) % slices * per_slice;
    return std::pair<size_t, size_t>(begin, std::min(begin + per_slice, n));
  };
  const std::vector<PairedSeconds> seconds = TakeTurns(
      passes * static_cast<int>(slices),
      [&](int round) {
        const auto [begin, end] = range(round);
        ours(begin, end);
      },
      [&](int round) {
        const auto [begin, end] = range(round);
        theirs(begin, end);
      });
  std::vector<double> ratios;
  for (size_t p = 0; p < static_cast<size_t>(std::max(passes, 0)); ++p) {
    PairedSeconds sum;
    for (size_t s = p * slices; s < (p + 1) * slices; ++s) {
      sum.ours += seconds[s].ours;
      sum.theirs += seconds[s].theirs;
    }
    ratios.push_back(sum.ours / sum.theirs);
  }
  return QuartilesOf(std::move(ratios));
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_PAIRED_SLICES_H_
