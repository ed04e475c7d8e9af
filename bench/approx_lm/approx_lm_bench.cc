// Back-off lookups in the approximate n-gram model against an exact hash map holding the
// same n-grams and scores, in one run.
//
//   LookupWithBackoff: 1M random 3-grams (half of them stored, half backing off to a
//     shorter suffix) in a writer-built model of 5M n-grams (target: within 2x of the map).
//   The counters report bytes per n-gram of the model image and of the map's table.
//
// LEXORA_BENCH_NGRAMS overrides the model size (default 5000000), LEXORA_BENCH_CELL_BITS
// the bits per filter cell (default 24: 16 for the score codes, 8 against false hits).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "benchmark/benchmark.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace {

constexpr uint32_t kVocabulary = 50'000;
constexpr size_t kQueries = 1 << 20;
// Id 0 is never a word: it marks the unused leading slots of a shorter n-gram's key.
using Key = std::array<uint32_t, 3>;

size_t NGramCount() {
  const char* text = std::getenv("LEXORA_BENCH_NGRAMS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 5'000'000;
}

int CellWidth() {
  const char* text = std::getenv("LEXORA_BENCH_CELL_BITS");
  return text != nullptr ? std::atoi(text) : 24;
}

struct Model {
  Model() {
    const size_t total = NGramCount();
    const size_t bigrams = (total - kVocabulary) * 3 / 10;
    std::mt19937_64 rng(7);
    auto word = [&] { return static_cast<uint32_t>(1 + rng() % kVocabulary); };
    auto score = [&] { return static_cast<float>(rng() % 10'000) / 500.0f; };
    std::map<std::vector<uint32_t>, float> ngrams;
    for (uint32_t w = 1; w <= kVocabulary; ++w) ngrams[{w}] = score();
    std::vector<std::array<uint32_t, 2>> stored_bigrams;
    while (stored_bigrams.size() < bigrams) {
      const uint32_t a = word(), b = word();
      if (ngrams.emplace(std::vector<uint32_t>{a, b}, score()).second) {
        stored_bigrams.push_back({a, b});
      }
    }
    // Trigrams extend a stored bigram to the left, so every suffix the reverse model visits
    // is present.
    while (ngrams.size() < total) {
      const auto& [b, c] = stored_bigrams[rng() % stored_bigrams.size()];
      const uint32_t a = word();
      if (ngrams.emplace(std::vector<uint32_t>{a, b, c}, score()).second) {
        trigrams.push_back({a, b, c});
      }
    }
    for (const auto& [ids, s] : ngrams) {
      Key key{0, 0, 0};
      std::copy(ids.begin(), ids.end(), key.begin() + (3 - ids.size()));
      map[key] = s;
    }

    lexora::approx_writer::LanguageModelOptions options;
    options.metadata.maxorder = 3;
    options.metadata.nbits.assign(3, 16);
    options.metadata.maxvalue.assign(3, 20.0f);
    options.map.direction = 1;
    options.map.num_tables = 64;
    // 16 bits hold the scores' codes; the rest of a cell tells absent n-grams apart.
    options.map.table.width = CellWidth();
    std::optional<std::string> written = lexora::approx_writer::WriteLanguageModel(ngrams, options);
    if (!written.has_value()) {
      std::fprintf(stderr, "the writer refused the model\n");
      std::abort();
    }
    // 8-byte-aligned, as a mapped segment is.
    image_words.resize((written->size() + 7) / 8);
    std::memcpy(image_words.data(), written->data(), written->size());
    image_bytes = written->size();
    bool ok = false;
    uint64_t loaded = 0;
    lm = std::make_unique<OfflineLMApproxMap>(image_words.data(), image_bytes, 8, &ok, &loaded);
    if (!ok) {
      std::fprintf(stderr, "the model did not load\n");
      std::abort();
    }
    for (size_t q = 0; q < kQueries; ++q) {
      queries.push_back(q % 2 == 0 ? trigrams[rng() % trigrams.size()] : Key{word(), word(), word()});
    }
  }

  // What the map answers for the same back-off: the longest stored suffix.
  float MapLookupWithBackoff(const Key& ids, int* nfound) const {
    for (int n = 3; n >= 1; --n) {
      Key key{0, 0, 0};
      std::copy(ids.end() - n, ids.end(), key.begin() + (3 - n));
      if (auto it = map.find(key); it != map.end()) {
        *nfound = n;
        return it->second;
      }
    }
    *nfound = 0;
    return 0;
  }

  // The share of queries on which both find an n-gram of the same order (an approximate
  // map may take an absent n-gram for a stored one).
  double Agreement() const {
    size_t same = 0;
    for (const Key& q : queries) {
      int from_lm = 0, from_map = 0;
      float score = 0;
      lm->LookupWithBackoff(q.data(), 3, &from_lm, &score);
      MapLookupWithBackoff(q, &from_map);
      same += from_lm == from_map;
    }
    return static_cast<double>(same) / static_cast<double>(queries.size());
  }

  std::vector<Key> trigrams;
  absl::flat_hash_map<Key, float> map;
  std::vector<uint64_t> image_words;
  size_t image_bytes = 0;
  std::unique_ptr<OfflineLMApproxMap> lm;
  std::vector<Key> queries;
};

const Model& TheModel() {
  static const Model* model = new Model();
  return *model;
}

void BM_ApproxLmLookupWithBackoff(benchmark::State& state) {
  const Model& m = TheModel();
  for (auto _ : state) {
    int found_total = 0;
    for (const Key& q : m.queries) {
      int nfound = 0;
      float score = 0;
      m.lm->LookupWithBackoff(q.data(), 3, &nfound, &score);
      found_total += nfound;
      benchmark::DoNotOptimize(score);
    }
    benchmark::DoNotOptimize(found_total);
  }
  state.SetItemsProcessed(state.iterations() * m.queries.size());
  state.counters["bytes_per_ngram"] =
      static_cast<double>(m.image_bytes) / static_cast<double>(m.map.size());
  state.counters["agreement"] = m.Agreement();
}
BENCHMARK(BM_ApproxLmLookupWithBackoff)->Unit(benchmark::kMillisecond);

void BM_FlatHashMapLookupWithBackoff(benchmark::State& state) {
  const Model& m = TheModel();
  for (auto _ : state) {
    int found_total = 0;
    for (const Key& q : m.queries) {
      int nfound = 0;
      benchmark::DoNotOptimize(m.MapLookupWithBackoff(q, &nfound));
      found_total += nfound;
    }
    benchmark::DoNotOptimize(found_total);
  }
  state.SetItemsProcessed(state.iterations() * m.queries.size());
  // A table slot holds the pair and one control byte.
  state.counters["bytes_per_ngram"] =
      static_cast<double>(m.map.capacity() * (sizeof(std::pair<Key, float>) + 1)) /
      static_cast<double>(m.map.size());
}
BENCHMARK(BM_FlatHashMapLookupWithBackoff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
