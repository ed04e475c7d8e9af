// Random reads of the packed flat vector against a plain std::vector of the same values:
// FlatVector<64> at widths 7, 17 and 33 and FlatVector<32> at 7 and 17, one million values
// each, read at 4096 precomputed random positions per iteration.
//
//   flat_vector_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_FlatVectorGet<W>/w over BM_PlainVectorGet<W>/w.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"

namespace {

constexpr size_t kValues = size_t{1} << 20;
constexpr size_t kReads = 4096;

template <typename Word>
std::vector<Word> ValuesOfWidth(int width) {
  std::mt19937_64 random(width);
  const uint64_t mask = (uint64_t{1} << width) - 1;
  std::vector<Word> values(kValues);
  for (Word& v : values) v = static_cast<Word>(random() & mask);
  values[kValues / 2] = static_cast<Word>(mask);  // the width is that of the largest
  return values;
}

const std::vector<uint32_t>& ReadPositions() {
  static const auto* positions = [] {
    auto* p = new std::vector<uint32_t>(kReads);
    std::mt19937 random(7);
    for (uint32_t& i : *p) i = static_cast<uint32_t>(random() % kValues);
    return p;
  }();
  return *positions;
}

template <int kWordBits>
void BM_FlatVectorGet(benchmark::State& state) {
  using Vector = z18a_vuvir::engine::hmm::FlatVector<kWordBits>;
  const auto values = ValuesOfWidth<typename Vector::Word>(static_cast<int>(state.range(0)));
  const Vector vector(values);
  if (vector.bits_per_value() != state.range(0)) state.SkipWithError("unexpected width");
  const std::vector<uint32_t>& positions = ReadPositions();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : positions) sum += vector.at(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReads));
}

template <int kWordBits>
void BM_PlainVectorGet(benchmark::State& state) {
  using Word = typename z18a_vuvir::engine::hmm::FlatVector<kWordBits>::Word;
  const std::vector<Word> values = ValuesOfWidth<Word>(static_cast<int>(state.range(0)));
  const std::vector<uint32_t>& positions = ReadPositions();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : positions) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReads));
}

BENCHMARK_TEMPLATE(BM_FlatVectorGet, 64)->Arg(7)->Arg(17)->Arg(33);
BENCHMARK_TEMPLATE(BM_PlainVectorGet, 64)->Arg(7)->Arg(17)->Arg(33);
BENCHMARK_TEMPLATE(BM_FlatVectorGet, 32)->Arg(7)->Arg(17);
BENCHMARK_TEMPLATE(BM_PlainVectorGet, 32)->Arg(7)->Arg(17);

}  // namespace

BENCHMARK_MAIN();
