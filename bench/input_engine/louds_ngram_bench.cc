// Look-ups in a LOUDS 16-bit n-gram model written from sunpinyin's trigram model
// (sunpinyin-data, printed by tslminfo of sunpinyin-utils when the benchmark runs) against
// an absl::flat_hash_map of the same n-grams scored by the same back-off rules.
//
//   louds_ngram_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_LoudsLookup / BM_HashMapLookup; the counters give the bytes
// per n-gram of both. The queries are n-grams of all three orders in a shuffled order, one
// in ten with a random last word (mostly unseen, so that back-off runs).
//
// Before anything is timed the model is written, loaded by its registered name and must
// score 1,000 sampled trigrams within half a quantization step of the dump's scores.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/louds_lm_writer.h"
#include "bench/input_engine/louds_sunpinyin_model.h"
#include "bench/input_engine/sunpinyin_dump.h"

namespace {

namespace engine = z18a_vuvir::engine;
namespace writer = lexora::input_lm_writer;
using WordId = nlp::lm::LMBase::WordId;

using lexora::bench::Dump;
using lexora::bench::Fail;
using lexora::bench::kHalfStep;
using lexora::bench::ReadDump;

// The same n-grams in a hash map: (cost, backoff cost) under the packed word ids.
class HashMapModel {
 public:
  explicit HashMapModel(const writer::NumberedModel& model) {
    for (size_t k = 0; k < model.ids.size(); ++k) {
      for (size_t i = 0; i < model.ids[k].size(); ++i) {
        const writer::ArpaNGram& g = model.model->ngrams[k][i];
        map_[Pack(model.ids[k][i].data(), static_cast<int>(k + 1))] = {
            writer::CostOfLog10(g.log10_prob), writer::CostOfLog10(g.log10_backoff)};
      }
    }
  }
  float Score(const WordId* words, int n) const {
    float score = 0;
    for (int begin = 0; begin < n; ++begin) {
      auto it = map_.find(Pack(words + begin, n - begin));
      if (it != map_.end()) return score - it->second.first;
      if (begin + 1 == n) break;
      auto context = map_.find(Pack(words + begin, n - begin - 1));
      if (context != map_.end()) score -= context->second.second;
    }
    return score - 50.0f;
  }
  size_t bytes() const {
    return map_.bucket_count() * (sizeof(std::pair<uint64_t, std::pair<float, float>>) + 1);
  }
  size_t size() const { return map_.size(); }

 private:
  // The order, then each word id in 17 bits (the model has fewer than 2^17 words).
  static uint64_t Pack(const WordId* words, int n) {
    uint64_t key = static_cast<uint64_t>(n);
    for (int i = 0; i < n; ++i) key = key << 17 | words[i];
    return key;
  }
  absl::flat_hash_map<uint64_t, std::pair<float, float>> map_;
};

struct Fixture : lexora::bench::LoudsModel {
  Dump dump;
  std::unique_ptr<HashMapModel> map;
  std::vector<std::vector<WordId>> queries;
  size_t ngrams = 0;

  Fixture() {
    dump = ReadDump();
    lexora::bench::WriteLoudsModel(dump, this);
    if (numbered.vocabulary >= (1u << 17)) Fail("too many words for the hash map's keys");
    map = std::make_unique<HashMapModel>(numbered);
    for (const auto& order : numbered.ids) ngrams += order.size();
    Verify();
    std::mt19937 rng(23);
    for (int i = 0; i < 300000; ++i) {
      const auto& order = numbered.ids[i % 3];
      std::vector<WordId> q = order[rng() % order.size()];
      if (i % 10 == 0) q.back() = rng() % numbered.vocabulary;
      queries.push_back(std::move(q));
    }
    std::shuffle(queries.begin(), queries.end(), rng);
  }

  void Verify() const {
    std::mt19937 rng(7);
    const auto& trigrams = numbered.ids[2];
    for (int i = 0; i < 1000; ++i) {
      const size_t t = rng() % trigrams.size();
      const float expected = -std::min(dump.costs[2][t], 20.0f);
      const float got = lm->LookupNGram(trigrams[t].data(), 3, nullptr, nullptr);
      if (std::fabs(got - expected) > kHalfStep + 1e-4f) {
        Fail("trigram " + std::to_string(t) + " (" + dump.arpa.ngrams[2][t].words[0] + " " +
             dump.arpa.ngrams[2][t].words[1] + " " + dump.arpa.ngrams[2][t].words[2] +
             ") scores " + std::to_string(got) + ", not " + std::to_string(expected) +
             "; the hash map gives " + std::to_string(map->Score(trigrams[t].data(), 3)) +
             "; ids " + std::to_string(trigrams[t][0]) + " " + std::to_string(trigrams[t][1]) +
             " " + std::to_string(trigrams[t][2]));
      }
    }
  }
};

const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_LoudsLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& q : f.queries) {
      sum += f.lm->LookupNGram(q.data(), static_cast<int>(q.size()), nullptr, nullptr);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.queries.size()));
  state.counters["bytes_per_ngram"] =
      static_cast<double>(f.blob.GetSize()) / static_cast<double>(f.ngrams);
}

void BM_HashMapLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& q : f.queries) sum += f.map->Score(q.data(), static_cast<int>(q.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.queries.size()));
  state.counters["bytes_per_ngram"] =
      static_cast<double>(f.map->bytes()) / static_cast<double>(f.map->size());
}

BENCHMARK(BM_LoudsLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMapLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
