// 100,000 inserts and then exact lookups of (syllables, word) pairs of the luna pinyin word
// table in a single-trie editable dictionary, against a std::map of the same pairs. Input:
// the first 100,000 rows of luna_pinyin.table.txt (rime-data-luna-pinyin), read when the
// benchmark runs, that the dictionary takes (a string takes part in at most 511 pairs, so
// readings of very many characters lose the rest); each pair's payload is its number. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare the
// medians; the persisted size is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace engine = ::z18a_vuvir::engine;
namespace hmm = ::z18a_vuvir::engine::hmm;

// Pairs() stops the program unless it collects exactly this many, so the counters below can report
// the constant itself.
constexpr size_t kPairs = 100000;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// One accepted row. The payload holds the pair's number as four raw bytes in the machine's own
// byte order, and FilledMap() reads it back the same way.
struct Pair {
  std::string key;  // the syllables, space-separated
  std::string word;
  engine::MemoryChunk payload;
};

// Declared ahead because Pairs() needs an empty dictionary to try its rows on.
std::unique_ptr<hmm::DictionaryInterface> EmptyDictionary();

// Reads the table on the first call and returns the same vector afterwards. Each row is first
// added to a trial dictionary and kept only if the add succeeds, so Filled() can treat a refusal
// as an error. The vector is never freed, so references to it stay valid until exit.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair>* pairs = [] {
    auto* out = new std::vector<Pair>;
    auto trial = EmptyDictionary();
    hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Editor> editor(trial->Edit());
    const size_t refused = lexora::bench::TakeLunaWordRows(
        LEXORA_LUNA_PINYIN_TABLE, kPairs, [&](std::string key, std::string word) {
          Pair pair{std::move(key), std::move(word), {}};
          // Taken before the push, so refused rows use up no number: the accepted pairs are
          // numbered 0 to 99,999 without gaps.
          const auto number = static_cast<uint32_t>(out->size());
          if (!pair.payload.Resize(4)) Fail("out of memory");
          std::memcpy(pair.payload.GetBasePointer(), &number, 4);
          if (!editor->Add(pair.key, pair.word, pair.payload, engine::MemoryChunk())) return false;
          out->push_back(std::move(pair));
          return true;
        });
    if (out->size() != kPairs) Fail("expected 100,000 pairs, read " + std::to_string(out->size()));
    std::printf("rows refused (a string in 511 pairs): %zu\n", refused);
    return out;
  }();
  return *pairs;
}

// The payload size of 4 must match the four bytes that Pairs() writes for each pair.
std::unique_ptr<hmm::DictionaryInterface> EmptyDictionary() {
  hmm::DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = hmm::kDATrieTypeName;
  options.key_value_payload_size = 4;
  std::vector<hmm::DictionaryBuilderInterface::Entry> none;
  auto dictionary = hmm::dictionary_builder_utils::BuildDictionary(
      "SingleTrieMutableDictionary", options, &none);
  if (dictionary == nullptr) Fail("the builder made no dictionary");
  return dictionary;
}

// Adds the accepted pairs in the order in which the trial dictionary took them. The editor is
// destroyed on return, while the dictionary it edits lives on in the returned pointer.
std::unique_ptr<hmm::DictionaryInterface> Filled() {
  auto dictionary = EmptyDictionary();
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Editor> editor(dictionary->Edit());
  for (const Pair& pair : Pairs()) {
    if (!editor->Add(pair.key, pair.word, pair.payload, engine::MemoryChunk())) {
      Fail("cannot add " + pair.key + " " + pair.word);
    }
  }
  return dictionary;
}

using PairMap = std::map<std::pair<std::string, std::string>, uint32_t>;

// Should a (key, word) pair occur twice, the later number replaces the earlier one and the map
// ends up smaller than kPairs.
PairMap FilledMap() {
  PairMap map;
  for (const Pair& pair : Pairs()) {
    uint32_t row = 0;
    std::memcpy(&row, pair.payload.GetConstBasePointer(), 4);
    map[{pair.key, pair.word}] = row;
  }
  return map;
}

void BM_Insert_SingleTrieMutableDictionary(benchmark::State& state) {
  // Called before the loop so that reading the table and filling the trial dictionary are not
  // timed.
  Pairs();
  size_t persisted = 0;
  for (auto _ : state) {
    // The dictionary dies at the end of each iteration, so its destruction is timed too, as the
    // map's is in BM_Insert_StdMap.
    auto dictionary = Filled();
    benchmark::DoNotOptimize(dictionary->Size());
    persisted = dictionary->GetSerializedSizeInBytes();
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
  state.counters["persisted_bytes"] = static_cast<double>(persisted);
}

void BM_Insert_StdMap(benchmark::State& state) {
  Pairs();
  for (auto _ : state) {
    PairMap map = FilledMap();
    benchmark::DoNotOptimize(map.size());
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
}

void BM_Lookup_SingleTrieMutableDictionary(benchmark::State& state) {
  const auto dictionary = Filled();
  // The cast is unchecked. It holds because EmptyDictionary() asks the builder for this very class
  // by name.
  const auto* single = static_cast<const hmm::SingleTrieMutableDictionary*>(dictionary.get());
  engine::MemoryChunk payload;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const Pair& pair : Pairs()) {
      if (!single->GetKeyValuePayloadByString(pair.key, pair.word, &payload)) Fail("lost pair");
      // Only the first payload byte is summed. On a little-endian machine that is the number's low
      // byte, which the map benchmark takes with & 0xFF: pair 300 (0x12C) adds 44 in both.
      sum += payload.GetConstBasePointer()[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["lookups"] = static_cast<double>(kPairs);
}

void BM_Lookup_StdMap(benchmark::State& state) {
  const PairMap map = FilledMap();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const Pair& pair : Pairs()) {
      // The braces build a temporary pair, so each map lookup also pays for copying both strings.
      const auto it = map.find({pair.key, pair.word});
      if (it == map.end()) Fail("lost pair");
      sum += it->second & 0xFF;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["lookups"] = static_cast<double>(kPairs);
}

BENCHMARK(BM_Insert_SingleTrieMutableDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_StdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SingleTrieMutableDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_StdMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
