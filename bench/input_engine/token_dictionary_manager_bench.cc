// Merged depth-first lookups through the token dictionary manager against looking each
// dictionary up on its own and merging the answers in a std::map. Two trie token
// dictionaries, written by the model writer and enrolled in the data manager: the 423
// syllables of luna_pinyin.table.txt's syllabary (rime-data-luna-pinyin, read when the
// benchmark runs), and every second syllable under other ids and another category. Every
// syllable is pushed as a source token; before timing, both ways must give the same ids.
//
//   token_dictionary_manager_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_ManagerMergedLookup over BM_SeparateLookupsMergedInMap.
#include <cstdint>
#include <deque>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;

// The setting is enrolled under this engine and user, and the manager is created with the same two
// names; they have to agree for the manager to find its setting.
constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
// The dictionaries are written with language 16 but looked up with this value. The check in Data()
// shows that such pushes still find their tokens.
constexpr int kAny = hmm::TokenValue::kUnknownLanguage;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "token_dictionary_manager_bench: " << message << "\n";
  std::exit(1);
}

// The manager holds pointers to data and settings, and dictionaries[i] points into the model
// handles[i] refers to, so these members have to live together. Data() never deletes the fixture.
struct Fixture {
  // A deque, because emplace_back leaves its earlier strings where they are. The enrolled chunks
  // hold raw pointers to those bytes, which a growing vector could move.
  std::deque<std::string> images;
  std::vector<std::string> syllables;
  hmm::DataManager data;
  hmm::SettingManager settings;
  std::unique_ptr<hmm::TokenDictionaryManager> manager;
  std::vector<hmm::DataModelHandle> handles;
  std::vector<const hmm::TokenDictionaryInterface*> dictionaries;
};

// Makes one dictionary reachable in both ways the benchmark compares: by id through the data
// manager, for the merged lookup, and by direct pointer in f->dictionaries, for the separate ones.
// The image stays in memory, so no file is written.
void Enroll(Fixture* f, const std::string& id, const std::vector<writer::SourceToken>& tokens,
            int category) {
  const auto dictionary = writer::BuildTrieTokenDictionary(tokens, category, 16, true);
  if (dictionary == nullptr) Fail("the writer could not build " + id);
  // The fixture keeps the bytes the chunk points into.
  const std::string& bytes = f->images.emplace_back(writer::NameHeadedDictionaryImage(*dictionary));
  const ::z18a_vuvir::engine::MemoryChunk chunk(
      new hmm::PointerWrapperMMap(bytes.data(), bytes.size()));
  if (!f->data.EnrollData(id, hmm::DataInfo(proto::TOKEN_DICTIONARY_DATA, chunk))) {
    Fail("the data manager refused " + id);
  }
  // The handle is stored to keep its reference for as long as the pointer taken from it below is
  // used.
  f->handles.emplace_back(f->data.RefAndGetDataModel(id));
  if (!f->handles.back()) Fail("the data manager could not load " + id);
  f->dictionaries.push_back(
      dynamic_cast<const hmm::TokenDictionaryInterface*>(f->handles.back()->get()));
}

// Adds the ids and scores a source push of the syllable gives.
void Lookup(hmm::TokenDictionaryIterator* it, const std::string& syllable,
            std::map<uint64_t, float>* out) {
  // Only the iterator is reset. The map keeps what it holds, so callers clear it between
  // syllables.
  it->Reset();
  // With -1 as category the push is not tied to category 1 or 2, so one call serves the merged
  // iterator and either dictionary's own.
  if (!it->PushSource(-1, kAny, syllable)) return;
  for (; !it->Done(); it->Next()) {
    hmm::TokenValue value;
    // emplace keeps the score already there when an id comes up twice.
    if (it->GetTokenValue(&value)) out->emplace(value.token_code, it->GetScore());
  }
}

// The merging happens in the map: each dictionary's answers are added to those before it, with no
// clearing in between.
void SeparateLookups(const std::vector<hmm::TokenDictionaryIterator*>& its,
                     const std::string& syllable, std::map<uint64_t, float>* out) {
  for (hmm::TokenDictionaryIterator* it : its) Lookup(it, syllable, out);
}

// The caller owns the iterators and must call Destroy on each.
std::vector<hmm::TokenDictionaryIterator*> SeparateIterators(const Fixture& f) {
  std::vector<hmm::TokenDictionaryIterator*> its;
  for (const hmm::TokenDictionaryInterface* dictionary : f.dictionaries) {
    its.push_back(dictionary->GetIterator());
  }
  return its;
}

const Fixture& Data() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->syllables = lexora::bench::ReadLunaSyllabary(LEXORA_LUNA_PINYIN_TABLE);
    if (f->syllables.size() != 423) {
      Fail("expected 423 syllables, read " + std::to_string(f->syllables.size()));
    }
    std::vector<writer::SourceToken> all, half;
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      all.push_back({f->syllables[i], static_cast<uint32_t>(i + 1)});
      // Even positions get a second token. Syllable 0 has code 1 in "all" and 1000 in "half";
      // syllable 422 has 423 and 1422. The ranges do not meet, so the two dictionaries' answers
      // never fall on one map key.
      if (i % 2 == 0) half.push_back({f->syllables[i], static_cast<uint32_t>(1000 + i)});
    }
    Enroll(f, "all", all, 1);
    Enroll(f, "half", half, 2);
    proto::TokenDictionaryDataSetting setting;
    setting.add_token_dictionary_id("all");
    setting.add_token_dictionary_id("half");
    // The setting names the dictionaries by the ids they were enrolled under, and it has to be in
    // place before RefreshData loads it.
    f->settings.EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                              setting.SerializeAsString());
    f->manager = std::make_unique<hmm::TokenDictionaryManager>(&f->data, &f->settings, kEngine,
                                                               kUser, false);
    if (!f->manager->RefreshData()) Fail("the manager did not load its setting");

    hmm::TokenDictionaryIterator* merged = f->manager->GetIterator();
    const std::vector<hmm::TokenDictionaryIterator*> separate = SeparateIterators(*f);
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      std::map<uint64_t, float> a, b;
      Lookup(merged, f->syllables[i], &a);
      SeparateLookups(separate, f->syllables[i], &b);
      // Comparing the maps checks scores as well as ids. The size test catches both ways being
      // wrong alike, such as both finding nothing: syllable 0 must give two ids, syllable 1 just
      // one.
      if (a != b || a.size() != (i % 2 == 0 ? 2u : 1u)) {
        Fail("the two ways disagree on " + f->syllables[i]);
      }
    }
    merged->Destroy();
    for (hmm::TokenDictionaryIterator* it : separate) it->Destroy();
    return f;
  }();
  return *fixture;
}

// Both benchmarks fill a map, so its cost is in both times and the difference lies in how the
// answers are found. A pass finds 635 ids: two for each of 212 even positions and one for each of
// 211 odd ones.
void BM_ManagerMergedLookup(benchmark::State& state) {
  const Fixture& f = Data();
  hmm::TokenDictionaryIterator* it = f.manager->GetIterator();
  std::map<uint64_t, float> out;
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& syllable : f.syllables) {
      // Lookup only adds, so without this the size would also count earlier syllables' ids.
      out.clear();
      Lookup(it, syllable, &out);
      found += out.size();
    }
    benchmark::DoNotOptimize(found);
  }
  it->Destroy();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.syllables.size()));
}

// Every syllable is pushed into both dictionaries, even the 211 that "half" does not hold, so a
// pass makes 846 pushes against the manager's 423.
void BM_SeparateLookupsMergedInMap(benchmark::State& state) {
  const Fixture& f = Data();
  const std::vector<hmm::TokenDictionaryIterator*> its = SeparateIterators(f);
  std::map<uint64_t, float> out;
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& syllable : f.syllables) {
      out.clear();
      SeparateLookups(its, syllable, &out);
      found += out.size();
    }
    benchmark::DoNotOptimize(found);
  }
  for (hmm::TokenDictionaryIterator* it : its) it->Destroy();
  // Items are syllables, not pushes, which keeps the rate comparable with the merged lookup's.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.syllables.size()));
}

BENCHMARK(BM_ManagerMergedLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeparateLookupsMergedInMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
