// 100,000 InsertOrUpdate calls and then 100,000 AddCount calls on (syllables, word) pairs of
// the luna pinyin word table through the double-trie user dictionary, against a
// std::unordered_map from key to count; then Persist written to a file with SetContents
// against writing the map's pairs the same way. Input: the first 100,000 rows of
// luna_pinyin.table.txt (rime-data-luna-pinyin), read when the benchmark runs, that the
// dictionary takes (a string takes part in at most 511 pairs). Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare the
// medians; the persisted sizes are reported as counters.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/input_engine/luna_syllabary.h"
#include "base/file.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace engine = ::z18a_vuvir::engine;
namespace hmm = ::z18a_vuvir::engine::hmm;

constexpr size_t kPairs = 100000;

// Exits with status 1, so a benchmark that hits a failure never reaches its counters.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

struct Pair {
  std::string key;  // the syllables, space-separated
  std::string word;
};

// Declared ahead because Pairs() needs a dictionary to try rows on. Empty() must not call Pairs()
// in turn, or the first call would re-enter a static initialiser that is still running.
std::unique_ptr<hmm::DoubleTrieUserDictionary> Empty();

// Built on the first call and kept for the whole process. Each row is tried on a scratch
// dictionary and kept, in table order, if accepted, so Insert() can replay the same calls on a
// fresh dictionary and expect no refusal.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair>* pairs = [] {
    auto* out = new std::vector<Pair>;
    auto trial = Empty();
    const size_t refused = lexora::bench::TakeLunaWordRows(
        LEXORA_LUNA_PINYIN_TABLE, kPairs, [&](std::string key, std::string word) {
          // The arguments match those in Insert(); if they differed, the trial would no longer
          // tell which pairs Insert() can add. The call has to come before the moves below, which
          // leave key and word unspecified.
          if (!trial->InsertOrUpdate(key, word, 1, true, true, false, 0)) return false;
          out->push_back(Pair{std::move(key), std::move(word)});
          return true;
        });
    if (out->size() != kPairs) Fail("expected 100,000 pairs, read " + std::to_string(out->size()));
    std::printf("rows refused (a string in 511 pairs): %zu\n", refused);
    return out;
  }();
  return *pairs;
}

// The map's key: the dictionary's pair, key and word joined by a tab.
std::string MapKey(const Pair& pair) { return pair.key + '\t' + pair.word; }

// The process id keeps two runs at the same time from writing to one file.
const std::string& OutputPath() {
  static const std::string* path = new std::string(
      (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
      "/user_dictionary_bench." + std::to_string(getpid()));
  return *path;
}

std::unique_ptr<hmm::DoubleTrieUserDictionary> Empty() {
  auto dictionary = std::make_unique<hmm::DoubleTrieUserDictionary>();
  hmm::proto::LoadOption option;
  option.set_token_category(3);
  if (!dictionary->Initialize(option)) Fail("cannot initialise the user dictionary");
  return dictionary;
}

void Insert(hmm::DoubleTrieUserDictionary* dictionary) {
  for (const Pair& pair : Pairs()) {
    if (!dictionary->InsertOrUpdate(pair.key, pair.word, 1, true, true, false, 0)) {
      Fail("cannot insert " + pair.key + " " + pair.word);
    }
  }
}

void AddCounts(hmm::DoubleTrieUserDictionary* dictionary) {
  for (const Pair& pair : Pairs()) {
    if (!dictionary->AddCount(pair.key, pair.word, 1, true, false, 0)) {
      Fail("cannot count " + pair.key + " " + pair.word);
    }
  }
}

using CountMap = std::unordered_map<std::string, int>;

// Assigns rather than adds, so a pair met twice still ends at 1. The joined key is built anew for
// each pair, and a timed caller pays for that too.
void Insert(CountMap* map) {
  for (const Pair& pair : Pairs()) (*map)[MapKey(pair)] = 1;
}

// operator[] starts a missing key at 0, so without Insert() before it a pair listed once would end
// at 1 instead of 2.
void AddCounts(CountMap* map) {
  for (const Pair& pair : Pairs()) ++(*map)[MapKey(pair)];
}

void BM_InsertOrUpdate_DoubleTrieUserDictionary(benchmark::State& state) {
  // Loads the pairs before the timed loop; otherwise the first iteration would pay for reading and
  // trying the rows.
  Pairs();
  for (auto _ : state) {
    auto dictionary = Empty();
    Insert(dictionary.get());
    benchmark::DoNotOptimize(dictionary->Size());
    // Tearing down the full dictionary is kept off the clock; leaving it to the end of the scope
    // would add it to the time. Empty() above is timed.
    state.PauseTiming();
    dictionary.reset();
    state.ResumeTiming();
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
}

void BM_InsertOrUpdate_UnorderedMap(benchmark::State& state) {
  Pairs();
  for (auto _ : state) {
    auto map = std::make_unique<CountMap>();
    Insert(map.get());
    benchmark::DoNotOptimize(map->size());
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
}

void BM_AddCount_DoubleTrieUserDictionary(benchmark::State& state) {
  auto dictionary = Empty();
  Insert(dictionary.get());
  // One dictionary goes through all iterations, so the loop times updates to pairs that Insert()
  // has already added.
  for (auto _ : state) {
    AddCounts(dictionary.get());
    benchmark::DoNotOptimize(dictionary->GetDictionaryCount());
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
}

void BM_AddCount_UnorderedMap(benchmark::State& state) {
  CountMap map;
  Insert(&map);
  // The counts carry over between iterations: a pair listed once holds 1 + k after k of them, so 4
  // after three, while the map's size stays the same.
  for (auto _ : state) {
    AddCounts(&map);
    benchmark::DoNotOptimize(map.size());
  }
  state.counters["pairs"] = static_cast<double>(kPairs);
}

void BM_Persist_DoubleTrieUserDictionary(benchmark::State& state) {
  auto dictionary = Empty();
  Insert(dictionary.get());
  AddCounts(dictionary.get());
  size_t bytes = 0;
  for (auto _ : state) {
    // A new chunk for each iteration, so each write holds one image. The view below points into
    // the chunk without copying, so the chunk must live until SetContents returns.
    engine::MemoryChunk chunk;
    engine::MemoryChunkStoragePersister persister(&chunk);
    if (!dictionary->Persist(&persister)) Fail("persist failed");
    const auto* base = reinterpret_cast<const char*>(chunk.GetConstBasePointer());
    if (!lexora::file::SetContents(OutputPath(), std::string_view(base, chunk.GetSize())).ok()) {
      Fail("cannot write " + OutputPath());
    }
    bytes = chunk.GetSize();
  }
  std::remove(OutputPath().c_str());
  state.counters["persisted_bytes"] = static_cast<double>(bytes);
}

void BM_Persist_UnorderedMapPairs(benchmark::State& state) {
  CountMap map;
  Insert(&map);
  AddCounts(&map);
  size_t bytes = 0;
  for (auto _ : state) {
    // Each pair as its key, a tab and its count, one a line.
    std::string out;
    // The key holds a tab itself, so a line has three fields: syllables, word and count. With a
    // count of 2, a 10-byte key takes 13 bytes. The map's order is unspecified, but the total size
    // does not depend on it.
    for (const auto& [key, count] : map) {
      out.append(key).push_back('\t');
      out.append(std::to_string(count)).push_back('\n');
    }
    if (!lexora::file::SetContents(OutputPath(), out).ok()) Fail("cannot write " + OutputPath());
    bytes = out.size();
  }
  std::remove(OutputPath().c_str());
  state.counters["persisted_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_InsertOrUpdate_DoubleTrieUserDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOrUpdate_UnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCount_DoubleTrieUserDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCount_UnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Persist_DoubleTrieUserDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Persist_UnorderedMapPairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
