// Each seeded hash and fingerprint over 8-, 32- and 1,000-byte keys, with XXH64 on the same
// keys for context. The incremental hashers are fed the key in one AddString call, so that
// their cost over the one-shot form on the same bytes is the buffering alone.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "absl/strings/cord.h"
#include "util/hash/fingerprint2011.h"
#include "util/hash/hash.h"
#include "util/hash/murmur.h"

namespace {

// Measures hash throughput on a fixed byte pattern, so that every function sees the same input at
// a given length. Key builds the pattern: byte i is (131 * i + 7) modulo 256, so byte 2 is 269 -
// 256 = 13. Most cases pass a small lambda to Run, which makes the key once, times the lambda and
// reports bytes per second; the Cord case has its own loop. The functions that take a seed all get
// 1.
std::string Key(int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// f is a template parameter, not a std::function, so the compiler can inline the lambda and short
// keys are not charged for an indirect call.
template <typename F>
void Run(benchmark::State& state, F f) {
  const std::string key = Key(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(key));
    // Makes the compiler assume memory has changed, so it cannot hash the unchanged key once and
    // reuse the result.
    benchmark::ClobberMemory();
  }
  // Bytes are iterations times key length: 1,000 iterations on 32-byte keys count as 32,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Hash32(benchmark::State& state) {
  Run(state, [](const std::string& k) { return Lexorx_Hash32StringWithSeed(k.data(), k.size(), 1); });
}
void BM_Hasher32(benchmark::State& state) {
  Run(state, [](const std::string& k) {
    // The hasher is constructed inside the timed lambda, so its setup and Result are part of the
    // measured cost.
    Lexorx_Hasher32 h(1);
    h.AddString(k.data(), static_cast<uint32_t>(k.size()));
    return h.Result();
  });
}
void BM_Hash64(benchmark::State& state) {
  Run(state, [](const std::string& k) { return Lexorx_Hash64StringWithSeed(k.data(), k.size(), 1); });
}
void BM_Hasher64(benchmark::State& state) {
  Run(state, [](const std::string& k) {
    Lexorx_Hasher64 h(1);
    h.AddString(k.data(), static_cast<uint32_t>(k.size()));
    return h.Result();
  });
}
void BM_Fingerprint(benchmark::State& state) {
  Run(state, [](const std::string& k) { return FingerprintInterleavedImplementation(k.data(), k.size()); });
}
void BM_Fingerprint2011(benchmark::State& state) {
  Run(state, [](const std::string& k) { return Fingerprint2011(k.data(), k.size()); });
}
void BM_Fingerprint2011Cord(benchmark::State& state) {
  // The Cord is built once, ahead of the loop; going through Run would time the conversion from a
  // string on every pass.
  const absl::Cord cord(Key(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Fingerprint2011(cord));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_Murmur64(benchmark::State& state) {
  Run(state, [](const std::string& k) {
    return Lexorx_util_hash::MurmurHash64WithSeed(k.data(), k.size(), 1);
  });
}
void BM_MurmurCat(benchmark::State& state) {
  Run(state, [](const std::string& k) {
    // The total length is given up front and must equal the bytes appended, here one piece of
    // k.size().
    Lexorx_util_hash::MurmurCat cat(1, k.size());
    cat.Append(k.data(), k.size());
    return cat.GetHash();
  });
}
void BM_Murmur128(benchmark::State& state) {
  Run(state, [](const std::string& k) {
    // Only the low 64 bits of the result are handed back to Run.
    return absl::Uint128Low64(Lexorx_util_hash::MurmurHash128WithSeed(k.data(), k.size(), 1));
  });
}
void BM_XXH64(benchmark::State& state) {
  Run(state, [](const std::string& k) { return XXH64(k.data(), k.size(), 1); });
}

// The argument is the key length, which Key and the byte count both read through state.range(0).
BENCHMARK(BM_Hash32)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Hasher32)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Hash64)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Hasher64)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Fingerprint)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Fingerprint2011)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Fingerprint2011Cord)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Murmur64)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_MurmurCat)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_Murmur128)->Arg(8)->Arg(32)->Arg(1000);
BENCHMARK(BM_XXH64)->Arg(8)->Arg(32)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
