// The input engine's checksums over 1 MiB: the degree-64 engine (range tables and
// double-array tries store that checksum) against zlib's CRC-32 over the same bytes, and
// the CRC-32C engine on the processor's instruction against its portable tables.
//
//   crc_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_Crc64Extend / BM_ZlibCrc32 and
// BM_Crc32cPortable / BM_Crc32cHardware.
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "util/hash/crc.h"
#include "util/hash/internal/crc_internal.h"

namespace {

constexpr size_t kBytes = size_t{1} << 20;

const std::string& Data() {
  static const std::string* data = [] {
    auto* s = new std::string(kBytes, '\0');
    uint32_t x = 1;
    for (char& c : *s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    return s;
  }();
  return *data;
}

void RunEngine(benchmark::State& state, const CRC& crc) {
  const std::string& data = Data();
  for (auto _ : state) {
    uint64_t lo = 0, hi = 0;
    crc.Empty(&lo, &hi);
    crc.Extend(&lo, &hi, data.data(), data.size());
    benchmark::DoNotOptimize(lo);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Crc64Extend(benchmark::State& state) { RunEngine(state, *CRC::Default(64, 0)); }

void BM_ZlibCrc32(benchmark::State& state) {
  const std::string& data = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Crc32cHardware(benchmark::State& state) {
  if (!CRC32AcceleratedX86ARMCombined::UsesHardware()) {
    state.SkipWithError("no SSE4.2 on this processor");
    return;
  }
  static const std::unique_ptr<CRC> crc(
      CRC::New(CRC32AcceleratedX86ARMCombined::kCastagnoliPoly, 0, 32, 0));
  RunEngine(state, *crc);
}

void BM_Crc32cPortable(benchmark::State& state) {
  static const std::unique_ptr<crc_internal::CRC32> crc = [] {
    auto engine = std::make_unique<crc_internal::CRC32>(
        CRC32AcceleratedX86ARMCombined::kCastagnoliPoly, 0, 32, 0);
    engine->InitTables();
    return engine;
  }();
  RunEngine(state, *crc);
}

BENCHMARK(BM_Crc64Extend);
BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_Crc32cHardware);
BENCHMARK(BM_Crc32cPortable);

}  // namespace

BENCHMARK_MAIN();
