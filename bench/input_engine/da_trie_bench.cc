// Exact lookups in the double-array trie against Darts' double array (Debian's darts, a
// benchmark-only peer the engine never links), marisa's lookup and a
// std::unordered_map<std::string, uint32_t>, over the distinct Hangul readings of
// hanja.txt (libhangul-data), looked up in a shuffled order; and common-prefix searches
// (every key that is a prefix of the query, the query being each reading in the same
// order) in the trie, its walker stepping a byte and asking for the key ending there at
// every byte, against Darts' commonPrefixSearch, which does the same in its loop (and
// asks once more, at the root). Both tries hold the same keys and values and answer with
// the same values, gathered the same way: into an array of 64, then summed.
//
//   da_trie_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   da_trie_bench --dump=FILE
//
// Ratios to report (medians): BM_DATrieLookup / BM_DartsLookup,
// BM_DATrieCommonPrefix / BM_DartsCommonPrefix, BM_DATrieLookup / BM_MarisaLookup and
// BM_DATrieLookup / BM_UnorderedMapLookup; the counters give the image and table sizes.
// After the benchmarks the two ratios against Darts are taken again from paired slices
// (below); LEXORA_DA_TRIE_PAIRED_ROUNDS (default 400) sets their rounds, 0 none.
// `--dump` times nothing: it writes every reading's value and common prefixes as the trie
// answers them to FILE.
//
// Before anything is timed the trie is built, persisted with its name header to a file,
// mapped back and created by name, and must answer every key with its value and refuse
// 10,000 absent keys; the program stops otherwise.
#include <marisa.h>
#include <unistd.h>

// darts.h still spells its locals `register`, which C++17 dropped.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wregister"
#define register
#include <darts.h>
#undef register
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/dump_or_benchmark.h"
#include "bench/input_engine/hanja_readings.h"
#include "bench/paired_slices.h"

#include "i18n/input/engine/hmm/internal/storage/da_trie.h"
#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace {

namespace engine = z18a_vuvir::engine;
using engine::hmm::DATrie;
using engine::hmm::TrieInterface;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "da_trie_bench: %s\n", why.c_str());
  std::exit(1);
}

// The readings: the field before the first ':' of every line that is not a comment.
std::vector<std::string> ReadKeys() {
  std::vector<std::string> keys;
  if (!lexora_bench::ReadHanjaReadings(LEXORA_HANJA_TXT, &keys)) {
    Fail(std::string("cannot read ") + LEXORA_HANJA_TXT);
  }
  return keys;
}

struct Fixture {
  std::vector<std::string> keys;          // byte order; a key's value is its index
  std::vector<uint32_t> order;            // shuffled look-up order
  engine::MemoryChunk mapped;             // the persisted trie, mapped back
  std::unique_ptr<TrieInterface> trie;
  marisa::Trie marisa;
  std::vector<uint32_t> marisa_value;     // marisa key id -> value
  std::unordered_map<std::string, uint32_t> map;
  Darts::DoubleArray darts;
  engine::MemoryChunk darts_mapped;       // Darts' array, saved and mapped back alike
  size_t marisa_size = 0;
  size_t map_size = 0;
};

Fixture* MakeFixture() {
  auto* f = new Fixture;
  f->keys = ReadKeys();
  const size_t n = f->keys.size();
  std::fprintf(stderr, "%zu distinct readings\n", n);

  std::unique_ptr<TrieInterface> built = lexora_bench::BuildReadingsTrie(f->keys);
  if (built == nullptr) Fail("the builder failed");

  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/da_trie_bench." + std::to_string(getpid()) + ".bin";
  {
    engine::FileStoragePersister file;
    if (!file.Initialize(path) ||
        !engine::storage_utils::PersistModelWithNameHeader8BytesAligned(*built, &file) ||
        !file.Close()) {
      Fail("cannot write " + path);
    }
  }
  if (!engine::storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &f->mapped)) {
    Fail("cannot map " + path);
  }
  std::remove(path.c_str());  // the mapping keeps the bytes
  size_t cursor = 0;
  f->trie = engine::storage_utils::CreateModelWithNameHeaderAligned<
      TrieInterface, engine::hmm::TrieFactory>(f->mapped, 8, &cursor);
  if (f->trie == nullptr || f->trie->GetClassName() != "DATrie") Fail("reloading failed");
  const auto* da = static_cast<const DATrie*>(f->trie.get());
  for (size_t i = 0; i < n; ++i) {
    int32_t value = -1;
    if (!da->GetValue(f->keys[i], &value) || value != static_cast<int32_t>(i)) {
      Fail("key " + std::to_string(i) + " is not answered with its value");
    }
  }
  const std::unordered_set<std::string> present(f->keys.begin(), f->keys.end());
  std::mt19937 rng(42);
  for (int absent = 0; absent < 10000;) {
    std::string key = f->keys[rng() % n];
    key[rng() % key.size()] ^= static_cast<char>(1 + rng() % 63);
    if (rng() % 2) key += f->keys[rng() % n].substr(0, 3);
    if (present.count(key)) continue;
    int32_t value = 0;
    uint32_t id = 0;
    if (da->GetValue(key, &value) || f->trie->GetNodeId(key, &id)) Fail("an absent key is found");
    ++absent;
  }

  marisa::Keyset keyset;
  for (const std::string& key : f->keys) keyset.push_back(key.data(), key.size());
  f->marisa.build(keyset);
  f->marisa_value.assign(n, 0);
  for (size_t i = 0; i < keyset.size(); ++i) {
    marisa::Agent agent;
    agent.set_query(f->keys[i].data(), f->keys[i].size());
    if (!f->marisa.lookup(agent)) Fail("marisa lost a key");
    f->marisa_value[agent.key().id()] = static_cast<uint32_t>(i);
  }
  f->marisa_size = f->marisa.io_size();

  f->map.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    f->map.emplace(f->keys[i], static_cast<uint32_t>(i));
    // Node (key, value, next pointer, cached hash) plus any heap bytes of the key.
    f->map_size += sizeof(std::string) + 8 + 8 + 8 +
                   (f->keys[i].size() > 15 ? f->keys[i].capacity() + 1 : 0);
  }
  f->map_size += f->map.bucket_count() * sizeof(void*);

  std::vector<const char*> pointers(n);
  std::vector<size_t> lengths(n);
  std::vector<int> values(n);
  for (size_t i = 0; i < n; ++i) {
    pointers[i] = f->keys[i].data();
    lengths[i] = f->keys[i].size();
    values[i] = static_cast<int>(i);
  }
  if (f->darts.build(n, pointers.data(), lengths.data(), values.data()) != 0) {
    Fail("Darts could not build the readings");
  }
  // Darts' array is searched where ours is: in a file mapped back by the same call, so that
  // both sides sit in the same kind of pages (the mapping may give a file of megabytes huge
  // pages, which a heap array of the same size need not get, and the look-ups are bound by
  // their misses).
  {
    const std::string darts_path = path + ".darts";
    const size_t units = f->darts.size();
    if (f->darts.save(darts_path.c_str()) != 0 ||
        !engine::storage_utils::CreateMemoryChunkFromReadonlyFileMMap(darts_path,
                                                                      &f->darts_mapped) ||
        f->darts_mapped.GetSize() != units * f->darts.unit_size()) {
      Fail("cannot save and map Darts' array at " + darts_path);
    }
    std::remove(darts_path.c_str());
    // Darts only reads the array it is given; its setter takes a mutable pointer.
    f->darts.set_array(const_cast<uint8_t*>(f->darts_mapped.GetConstBasePointer()), units);
  }
  for (size_t i = 0; i < n; ++i) {
    if (f->darts.exactMatchSearch<int>(f->keys[i].data(), f->keys[i].size()) !=
        static_cast<int>(i)) {
      Fail("Darts does not answer key " + std::to_string(i) + " with its value");
    }
  }

  f->order.resize(n);
  for (size_t i = 0; i < n; ++i) f->order[i] = static_cast<uint32_t>(i);
  std::shuffle(f->order.begin(), f->order.end(), rng);
  return f;
}

const Fixture& Get() {
  static const Fixture* fixture = MakeFixture();
  return *fixture;
}

// The values of the keys that are prefixes of `query`, shortest first, a step of the
// trie's walker and a look at the node's key for every byte; answers how many there are.
// Inline, as Darts' search is, so that both sides pay the same for the call.
[[gnu::always_inline]] inline size_t DATrieCommonPrefix(const DATrie& trie,
                                                       const std::string& query, int32_t* values,
                                                       size_t capacity) {
  size_t found = 0;
  DATrie::Walker walker(trie);
  for (const char ch : query) {
    if (!walker.Step(static_cast<uint8_t>(ch))) break;
    int32_t value = 0;
    if (walker.Leaf(&value) != 0) {
      if (found < capacity) values[found] = value;
      ++found;
    }
  }
  return found;
}

constexpr size_t kMaxPrefixes = 64;

// Each side's work over the queries order[begin, end): the sum of the values it finds.
uint64_t DATrieLookups(const Fixture& f, size_t begin, size_t end) {
  const auto* da = static_cast<const DATrie*>(f.trie.get());
  uint64_t sum = 0;
  for (size_t i = begin; i < end; ++i) {
    int32_t value = 0;
    da->GetValue(f.keys[f.order[i]], &value);
    sum += static_cast<uint32_t>(value);
  }
  return sum;
}

uint64_t DartsLookups(const Fixture& f, size_t begin, size_t end) {
  uint64_t sum = 0;
  for (size_t i = begin; i < end; ++i) {
    const std::string& key = f.keys[f.order[i]];
    sum += static_cast<uint32_t>(f.darts.exactMatchSearch<int>(key.data(), key.size()));
  }
  return sum;
}

uint64_t DATrieCommonPrefixes(const Fixture& f, size_t begin, size_t end) {
  const auto* da = static_cast<const DATrie*>(f.trie.get());
  int32_t values[kMaxPrefixes];
  uint64_t sum = 0;
  for (size_t i = begin; i < end; ++i) {
    const size_t n =
        std::min(DATrieCommonPrefix(*da, f.keys[f.order[i]], values, kMaxPrefixes), kMaxPrefixes);
    for (size_t j = 0; j < n; ++j) sum += static_cast<uint32_t>(values[j]);
  }
  return sum;
}

uint64_t DartsCommonPrefixes(const Fixture& f, size_t begin, size_t end) {
  int values[kMaxPrefixes];
  uint64_t sum = 0;
  for (size_t i = begin; i < end; ++i) {
    const std::string& key = f.keys[f.order[i]];
    const size_t n = std::min(
        f.darts.commonPrefixSearch(key.data(), values, kMaxPrefixes, key.size()), kMaxPrefixes);
    for (size_t j = 0; j < n; ++j) sum += static_cast<uint32_t>(values[j]);
  }
  return sum;
}

void Report(benchmark::State& state, const Fixture& f) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.order.size()));
  state.counters["datrie_image_bytes"] =
      static_cast<double>(f.trie->GetSerializedSizeInBytes());
  state.counters["marisa_image_bytes"] = static_cast<double>(f.marisa_size);
  state.counters["darts_image_bytes"] = static_cast<double>(f.darts.total_size());
  state.counters["unordered_map_bytes"] = static_cast<double>(f.map_size);
}

void BM_DATrieLookup(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) benchmark::DoNotOptimize(DATrieLookups(f, 0, f.order.size()));
  Report(state, f);
}

void BM_MarisaLookup(benchmark::State& state) {
  const Fixture& f = Get();
  marisa::Agent agent;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t k : f.order) {
      agent.set_query(f.keys[k].data(), f.keys[k].size());
      if (f.marisa.lookup(agent)) sum += f.marisa_value[agent.key().id()];
    }
    benchmark::DoNotOptimize(sum);
  }
  Report(state, f);
}

void BM_UnorderedMapLookup(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t k : f.order) {
      auto it = f.map.find(f.keys[k]);
      if (it != f.map.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  Report(state, f);
}

void BM_DartsLookup(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) benchmark::DoNotOptimize(DartsLookups(f, 0, f.order.size()));
  Report(state, f);
}

void BM_DATrieCommonPrefix(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) benchmark::DoNotOptimize(DATrieCommonPrefixes(f, 0, f.order.size()));
  Report(state, f);
}

void BM_DartsCommonPrefix(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) benchmark::DoNotOptimize(DartsCommonPrefixes(f, 0, f.order.size()));
  Report(state, f);
}

BENCHMARK(BM_DATrieLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartsLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DATrieCommonPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartsCommonPrefix)->Unit(benchmark::kMillisecond);

// Every reading's value and common prefixes, and Darts' disagreements, which must be none.
int Dump(const char* path) {
  const Fixture& f = Get();
  const auto* da = static_cast<const DATrie*>(f.trie.get());
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) Fail(std::string("cannot write ") + path);
  size_t disagreements = 0;
  for (size_t k = 0; k < f.keys.size(); ++k) {
    int32_t value = -1;
    const bool found = da->GetValue(f.keys[k], &value);
    int32_t ours[kMaxPrefixes];
    int theirs[kMaxPrefixes];
    const size_t n = DATrieCommonPrefix(*da, f.keys[k], ours, kMaxPrefixes);
    const size_t m =
        f.darts.commonPrefixSearch(f.keys[k].data(), theirs, kMaxPrefixes, f.keys[k].size());
    std::fprintf(out, "%zu %d %d prefixes", k, found ? 1 : 0, value);
    for (size_t i = 0; i < n && i < kMaxPrefixes; ++i) std::fprintf(out, " %d", ours[i]);
    std::fprintf(out, "\n");
    bool same = n == m;
    for (size_t i = 0; same && i < n && i < kMaxPrefixes; ++i) same = ours[i] == theirs[i];
    disagreements += same ? 0 : 1;
  }
  std::fprintf(out, "darts disagrees on %zu\n", disagreements);
  return std::fclose(out) == 0 && disagreements == 0 ? 0 : 1;
}

// Ours and Darts over the same slice of 8,192 queries (a few milliseconds) in paired
// slices, the slices following each other through the shuffled order.
void PrintPairedRatios() {
  const int rounds = lexora::bench::PairedRounds("LEXORA_DA_TRIE_PAIRED_ROUNDS", 400);
  if (rounds <= 0) return;
  const Fixture& f = Get();
  constexpr size_t kSlice = 8192;
  const size_t slices = std::max<size_t>(1, f.order.size() / kSlice);
  struct Pair {
    const char* name;
    uint64_t (*ours)(const Fixture&, size_t, size_t);
    uint64_t (*theirs)(const Fixture&, size_t, size_t);
  };
  const Pair pairs[] = {{"look-up", DATrieLookups, DartsLookups},
                        {"common prefix", DATrieCommonPrefixes, DartsCommonPrefixes}};
  std::printf("ours / Darts in paired slices of %zu queries, %d rounds: median (quartiles)\n",
              kSlice, rounds);
  for (const Pair& pair : pairs) {
    const auto slice = [&f, slices](uint64_t (*work)(const Fixture&, size_t, size_t)) {
      return [&f, slices, work](int round) {
        const size_t begin = static_cast<size_t>(round) % slices * kSlice;
        benchmark::DoNotOptimize(work(f, begin, std::min(begin + kSlice, f.order.size())));
      };
    };
    const lexora::bench::Quartiles q = lexora::bench::QuartilesOf(lexora::bench::TimeRatios(
        lexora::bench::TakeTurns(rounds, slice(pair.ours), slice(pair.theirs))));
    std::printf("%-14s %5.3f (%.3f-%.3f)\n", pair.name, q.median, q.low, q.high);
  }
}

}  // namespace

// `--dump` writes the dump alone; anything else runs the benchmarks, then the paired slices.
int main(int argc, char** argv) {
  return lexora::bench::DumpOrBenchmark(argc, argv, Dump, PrintPairedRatios);
}
