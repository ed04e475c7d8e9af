// Depth-first lookups through the generation model against the plain way. Data: the words
// of luna_pinyin.table.txt (rime-data-luna-pinyin) written by the model writer into a
// single-trie word dictionary keyed by the syllabary's token strings, and a user
// dictionary (single-trie, persisted and loaded back) taught the first 1,000 words of two
// or more syllables, each once and the first taught key's word 50 times. Queries: the distinct keys of the first
// 2,000 such words. The generation model pushes each key once and reads the merged,
// interpolated entries; the plain way looks each dictionary up on its own and merges by
// word in a std::map with the same update rules and interpolators. Before timing, the
// key of "zhong guo" must give 中國 with the score of its count, a taught word must rise
// by the interpolation, and both ways must give the same words and scores.
//
//   generation_model_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_GenerationModelDFS over BM_EachDictionaryAndStdMap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/input_engine/luna_word_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/static_dictionary_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;
using EntryData = hmm::GenerationModelInterface::EntryData;
using z18a_vuvir::engine::MemoryChunk;

// Both limits count accepted table rows, not distinct keys. The taught rows are the first half of
// the query rows, so each taught key is also queried, and half the rows are untaught unless they
// share a key with a taught one.
constexpr size_t kTaughtWords = 1000;
constexpr size_t kQueryWords = 2000;
constexpr int kCheckedCount = 50;
constexpr char kEngine[] = "bench";
constexpr char kUser[] = "user";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "generation_model_bench: " << message << "\n";
  std::exit(1);
}

// key -> words, in the order taught.
using TaughtWords = std::map<std::string, std::vector<std::string>>;

// A single-trie user dictionary taught `taught` (the first key's word kCheckedCount times,
// every other word once), as its persisted bytes.
MemoryChunk TaughtUserDictionary(const TaughtWords& taught) {
  hmm::SingleTrieUserDictionary user;
  proto::LoadOption option;
  option.set_token_category(0);
  if (!user.Initialize(option)) Fail("the user dictionary could not be made");
  int count = kCheckedCount;
  for (const auto& [key, words] : taught) {
    for (const std::string& word : words) {
      if (!user.InsertOrUpdate(key, word, count, false, true, false, 0)) {
        Fail("the user dictionary refused " + word);
      }
      // Only the very first insertion carries the count of 50; from here on every word is taught
      // with 1.
      count = 1;
    }
  }
  MemoryChunk chunk;
  z18a_vuvir::engine::MemoryChunkStoragePersister persister(&chunk);
  if (!user.Persist(&persister)) Fail("the user dictionary did not persist");
  return chunk;
}

// Ordering looks at the word alone, which is the order a std::map keyed by word yields, so sorted
// model results line up index by index with those of Plainly.
struct Result {
  std::string word;
  float score;
  bool operator<(const Result& o) const { return word < o.word; }
};

// The model is built on pointers to data and settings, so both are declared before it and would be
// destroyed after it. The system and user pointers are borrowed views of the enrolled dictionaries
// for the plain way.
struct Fixture {
  std::unique_ptr<hmm::TokenDictionary> syllables;
  hmm::DataManager data;
  hmm::SettingManager settings;
  std::unique_ptr<hmm::GenerationModel> model;
  const hmm::DictionaryInterface* system = nullptr;
  const hmm::DictionaryInterface* user = nullptr;
  hmm::Quantizer quantizer;
  std::vector<std::string> keys;
};

// Turns a stored one-byte level into a score: the table holds magnitudes, so the entry is negated,
// and a level past the last index scores zero. A table value of 2.5 at the level gives -2.5.
float LevelScore(const hmm::Quantizer& q, uint8_t level) {
  return level <= q.max_index() ? -q.table()[level] : -0.0f;
}

// The caller passes the iterator in so that one serves many keys. A key is popped only after a
// successful push, which leaves the iterator where it was for the next key; a key that cannot be
// pushed gives an empty result.
std::vector<Result> ThroughModel(const Fixture& f, hmm::GenerationModelInterface::TokenIterator& it,
                                 const std::string& key) {
  std::vector<Result> results;
  if (it.PushTokenString(-1, key)) {
    for (; !it.Done(); it.Next()) {
      EntryData entry;
      Result result;
      it.GetEntryData(&entry);
      it.GetWord(&result.word);
      result.score = entry.interpolated_score;
      results.push_back(std::move(result));
    }
    it.Pop();
  }
  (void)f;
  return results;
}

// Each dictionary on its own, merged by word with the model's token-mode rules.
std::vector<Result> Plainly(const Fixture& f, const std::string& key) {
  std::map<std::string, EntryData> merged;
  MemoryChunk payload;
  // The system dictionary must go first: the user pass subtracts the key score that the system
  // pass has stored for the word.
  for (int index = 0; index < 2; ++index) {
    const hmm::DictionaryInterface* dictionary = index == 0 ? f.system : f.user;
    hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
        dictionary->GetKeyIterator(hmm::EXACT_MATCH));
    if (!it->Push(key)) continue;
    for (; !it->Done(); it->Next()) {
      std::string word;
      it->GetValue(&word);
      // An entry without a payload keeps a score of 0; otherwise the first payload byte is the
      // level.
      float k = 0.0f;
      if (it->GetKeyValuePayload(&payload) && payload.GetSize() > 0) {
        k = LevelScore(f.quantizer, payload.GetConstBasePointer()[0]);
      }
      EntryData& t = merged[word];
      if (index == 0) {
        // When a word repeats with a stored system score of 0, the better key score wins: with
        // -2.0 stored, -3.0 is skipped and -1.0 replaces it, as does an equal score. A positive
        // system score is never overwritten.
        if (t.system_score > 0.0f || (t.system_score == 0.0f && t.key_score > k)) continue;
        t.key_score = k;
        t.system_score = LevelScore(f.quantizer, 0);
        if (t.user_key_score != EntryData::kInvalidScore) t.user_score = t.user_key_score - k;
      } else {
        t.user_key_score = k;
        // The user score is the gain over the system's key score: a user score of -1.0 against a
        // key score of -3.0 gives 2.0.
        t.user_score = k - t.key_score;
        t.user_dictionary_index = 1;
      }
    }
  }
  std::vector<Result> results;
  results.reserve(merged.size());
  for (auto& [word, entry] : merged) {
    // A negative index means that no user dictionary touched the word, so interpolator 0 scores
    // it; taught words carry index 1.
    const int index = entry.user_dictionary_index < 0 ? 0 : entry.user_dictionary_index;
    results.push_back({word, f.model->GetInterpolator(index).InterpolateWordScore(&entry)});
  }
  return results;
}

// Built on the first call and shared by both benchmarks, which call it ahead of their timing
// loops, so loading and checking are not timed. Any failed check ends the process before a figure
// is reported.
Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    lexora::bench::LunaWords luna = lexora::bench::BuildLunaWords(LEXORA_LUNA_PINYIN_TABLE);
    if (luna.syllabary.size() != 423) Fail("the syllabary does not hold 423 syllables");
    if (luna.syllables == nullptr) Fail("the writer could not build the syllable dictionary");
    if (luna.image.empty()) Fail("the writer could not build the word dictionary");
    f->syllables = std::move(luna.syllables);
    const std::vector<writer::WordRow>& rows = luna.rows;
    const double total = luna.total;
    const std::string& image = luna.image;

    std::set<std::string> seen;
    TaughtWords taught;
    // Counts accepted rows; several may share one key, so f->keys can end up shorter than
    // kQueryWords.
    size_t multi = 0;
    for (const writer::WordRow& row : rows) {
      std::string key;
      if (row.key_tokens.size() < 2 || row.count == 0 ||
          !writer::EncodeKey(*f->syllables, row.key_tokens, &key)) {
        continue;
      }
      // Tested before the increment below, so rows 0 to 999 are taught, and the loop stops after
      // the 2,000th accepted row.
      if (multi < kTaughtWords) taught[key].push_back(row.word);
      if (seen.insert(key).second) f->keys.push_back(key);
      if (++multi == kQueryWords) break;
    }

    MemoryChunk image_chunk;
    image_chunk.Resize(image.size());
    std::copy(image.begin(), image.end(), image_chunk.GetBasePointer());
    hmm::DataInfo system(proto::SPECIFIED_TYPE_NAME, image_chunk);
    system.type_name = "SingleTrieStaticDictionary";
    hmm::DataInfo user(proto::SPECIFIED_TYPE_NAME, TaughtUserDictionary(taught));
    user.type_name = "SingleTrieUserDictionary";
    if (!f->data.EnrollData("luna", system) || !f->data.EnrollData("taught", user)) {
      Fail("the data manager refused the dictionaries");
    }
    // The order of the items matters: luna becomes dictionary 0 and taught dictionary 1, the
    // indices used for the interpolators and expected in user_dictionary_index.
    proto::DictionaryDataSetting set;
    auto* item = set.add_item();
    item->set_data_id("luna");
    item->set_dictionary_type(proto::DictionaryDataSetting::SYSTEM_DICTIONARY);
    item->set_data_source(proto::SYSTEM_DICTIONARY);
    item = set.add_item();
    item->set_data_id("taught");
    item->set_dictionary_type(proto::DictionaryDataSetting::USER_DICTIONARY);
    item->set_data_source(proto::USER_DICTIONARY);
    // The settings are enrolled before the model is created and refreshed, since it finds its
    // dictionaries through them.
    f->settings.EnrollSetting(kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING,
                              set.SerializeAsString());
    f->settings.EnrollSetting(kEngine, kUser, proto::GENERATION_MODEL_SETTING, "");
    f->model = std::make_unique<hmm::GenerationModel>(&f->data, &f->settings, kEngine, kUser,
                                                      proto::DECODING_DICTIONARY_DATA_SETTING);
    f->model->RefreshData();
    if (f->model->GetDictionaryNumber() != 2) Fail("the generation model did not load both");
    f->system = static_cast<const hmm::DictionaryInterface*>(
        hmm::DataModelHandle(f->data.RefAndGetDataModel("luna"))->get());
    f->user = static_cast<const hmm::DictionaryInterface*>(
        hmm::DataModelHandle(f->data.RefAndGetDataModel("taught"))->get());

    // 中國 under "zhong guo", with the score of its count.
    std::string key;
    if (!writer::EncodeKey(*f->syllables, {"zhong", "guo"}, &key)) Fail("no key for zhong guo");
    hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::TokenIterator> it(
        f->model->GetTokenIterator(hmm::EXACT_MATCH));
    bool found = false;
    if (it->PushTokenString(-1, key)) {
      for (; !it->Done(); it->Next()) {
        std::string word;
        EntryData entry;
        it->GetWord(&word);
        it->GetEntryData(&entry);
        if (word != "中國") continue;
        // Exact float equality is sound here because both sides should come from the same
        // quantizer level, not from separate arithmetic.
        found = entry.key_score == LevelScore(f->quantizer, writer::CountLevel(107458, total));
      }
    }
    if (!found) Fail("zhong guo does not give 中國 with the score of its count 107,458");

    // A taught word rises by what the user interpolator computes.
    const std::string& taught_key = taught.begin()->first;
    const std::string& taught_word = taught.begin()->second.front();
    // The zhong guo key was pushed without a Pop, so the iterator is reset before another key goes
    // in.
    it->Reset();
    if (!it->PushTokenString(-1, taught_key)) Fail("a taught key gives nothing");
    for (; !it->Done(); it->Next()) {
      std::string word;
      EntryData entry;
      it->GetWord(&word);
      it->GetEntryData(&entry);
      if (word != taught_word) continue;
      // Interpolation takes a pointer to the entry, so both scores are computed on copies and the
      // entry stays as the model returned it. Invalidating the user score in this copy gives the
      // score the word would have untaught.
      EntryData system_only = entry;
      system_only.user_score = EntryData::kInvalidScore;
      const float without = f->model->GetInterpolator(0).InterpolateWordScore(&system_only);
      EntryData expected = entry;
      const float with = f->model->GetInterpolator(1).InterpolateWordScore(&expected);
      // Writing the comparison as a negated "greater than" also rejects a NaN score.
      if (entry.user_dictionary_index != 1 || !(entry.interpolated_score > without) ||
          entry.interpolated_score != with) {
        Fail("the taught word " + taught_word + " does not rise by the interpolation");
      }
      // The flag is still true from the zhong guo check and is cleared when the taught word turns
      // up, so true after the loop means missing.
      found = false;
    }
    if (found) Fail("the taught word is missing");

    it->Reset();
    for (const std::string& k : f->keys) {
      std::vector<Result> a = ThroughModel(*f, *it, k);
      std::vector<Result> b = Plainly(*f, k);
      // Only the model's results need sorting; Plainly already returns them in word order from its
      // map.
      std::sort(a.begin(), a.end());
      if (a.size() != b.size()) Fail("the two ways differ in their words");
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].word != b[i].word || a[i].score != b[i].score) Fail("the two ways differ");
      }
    }
    return f;
  }();
  return *fixture;
}

// One iterator is created outside the timing and reused for every key, so the loop measures push,
// read and pop. Adding the word's length to the sum makes the fetched string count towards the
// result.
void BM_GenerationModelDFS(benchmark::State& state) {
  Fixture& f = GetFixture();
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::TokenIterator> it(
      f.model->GetTokenIterator(hmm::EXACT_MATCH));
  for (auto _ : state) {
    float sum = 0;
    for (const std::string& key : f.keys) {
      if (!it->PushTokenString(-1, key)) continue;
      for (; !it->Done(); it->Next()) {
        EntryData entry;
        std::string word;
        it->GetEntryData(&entry);
        it->GetWord(&word);
        sum += entry.interpolated_score + static_cast<float>(word.size());
      }
      it->Pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}
BENCHMARK(BM_GenerationModelDFS)->Unit(benchmark::kMillisecond);

// Here the cost of each key includes two new iterators, the map and the result vector, all made
// inside Plainly. The sum matches the one above, so both sides consume the same data.
void BM_EachDictionaryAndStdMap(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    float sum = 0;
    for (const std::string& key : f.keys) {
      for (const Result& result : Plainly(f, key)) {
        sum += result.score + static_cast<float>(result.word.size());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Items are keys on both sides, which makes the two rates directly comparable.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}
BENCHMARK(BM_EachDictionaryAndStdMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
