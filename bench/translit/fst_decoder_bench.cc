// FstDecoder's best path against OpenFst's Compose and ShortestPath called directly on the
// same cascade, over 10,000 words: the decoder's overhead (run splitting, acceptor and
// output handling) should stay within 1.2x of the direct calls.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "benchmark/benchmark.h"
#include "nlp/ambry/translit/api/fst_decoder.h"
#include "nlp/ambry/translit/api/internal/fst_testing.h"

namespace {

using translit::api::testing::Mapping;

const std::vector<std::string>& Words() {
  static const auto* words = [] {
    std::mt19937 random(55);
    auto* out = new std::vector<std::string>;
    for (int i = 0; i < 10000; ++i) {
      std::string word;
      const int length = 3 + static_cast<int>(random() % 8);
      for (int j = 0; j < length; ++j) word += static_cast<char>('A' + random() % 26);
      out->push_back(std::move(word));
    }
    return out;
  }();
  return *words;
}

// Stored Latin -> capitals, as model files are: every capital has two readings.
const std::string& ModelPath() {
  static const std::string* path = [] {
    std::vector<Mapping> mappings;
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string capital(1, static_cast<char>(c - 32));
      mappings.push_back({std::string(1, c), capital, 0.5f});
      mappings.push_back({std::string(1, c) + "h", capital, 1.0f});
    }
    char name[] = "/tmp/fst_decoder_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    auto* out = new std::string(name);
    translit::api::testing::WriteCompact(translit::api::testing::LoopMachine(mappings), *out);
    return out;
  }();
  return *path;
}

void BM_FstDecoderTransduce(benchmark::State& state) {
  translit::api::FstDecoder decoder;
  if (!decoder.Load(ModelPath(), /*invert=*/true).ok()) {
    state.SkipWithError("model did not load");
    return;
  }
  for (auto _ : state) {
    for (const std::string& word : Words()) benchmark::DoNotOptimize(decoder.Transduce(word));
  }
}
BENCHMARK(BM_FstDecoderTransduce)->Unit(benchmark::kMillisecond);

// The anchor: the same inverted, sorted stage; compile, compose, best path, print.
void BM_OpenFstDirect(benchmark::State& state) {
  std::unique_ptr<fst::StdFst> read(fst::StdFst::Read(ModelPath()));
  if (read == nullptr) {
    state.SkipWithError("model did not load");
    return;
  }
  fst::StdVectorFst stage(*read);
  fst::Invert(&stage);
  fst::ArcSort(&stage, fst::ILabelCompare<fst::StdArc>());
  const fst::StringCompiler<fst::StdArc> compiler(fst::TokenType::BYTE);
  for (auto _ : state) {
    for (const std::string& word : Words()) {
      fst::StdVectorFst input;
      compiler(word, &input);
      fst::StdVectorFst composed;
      fst::Compose(input, stage, &composed);
      fst::StdVectorFst best;
      fst::ShortestPath(composed, &best);
      std::string out;
      for (int s = best.Start(); s != fst::kNoStateId && best.NumArcs(s) > 0;) {
        fst::ArcIterator<fst::StdVectorFst> arc(best, s);
        if (arc.Value().olabel != 0) out.push_back(static_cast<char>(arc.Value().olabel));
        s = arc.Value().nextstate;
      }
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_OpenFstDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
