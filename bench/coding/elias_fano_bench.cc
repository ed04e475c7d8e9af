// Elias-Fano queries against the same queries on a plain vector of the values, in one run.
//
//   LowerBound: the first index whose value is >= x, over 10M increasing values, against
//     std::lower_bound on the vector (target: within 1.0x).
//   Select: the value at a random index (one select plus one low field), against indexing
//     the vector; the counters report the encoding's bits per element and the bound
//     2 + ceil(log2(u / n)) (target: within 10% of it plus the index).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "util/coding/elias_fano_array.h"

namespace {

constexpr size_t kValues = 10'000'000;
constexpr size_t kQueries = 1 << 20;

struct Data {
  Data() {
    std::mt19937_64 rng(42);
    uint64_t v = 0;
    values.reserve(kValues);
    for (size_t i = 0; i < kValues; ++i) {
      v += rng() % 200;  // mean gap 100: u / n about 100
      values.push_back(v);
    }
    array = speech::EliasFanoArray(values, /*zeros_index=*/true);
    for (size_t q = 0; q < kQueries; ++q) {
      xs.push_back(rng() % (values.back() + 1));
      indexes.push_back(static_cast<uint32_t>(rng() % kValues));
    }
  }
  std::vector<uint64_t> values;
  speech::EliasFanoArray array;
  std::vector<uint64_t> xs;
  std::vector<uint32_t> indexes;
};

const Data& GetData() {
  static const Data* data = new Data();
  return *data;
}

void AddSizeCounters(benchmark::State& state, const Data& data) {
  const double n = static_cast<double>(data.values.size());
  const double u = static_cast<double>(data.values.back());
  state.counters["bits_per_element"] = 8.0 * static_cast<double>(data.array.StorageBytes()) / n;
  state.counters["bound_bits"] = 2.0 + std::ceil(std::log2(u / n));
}

void BM_LowerBound_EliasFano(benchmark::State& state) {
  const Data& data = GetData();
  size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.array.LowerBound(data.xs[q]));
    q = (q + 1) & (kQueries - 1);
  }
  AddSizeCounters(state, data);
}
BENCHMARK(BM_LowerBound_EliasFano);

void BM_LowerBound_StdVector(benchmark::State& state) {
  const Data& data = GetData();
  size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::lower_bound(data.values.begin(), data.values.end(), data.xs[q]));
    q = (q + 1) & (kQueries - 1);
  }
}
BENCHMARK(BM_LowerBound_StdVector);

void BM_Select_EliasFano(benchmark::State& state) {
  const Data& data = GetData();
  size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.array.Get(data.indexes[q]));
    q = (q + 1) & (kQueries - 1);
  }
  AddSizeCounters(state, data);
}
BENCHMARK(BM_Select_EliasFano);

void BM_Select_Vector(benchmark::State& state) {
  const Data& data = GetData();
  size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.values[data.indexes[q]]);
    q = (q + 1) & (kQueries - 1);
  }
}
BENCHMARK(BM_Select_Vector);

}  // namespace

BENCHMARK_MAIN();
