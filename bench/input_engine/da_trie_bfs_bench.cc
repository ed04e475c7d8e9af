// The double-array trie's breadth-first prefix search over small input lattices against
// the linear way: enumerate every path of the same lattice and look each path's bytes up
// exactly. The lattices come from 1,000 Hangul readings of hanja.txt (libhangul-data): one
// vertex per syllable boundary and, at each position, the real syllable and one other
// syllable of the readings as the two alternatives. The trie holds every distinct reading.
//
//   da_trie_bfs_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (medians): BM_LinearPathLookup / BM_BfsPrefixSearch. Prefix completion is
// switched off (min_prefix_input_units beyond any path) so that both sides find the same
// keys: every key a path spells. Before anything is timed both sides must find the same
// number of keys; the program stops otherwise. The counters give the keys found and the
// number of paths the linear way visits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/hanja_readings.h"

#include "i18n/input/engine/hmm/internal/storage/da_trie.h"

namespace {

namespace engine = z18a_vuvir::engine;
using engine::hmm::DATrie;
using engine::hmm::TrieInterface;

[[noreturn]] void BfsBenchFail(const std::string& why) {
  std::fprintf(stderr, "da_trie_bfs_bench: %s\n", why.c_str());
  std::exit(1);
}

std::vector<std::string> ReadReadings() {
  std::vector<std::string> keys;
  if (!lexora_bench::ReadHanjaReadings(LEXORA_HANJA_TXT, &keys)) {
    BfsBenchFail(std::string("cannot read ") + LEXORA_HANJA_TXT);
  }
  return keys;
}

// The UTF-8 characters of a reading.
std::vector<std::string> Syllables(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Two alternatives per position: labels[2 * i] and labels[2 * i + 1] lead from i to i + 1.
struct SyllableLattice {
  std::vector<std::string> labels;
  int positions() const { return static_cast<int>(labels.size() / 2); }
};

struct BfsFixture {
  std::unique_ptr<DATrie> trie;
  std::vector<SyllableLattice> lattices;
  size_t linear_paths = 0;
};

BfsFixture* MakeBfsFixture() {
  auto* f = new BfsFixture;
  const std::vector<std::string> readings = ReadReadings();
  std::unique_ptr<TrieInterface> built = lexora_bench::BuildReadingsTrie(readings);
  if (built == nullptr) BfsBenchFail("the builder failed");
  f->trie.reset(static_cast<DATrie*>(built.release()));

  std::set<std::string> syllable_set;
  for (const std::string& r : readings) {
    for (const std::string& s : Syllables(r)) syllable_set.insert(s);
  }
  const std::vector<std::string> syllables(syllable_set.begin(), syllable_set.end());
  std::mt19937 rng(1000);
  std::vector<std::string> chosen = readings;
  std::shuffle(chosen.begin(), chosen.end(), rng);
  chosen.resize(std::min<size_t>(1000, chosen.size()));
  for (const std::string& reading : chosen) {
    SyllableLattice lattice;
    for (const std::string& s : Syllables(reading)) {
      std::string other = s;
      while (other == s) other = syllables[rng() % syllables.size()];
      lattice.labels.push_back(s);
      lattice.labels.push_back(other);
    }
    f->lattices.push_back(std::move(lattice));
  }
  return f;
}

const BfsFixture& TheBfsFixture() {
  static const BfsFixture* fixture = MakeBfsFixture();
  return *fixture;
}

size_t BfsFind(const DATrie& trie, const SyllableLattice& lattice) {
  engine::hmm::BFSIteratorOptions options;
  options.lookup_type = engine::hmm::PREFIX_MATCH;
  options.min_prefix_input_units = 1u << 30;
  engine::hmm::scoped_destroyable_ptr<TrieInterface::BFSIterator> it(
      trie.GetBFSIterator(options));
  size_t found = 0;
  for (int i = 0; i < lattice.positions(); ++i) {
    for (int k = 0; k < 2; ++k) {
      engine::hmm::BFSIteratorInput input;
      input.from = static_cast<uint32_t>(i);
      input.to = i + 1;
      input.weight = k == 0 ? -1.0f : -2.0f;
      input.label = lattice.labels[2 * i + k];
      input.input_units = 1;
      input.edge_id = 2 * i + k;
      input.can_start = input.can_continue = true;
      input.extensible = 1;
      it->Add(input);
    }
    for (it->PrepareEntries(i + 1); !it->Done(); it->Next()) ++found;
  }
  return found;
}

// Every path from `at`, each looked up exactly.
void LinearFrom(const DATrie& trie, const SyllableLattice& lattice, int at, std::string* text,
                size_t* found, size_t* paths) {
  if (at == lattice.positions()) return;
  for (int k = 0; k < 2; ++k) {
    const size_t keep = text->size();
    text->append(lattice.labels[2 * at + k]);
    ++*paths;
    int32_t value = 0;
    if (trie.GetValue(*text, &value)) ++*found;
    LinearFrom(trie, lattice, at + 1, text, found, paths);
    text->resize(keep);
  }
}

size_t LinearFind(const DATrie& trie, const SyllableLattice& lattice, size_t* paths) {
  size_t found = 0;
  std::string text;
  for (int start = 0; start < lattice.positions(); ++start) {
    LinearFrom(trie, lattice, start, &text, &found, paths);
  }
  return found;
}

void CheckBothAgree() {
  const BfsFixture& f = TheBfsFixture();
  size_t bfs = 0;
  size_t linear = 0;
  size_t paths = 0;
  for (const SyllableLattice& lattice : f.lattices) {
    bfs += BfsFind(*f.trie, lattice);
    linear += LinearFind(*f.trie, lattice, &paths);
  }
  if (bfs != linear || bfs == 0) {
    BfsBenchFail("the searches disagree: " + std::to_string(bfs) + " against " +
                 std::to_string(linear));
  }
  std::fprintf(stderr, "%zu lattices, %zu keys found, %zu paths visited by the linear way\n",
               f.lattices.size(), bfs, paths);
}

void BM_BfsPrefixSearch(benchmark::State& state) {
  const BfsFixture& f = TheBfsFixture();
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const SyllableLattice& lattice : f.lattices) found += BfsFind(*f.trie, lattice);
    benchmark::DoNotOptimize(found);
  }
  state.counters["keys_found"] = static_cast<double>(found);
}
BENCHMARK(BM_BfsPrefixSearch)->Unit(benchmark::kMillisecond);

void BM_LinearPathLookup(benchmark::State& state) {
  const BfsFixture& f = TheBfsFixture();
  size_t found = 0;
  size_t paths = 0;
  for (auto _ : state) {
    found = 0;
    paths = 0;
    for (const SyllableLattice& lattice : f.lattices) found += LinearFind(*f.trie, lattice, &paths);
    benchmark::DoNotOptimize(found);
  }
  state.counters["keys_found"] = static_cast<double>(found);
  state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_LinearPathLookup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  CheckBothAgree();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
