// Encoding 10,000 sentences through the isolation module against SentencePiece called
// directly, with the same model (a unigram model trained at start-up) and the same
// sentences. Both sides produce the same result: the pieces with their texts, ids and byte
// ranges, as a caller of either needs them. The aim: the module within
// 1.1x of the direct calls. BM_IsolatedOverDirect times both in one loop and reports the
// ratio as "isolated/direct".
#include <sentencepiece_processor.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"

namespace sentencepiece::logging {
void SetMinLogLevel(int v);
}  // namespace sentencepiece::logging

namespace {

constexpr int kSentences = 10000;

const std::string& Model() {
  static const std::string* model = [] {
    std::string error;
    auto* m = new std::string(
        lexora::spm::testing::TrainModel("unigram", 60, lexora::spm::testing::TestCorpus(), &error));
    return m;
  }();
  return *model;
}

// Sentences of 4 to 15 words drawn from the training corpus, fixed seed.
const std::vector<std::string>& Sentences() {
  static const std::vector<std::string>* sentences = [] {
    std::vector<std::string> words;
    for (const std::string& line : lexora::spm::testing::TestCorpus()) {
      size_t start = 0;
      while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        start = end + 1;
      }
    }
    std::mt19937 random(29);
    auto* out = new std::vector<std::string>;
    for (int i = 0; i < kSentences; ++i) {
      const int n = 4 + static_cast<int>(random() % 12);
      std::string s;
      for (int w = 0; w < n; ++w) s += (w ? " " : "") + words[random() % words.size()];
      out->push_back(s);
    }
    return out;
  }();
  return *sentences;
}

// The same result as the module hands out: every piece with its text, id and range.
size_t EncodeDirect(const sentencepiece::SentencePieceProcessor& sp) {
  size_t pieces = 0;
  std::vector<lexora::spm::Piece> out;
  for (const std::string& s : Sentences()) {
    sentencepiece::ImmutableSentencePieceText spt;
    if (!sp.Encode(s, spt.mutable_proto()).ok()) return 0;
    out.clear();
    const size_t n = spt.pieces_size();
    for (size_t i = 0; i < n; ++i) {
      const auto piece = spt.pieces(static_cast<int>(i));
      out.push_back({piece.piece(), piece.id(), piece.begin(), piece.end()});
    }
    pieces += out.size();
  }
  return pieces;
}

size_t EncodeIsolated(const lexora::spm::Processor& processor) {
  size_t pieces = 0;
  std::vector<lexora::spm::Piece> out;
  std::string error;
  for (const std::string& s : Sentences()) {
    if (!processor.Encode(s, &out, &error)) return 0;
    pieces += out.size();
  }
  return pieces;
}

struct Sides {
  sentencepiece::SentencePieceProcessor direct;
  std::unique_ptr<lexora::spm::Processor> isolated;
  std::string error;
};

Sides* Load() {
  sentencepiece::logging::SetMinLogLevel(100);
  auto* sides = new Sides;
  if (Model().empty() || !sides->direct.LoadFromSerializedProto(Model()).ok()) {
    sides->error = "no model";
    return sides;
  }
  sides->isolated = lexora::spm::Processor::LoadFromSerialized(Model(), &sides->error);
  return sides;
}

Sides& Get() {
  static Sides* sides = Load();
  return *sides;
}

void BM_DirectEncode(benchmark::State& state) {
  Sides& sides = Get();
  if (sides.isolated == nullptr) return state.SkipWithError(sides.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(EncodeDirect(sides.direct));
  state.SetItemsProcessed(state.iterations() * kSentences);
}
BENCHMARK(BM_DirectEncode)->Unit(benchmark::kMillisecond);

void BM_IsolatedEncode(benchmark::State& state) {
  Sides& sides = Get();
  if (sides.isolated == nullptr) return state.SkipWithError(sides.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(EncodeIsolated(*sides.isolated));
  state.SetItemsProcessed(state.iterations() * kSentences);
}
BENCHMARK(BM_IsolatedEncode)->Unit(benchmark::kMillisecond);

void BM_IsolatedOverDirect(benchmark::State& state) {
  Sides& sides = Get();
  if (sides.isolated == nullptr) return state.SkipWithError(sides.error.c_str());
  double direct = 0, isolated = 0;
  size_t direct_pieces = 0, isolated_pieces = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    direct_pieces = EncodeDirect(sides.direct);
    const auto t1 = std::chrono::steady_clock::now();
    isolated_pieces = EncodeIsolated(*sides.isolated);
    const auto t2 = std::chrono::steady_clock::now();
    direct += std::chrono::duration<double>(t1 - t0).count();
    isolated += std::chrono::duration<double>(t2 - t1).count();
  }
  if (direct_pieces != isolated_pieces) state.SkipWithError("the sides disagree");
  state.counters["isolated/direct"] = isolated / direct;
  state.counters["pieces"] = static_cast<double>(isolated_pieces);
}
BENCHMARK(BM_IsolatedOverDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
