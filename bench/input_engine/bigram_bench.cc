// Look-ups in the bigram reader's model of the bigrams of sunpinyin's trigram model
// (sunpinyin-data, printed by tslminfo of sunpinyin-utils when the benchmark runs), and
// in the array bigram of its 2,000 most probable words, each against an
// absl::flat_hash_map of the same bigrams scored by the same back-off rules.
//
//   bigram_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_BigramReader / BM_BigramHashMap and BM_ArrayBigram /
// BM_ArrayHashMap; the counters give the bytes per bigram of each. The queries are listed
// bigrams in a shuffled order, one in ten with a random second word (mostly unseen, so
// that back-off runs). The bigram model keeps second words in 16 bits: words are numbered
// by probability and the bigrams into the rarest 6,000-odd words left out.
//
// Before anything is timed each model is written, loaded by its registered name and must
// score 1,000 sampled bigrams within a quantization step of the dump's scores.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "absl/container/flat_hash_map.h"
#include "bench/input_engine/sunpinyin_dump.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/bigram_lm_writer.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace {

namespace engine = z18a_vuvir::engine;
namespace writer = lexora::input_lm_writer;
using lexora::bench::Fail;
using lexora::bench::kHalfStep;
using WordId = nlp::lm::LMBase::WordId;

// The same bigrams in a hash map, with the unigram and backoff costs in arrays.
class HashMapBigrams {
 public:
  explicit HashMapBigrams(const writer::NumberedModel& model) {
    unigram_.assign(model.vocabulary, 0);
    backoff_.assign(model.vocabulary, 0);
    for (size_t i = 0; i < model.ids[0].size(); ++i) {
      const writer::ArpaNGram& g = model.model->ngrams[0][i];
      unigram_[model.ids[0][i][0]] = writer::CostOfLog10(g.log10_prob);
      backoff_[model.ids[0][i][0]] = std::max(writer::CostOfLog10(g.log10_backoff), 0.0f);
    }
    for (size_t i = 0; i < model.ids[1].size(); ++i) {
      const std::vector<uint32_t>& ids = model.ids[1][i];
      map_[Key(ids[0], ids[1])] = writer::CostOfLog10(model.model->ngrams[1][i].log10_prob);
    }
  }
  float Score(WordId h, WordId w) const {
    auto it = map_.find(Key(h, w));
    if (it != map_.end()) return -it->second;
    return -(backoff_[h] + unigram_[w]);
  }
  size_t bytes() const {
    return map_.bucket_count() * (sizeof(std::pair<uint64_t, float>) + 1) +
           (unigram_.size() + backoff_.size()) * sizeof(float);
  }
  size_t size() const { return map_.size(); }

 private:
  static uint64_t Key(WordId h, WordId w) { return uint64_t{h} << 32 | w; }
  absl::flat_hash_map<uint64_t, float> map_;
  std::vector<float> unigram_;
  std::vector<float> backoff_;
};

// One model of the bigram list: the blob, its reader, the hash map and the queries.
struct Model {
  writer::ArpaModel arpa;
  writer::NumberedModel numbered;
  std::string blob;
  std::unique_ptr<engine::hmm::LanguageModelReaderBase> lm;
  std::unique_ptr<HashMapBigrams> map;
  std::vector<std::pair<WordId, WordId>> queries;

  // Numbers `arpa` by probability, writes it as `kind` and loads it by `name`.
  void Build(const std::string& kind, const std::string& name) {
    writer::WriterOptions options;
    options.number_by_probability = true;
    if (absl::Status s = writer::NumberWords(arpa, options, &numbered); !s.ok()) {
      Fail(std::string(s.message()));
    }
    absl::StatusOr<std::string> written = writer::WriteBlobOfKind(kind, numbered, options);
    if (!written.ok()) Fail(std::string(written.status().message()));
    blob = std::move(*written);
    engine::MemoryChunk chunk;
    chunk.Resize(blob.size());
    std::copy(blob.begin(), blob.end(), chunk.GetBasePointer());
    std::unique_ptr<engine::hmm::DataModelInterface> model =
        engine::hmm::DataModelInterfaceRegisterer::Global().Create(name);
    lm.reset(dynamic_cast<engine::hmm::LanguageModelReaderBase*>(model.release()));
    if (lm == nullptr || !lm->LoadFromMemoryChunk(chunk, "").ok()) Fail(name + " does not load");
    map = std::make_unique<HashMapBigrams>(numbered);
    std::mt19937 rng(23);
    const auto& bigrams = numbered.ids[1];
    for (int i = 0; i < 300000; ++i) {
      const std::vector<uint32_t>& b = bigrams[rng() % bigrams.size()];
      queries.emplace_back(b[0], i % 10 == 0 ? rng() % numbered.vocabulary : b[1]);
    }
    // Every listed bigram is one code, a backoff two.
    for (int i = 0; i < 1000; ++i) {
      const auto [h, w] = queries[rng() % queries.size()];
      const WordId pair[] = {h, w};
      const float got = lm->LookupNGram(pair, 2, nullptr, nullptr);
      const float expected = map->Score(h, w);
      if (std::fabs(got - expected) > 2 * kHalfStep + 1e-4f) {
        Fail(name + ": bigram " + std::to_string(h) + " " + std::to_string(w) + " scores " +
             std::to_string(got) + ", not " + std::to_string(expected));
      }
    }
  }
};

struct Fixture {
  Model bigram;
  Model array;

  Fixture() {
    lexora::bench::Dump dump = ReadDumpBigrams();
    // The ranks of the unigrams: ids by probability, as the writer numbers them.
    std::vector<size_t> rank(dump.arpa.ngrams[0].size());
    for (size_t i = 0; i < rank.size(); ++i) rank[i] = i;
    std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) {
      return dump.arpa.ngrams[0][a].log10_prob > dump.arpa.ngrams[0][b].log10_prob;
    });
    absl::flat_hash_map<std::string, size_t> rank_of;
    for (size_t r = 0; r < rank.size(); ++r) rank_of[dump.arpa.ngrams[0][rank[r]].words[0]] = r;

    bigram.arpa.ngrams.resize(2);
    bigram.arpa.ngrams[0] = dump.arpa.ngrams[0];
    array.arpa.ngrams.resize(2);
    for (const writer::ArpaNGram& g : dump.arpa.ngrams[0]) {
      if (rank_of[g.words[0]] < 2000) array.arpa.ngrams[0].push_back(g);
    }
    for (const writer::ArpaNGram& g : dump.arpa.ngrams[1]) {
      if (rank_of[g.words[1]] < 65536) bigram.arpa.ngrams[1].push_back(g);
      if (rank_of[g.words[0]] < 2000 && rank_of[g.words[1]] < 2000) {
        array.arpa.ngrams[1].push_back(g);
      }
    }
    bigram.Build("bigram", "BigramModel");
    array.Build("array_bigram", "ArrayBigramModel");
  }

  static lexora::bench::Dump ReadDumpBigrams() {
    lexora::bench::Dump dump = lexora::bench::ReadDump();
    dump.arpa.ngrams.resize(2);
    return dump;
  }
};

const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

void RunReader(benchmark::State& state, const Model& m) {
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [h, w] : m.queries) {
      const WordId pair[] = {h, w};
      sum += m.lm->LookupNGram(pair, 2, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * m.queries.size()));
  state.counters["bytes_per_bigram"] =
      static_cast<double>(m.blob.size()) / static_cast<double>(m.numbered.ids[1].size());
}

void RunMap(benchmark::State& state, const Model& m) {
  for (auto _ : state) {
    float sum = 0;
    for (const auto& [h, w] : m.queries) sum += m.map->Score(h, w);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * m.queries.size()));
  state.counters["bytes_per_bigram"] =
      static_cast<double>(m.map->bytes()) / static_cast<double>(m.map->size());
}

void BM_BigramReader(benchmark::State& state) { RunReader(state, GetFixture().bigram); }
void BM_BigramHashMap(benchmark::State& state) { RunMap(state, GetFixture().bigram); }
void BM_ArrayBigram(benchmark::State& state) { RunReader(state, GetFixture().array); }
void BM_ArrayHashMap(benchmark::State& state) { RunMap(state, GetFixture().array); }

BENCHMARK(BM_BigramReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigramHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayBigram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayHashMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
