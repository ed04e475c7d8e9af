// Exact lookups, predictive searches and common-prefix searches through our reader of the
// marisa trie against marisa's own, on the same image: the distinct words of
// luna_pinyin.table.txt (rime-data-luna-pinyin), read when the benchmark runs. The
// common-prefix search is the one the token decoders run: a depth-first exact-match
// iterator that takes the query one character at a time and answers at each step whether
// the text so far is a key; marisa's common_prefix_search answers the same over the whole
// query at once. The queries are the words.
//
//   marisa_trie_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_OurLookup / BM_MarisaLookup, BM_OurPredictive /
// BM_MarisaPredictive and BM_OurCommonPrefix / BM_MarisaCommonPrefix; the counters give
// the image size.
//
// Before anything is timed the trie is built, persisted and loaded back, and every word's
// lookup, every key's reverse lookup, the predictive searches of the timed prefixes and
// every word's common prefixes must give marisa's answers; the program stops otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "marisa/agent.h"
#include "marisa/trie.h"

namespace {

namespace engine = z18a_vuvir::engine;
using engine::hmm::MarisaTrie;

constexpr size_t kMaxCompletions = 50;  // keys taken from each predictive search

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "marisa_trie_bench: %s\n", why.c_str());
  std::exit(1);
}

// The word (the field before the first tab) of every row that is not a comment.
std::vector<std::string> ReadWords() {
  std::ifstream in(LEXORA_LUNA_PINYIN_TABLE);
  if (!in) Fail(std::string("cannot read ") + LEXORA_LUNA_PINYIN_TABLE);
  std::set<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    words.insert(line.substr(0, tab));
  }
  return std::vector<std::string>(words.begin(), words.end());
}

// The first UTF-8 character of a word.
std::string FirstCharacter(const std::string& word) {
  size_t n = 1;
  while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
  return word.substr(0, n);
}

struct Destroyer {
  void operator()(engine::hmm::TrieInterface::Iterator* it) const { it->Destroy(); }
};

// The ids of the keys that are prefixes of `query`, shortest first, the query pushed one
// UTF-8 character at a time.
void CommonPrefixIds(engine::hmm::TrieInterface::Iterator* it, std::string_view query,
                     std::vector<uint32_t>* ids) {
  it->Reset();
  for (size_t i = 0; i < query.size();) {
    size_t n = 1;
    while (i + n < query.size() && (static_cast<unsigned char>(query[i + n]) & 0xC0) == 0x80) ++n;
    if (!it->Push(query.substr(i, n))) return;
    uint32_t id = 0;
    if (!it->Done() && it->GetNodeId(&id)) ids->push_back(id);
    i += n;
  }
}

struct Fixture {
  std::vector<std::string> words;     // shuffled
  std::vector<std::string> prefixes;  // first characters, and two-character prefixes
  engine::MemoryChunk block;
  MarisaTrie trie;  // loaded from the block; its marisa trie maps the same image

  Fixture() {
    words = ReadWords();
    std::vector<engine::hmm::TrieBuilderInterface::Entry> entries(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      entries[i].key = words[i];
      entries[i].values.emplace_back();
    }
    engine::hmm::MarisaTrieBuilder builder;
    std::unique_ptr<engine::hmm::TrieInterface> built(
        builder.Build(engine::hmm::TrieBuilderInterface::Options(), &entries));
    if (built == nullptr) Fail("the trie does not build");
    engine::MemoryChunkStoragePersister sink(&block);
    if (!built->Persist(&sink) || trie.Load(block) != built->GetSerializedSizeInBytes()) {
      Fail("the persisted trie does not load");
    }
    std::mt19937 rng(17);
    std::shuffle(words.begin(), words.end(), rng);
    for (size_t i = 0; i < 4000 && i < words.size(); ++i) {
      prefixes.push_back(i % 2 == 0 ? FirstCharacter(words[i]) : words[i].substr(0, 6));
    }
    Verify();
  }

  void Verify() const {
    const marisa::Trie& oracle = *trie.marisa_trie();
    marisa::Agent agent;
    for (const std::string& word : words) {
      agent.set_query(word.data(), word.size());
      uint32_t ours = 0;
      if (!oracle.lookup(agent) || !trie.GetNodeId(word, &ours) || ours != agent.key().id()) {
        Fail("lookup differs from marisa's for " + word);
      }
      std::string key;
      if (!trie.GetKey(ours, &key) || key != word) Fail("reverse lookup differs for " + word);
      std::string spelt;
      trie.GetKeyByTraversableNodeId(trie.image().NodeOfKey(ours), &spelt);
      if (spelt != word) Fail("the node walk spells another key for " + word);
    }
    for (const std::string& prefix : prefixes) {
      agent.set_query(prefix.data(), prefix.size());
      MarisaTrie::PredictiveCursor cursor(&trie);
      trie.PredictiveSearch(prefix, &cursor);
      size_t n = 0;
      while (oracle.predictive_search(agent)) {
        if (!cursor.Next() || cursor.key_id() != agent.key().id() ||
            prefix + cursor.completion() != std::string(agent.key().ptr(), agent.key().length())) {
          Fail("predictive search differs from marisa's for " + prefix);
        }
        ++n;
      }
      if (cursor.Next()) Fail("predictive search finds more for " + prefix);
      if (n == 0) Fail("no key begins with " + prefix);
    }
    std::unique_ptr<engine::hmm::TrieInterface::Iterator, Destroyer> it(
        trie.GetKeyIterator(engine::hmm::EXACT_MATCH));
    std::vector<uint32_t> ours;
    for (const std::string& word : words) {
      ours.clear();
      CommonPrefixIds(it.get(), word, &ours);
      agent.set_query(word.data(), word.size());
      std::vector<uint32_t> theirs;
      while (oracle.common_prefix_search(agent)) theirs.push_back(agent.key().id());
      if (ours != theirs) Fail("common-prefix search differs from marisa's for " + word);
    }
  }
};

const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

void SetCounters(benchmark::State& state, const Fixture& f, size_t items) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.counters["image_bytes"] = static_cast<double>(f.block.GetSize());
  state.counters["keys"] = static_cast<double>(f.trie.Size());
}

void BM_OurLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& word : f.words) {
      uint32_t id = 0;
      f.trie.GetNodeId(word, &id);
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.words.size());
}

void BM_MarisaLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  const marisa::Trie& oracle = *f.trie.marisa_trie();
  marisa::Agent agent;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& word : f.words) {
      agent.set_query(word.data(), word.size());
      if (oracle.lookup(agent)) sum += agent.key().id();
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.words.size());
}

void BM_OurPredictive(benchmark::State& state) {
  const Fixture& f = GetFixture();
  MarisaTrie::PredictiveCursor cursor(&f.trie);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& prefix : f.prefixes) {
      f.trie.PredictiveSearch(prefix, &cursor);
      for (size_t n = 0; n < kMaxCompletions && cursor.Next(); ++n) {
        sum += cursor.key_id() + cursor.completion().size();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.prefixes.size());
}

void BM_MarisaPredictive(benchmark::State& state) {
  const Fixture& f = GetFixture();
  const marisa::Trie& oracle = *f.trie.marisa_trie();
  marisa::Agent agent;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& prefix : f.prefixes) {
      agent.set_query(prefix.data(), prefix.size());
      for (size_t n = 0; n < kMaxCompletions && oracle.predictive_search(agent); ++n) {
        sum += agent.key().id() + agent.key().length() - prefix.size();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.prefixes.size());
}

void BM_OurCommonPrefix(benchmark::State& state) {
  const Fixture& f = GetFixture();
  std::unique_ptr<engine::hmm::TrieInterface::Iterator, Destroyer> it(
      f.trie.GetKeyIterator(engine::hmm::EXACT_MATCH));
  std::vector<uint32_t> ids;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& word : f.words) {
      ids.clear();
      CommonPrefixIds(it.get(), word, &ids);
      for (const uint32_t id : ids) sum += id;
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.words.size());
}

void BM_MarisaCommonPrefix(benchmark::State& state) {
  const Fixture& f = GetFixture();
  const marisa::Trie& oracle = *f.trie.marisa_trie();
  marisa::Agent agent;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& word : f.words) {
      agent.set_query(word.data(), word.size());
      while (oracle.common_prefix_search(agent)) sum += agent.key().id();
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, f, f.words.size());
}

BENCHMARK(BM_OurLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurPredictive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaPredictive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurCommonPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaCommonPrefix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
