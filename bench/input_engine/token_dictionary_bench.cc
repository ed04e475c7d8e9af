// Exact lookups in the trie token dictionary against an unordered map from syllable to
// code: the 423 pinyin syllables of luna_pinyin.table.txt's syllabary (rime-data-luna-pinyin,
// read when the benchmark runs; its "0%" entry is skipped) and 423 near misses, one per
// syllable. The dictionary is written by the model writer into a temporary data root and
// loaded through the data manager; before timing, every syllable must give its id and its
// text back, and no near miss may be found.
//
//   token_dictionary_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_TrieTokenDictionary over BM_UnorderedMap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "bench/input_engine/luna_syllabary.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;

// The writer stores the tokens under this category and language, and Find pushes with the same
// pair, so a lookup asks for what was written.
constexpr int kCategory = 1;
constexpr int kChinese = 16;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "token_dictionary_bench: " << message << "\n";
  std::exit(1);
}

// Data() fills this once. The vectors run in step: syllables[i] has code i + 1 and near miss
// misses[i]. The dictionary pointer reaches into the model that handle refers to, so it is good
// only while handle holds that model.
struct Fixture {
  std::vector<std::string> syllables;
  std::vector<std::string> misses;
  std::unordered_map<std::string, uint32_t> map;
  hmm::DataManager manager;
  hmm::DataModelHandle handle;
  const hmm::TokenDictionaryInterface* dictionary = nullptr;
};

// The first variant of the syllable, changing its last letter and then appending letters,
// that is not a syllable.
std::string NearMiss(const std::string& syllable, const std::unordered_set<std::string>& all) {
  // The syllable must not be empty, since back() needs a last letter. If "ba" is a syllable and
  // "bb" is not, the loop rejects "ba" at 'a' and answers "bb" at 'b'.
  std::string candidate = syllable;
  for (char c = 'a'; c <= 'z'; ++c) {
    candidate.back() = c;
    if (all.count(candidate) == 0) return candidate;
  }
  // Reached only when all 26 last letters give syllables. The set is finite, so adding one more
  // 'q' at a time must end at a string outside it.
  for (candidate = syllable + "q"; all.count(candidate) != 0;) candidate += 'q';
  return candidate;
}

// Answers the first token's id, or 0 when nothing matches, in which case value is left as it was.
// Zero can mean "not found" because the codes written start at 1.
uint64_t Find(hmm::TokenDictionaryIterator* it, const std::string& text, hmm::TokenValue* value) {
  // One iterator serves lookup after lookup, so what the previous push left behind has to be
  // cleared first.
  it->Reset();
  if (!it->PushSource(kCategory, kChinese, text) || it->Done()) return 0;
  it->GetTokenValue(value);
  return value->token_code;
}

// The first benchmark to call this pays for the building and checking; later calls return the same
// object. Both benchmarks call it ahead of their timed loop, so none of this setup is measured.
// The fixture is never deleted, which keeps its pointers good until exit.
const Fixture& Data() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->syllables = lexora::bench::ReadLunaSyllabary(LEXORA_LUNA_PINYIN_TABLE);
    if (f->syllables.size() != 423) {
      Fail("expected 423 syllables, read " + std::to_string(f->syllables.size()));
    }
    // The whole set is needed before the loop starts: a near miss must differ from syllables
    // further down the list as well.
    const std::unordered_set<std::string> all(f->syllables.begin(), f->syllables.end());
    std::vector<writer::SourceToken> tokens;
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      // Codes run from 1 to 423, leaving 0 free for Find's "not found".
      const auto code = static_cast<uint32_t>(i + 1);
      tokens.push_back({f->syllables[i], code});
      f->map.emplace(f->syllables[i], code);
      f->misses.push_back(NearMiss(f->syllables[i], all));
    }
    const auto dictionary = writer::BuildTrieTokenDictionary(tokens, kCategory, kChinese, false);
    if (dictionary == nullptr) Fail("the writer could not build the dictionary");

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char root_template[] = "/tmp/token_dictionary_bench.XXXXXX";
    if (mkdtemp(root_template) == nullptr) Fail("cannot make a temporary directory");
    const std::string root = root_template;
    {
      // The block ends the stream's life, which flushes and closes the file before the data
      // manager reads it.
      std::ofstream out(root + "/syllables.bin", std::ios::binary);
      out << writer::NameHeadedDictionaryImage(*dictionary);
      if (!out) Fail("cannot write the dictionary");
    }
    proto::DataScheme scheme;
    scheme.set_data_directory(root);
    proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id("syllables");
    entry->set_data_type(proto::TOKEN_DICTIONARY_DATA);
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path("syllables.bin");
    if (!f->manager.RegisterDataRoot(root) ||
        !f->manager.EnrollDataScheme(scheme.SerializeAsString())) {
      Fail("the data manager refused the scheme");
    }
    // The load has to come before the directory is removed, because the image is read from there.
    f->handle = hmm::DataModelHandle(f->manager.RefAndGetDataModel("syllables"));
    // The model is mapped now; the directory is no longer needed.
    std::filesystem::remove_all(root);
    // Tested after the removal, so that a failed load does not leave the temporary directory
    // behind.
    if (!f->handle) Fail("the data manager could not load the dictionary");
    f->dictionary = dynamic_cast<const hmm::TokenDictionaryInterface*>(f->handle->get());
    if (f->dictionary == nullptr) Fail("the model is not a token dictionary");

    hmm::TokenDictionaryIterator* it = f->dictionary->GetIterator();
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      hmm::TokenValue value;
      std::string text;
      const uint64_t id = Find(it, f->syllables[i], &value);
      // The id carries category bits above the code, so only the masked part is compared: syllable
      // 0 must give 1. A lookup that finds nothing gives 0, which equals no i + 1 and fails here
      // too.
      if ((id & hmm::token_id::kCodeMask) != i + 1 || !f->dictionary->GetToken(value, &text) ||
          text != f->syllables[i]) {
        Fail("syllable " + f->syllables[i] + " does not give its id and text back");
      }
      if (Find(it, f->misses[i], &value) != 0) {
        Fail("near miss " + f->misses[i] + " was found");
      }
    }
    it->Destroy();
    return f;
  }();
  return *fixture;
}

// Each iteration makes 846 lookups, a hit and then a miss for each of the 423 syllables, in the
// same order as the map's benchmark. The iterator is fetched once outside the loop, so its
// creation is not timed.
void BM_TrieTokenDictionary(benchmark::State& state) {
  const Fixture& f = Data();
  hmm::TokenDictionaryIterator* it = f.dictionary->GetIterator();
  hmm::TokenValue value;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < f.syllables.size(); ++i) {
      sum += Find(it, f.syllables[i], &value);
      sum += Find(it, f.misses[i], &value);
    }
    // Using the sum keeps the compiler from dropping lookups whose results nothing else reads.
    benchmark::DoNotOptimize(sum);
  }
  it->Destroy();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(f.syllables.size()));
}

// A hit adds the bare code and a miss adds nothing, so a pass over distinct syllables sums 1 to
// 423, or 89,676. The trie's sum differs because its ids include category bits; the sums are not
// meant to be compared.
void BM_UnorderedMap(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < f.syllables.size(); ++i) {
      if (auto found = f.map.find(f.syllables[i]); found != f.map.end()) sum += found->second;
      if (auto found = f.map.find(f.misses[i]); found != f.map.end()) sum += found->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Items are single lookups, two per syllable, counted as in the trie's benchmark so that the two
  // rates compare.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(f.syllables.size()));
}

BENCHMARK(BM_TrieTokenDictionary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
