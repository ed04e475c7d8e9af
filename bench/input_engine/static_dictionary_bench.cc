// Exact lookups of every key of a real pinyin word dictionary in the single-trie static
// dictionary against an unordered multimap from key string to (word, level), and the
// build of each. Input: the rows of luna_pinyin.table.txt (rime-data-luna-pinyin, read
// when the benchmark runs) that count above 0, keyed by their syllables through the
// syllabary's trie token dictionary; the payload byte is the level of -ln(count / total).
// The dictionary is written by the model writer into a temporary data root and loaded
// through the data manager; before timing, 中國 must be under "zhong guo" with the level
// of its count, and every word of 1,000 sampled rows under its syllables.
//
//   static_dictionary_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (median): BM_StaticDictionaryLookup over BM_MultimapLookup; the two
// sizes (printed before timing); BM_BuildStaticDictionary over BM_BuildMultimap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/static_dictionary_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;
using Multimap = std::unordered_multimap<std::string, std::pair<std::string, uint8_t>>;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "static_dictionary_bench: " << message << "\n";
  std::exit(1);
}

// What the benchmarks share, filled once by Data(). The dictionary pointer is borrowed from the
// model that the handle refers to, so the handle must stay set for as long as the pointer is used.
struct Fixture {
  std::unique_ptr<hmm::TokenDictionary> tokens;
  std::vector<writer::WordRow> rows;
  double total = 0;
  std::vector<std::string> keys;  // distinct encoded keys
  hmm::DataManager manager;
  hmm::DataModelHandle handle;
  const hmm::DictionaryInterface* dictionary = nullptr;
  Multimap map;
};

// Used both for the dictionary that is looked up and for the timed build, so the two are built
// alike.
hmm::DictionaryBuilderInterface::Options Options() {
  hmm::DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = hmm::kMarisaTrieTypeName;
  options.value_set.trie_type = hmm::kMarisaTrieTypeName;
  return options;
}

// The rows as the writer merges them: repeated (key, word) rows add their counts.
Multimap BuildMap(const Fixture& f) {
  // Counts are summed before any level is taken, because a level comes from a logarithm and levels
  // cannot be added. Two rows of one key and word with counts 3 and 5 give a single entry with the
  // level of 8.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> counts;
  for (const writer::WordRow& row : f.rows) {
    std::string key;
    // Rows whose syllables have no code are left out of the map; the writer likewise reports such
    // rows as skipped.
    if (writer::EncodeKey(*f.tokens, row.key_tokens, &key)) counts[key][row.word] += row.count;
  }
  Multimap map;
  for (const auto& [key, words] : counts) {
    for (const auto& [word, count] : words) {
      map.emplace(key, std::make_pair(word, writer::CountLevel(count, f.total)));
    }
  }
  return map;
}

// An estimate for a node-based table: one pointer per bucket, then for each node a next pointer, a
// stored hash and the value. Strings of up to 15 bytes are taken to sit inside the string object.
// Longer ones add their heap buffer with its terminator, so a capacity of 20 adds 21 bytes. The
// allocator's own overhead is not counted.
size_t MapBytes(const Multimap& map) {
  size_t bytes = map.bucket_count() * sizeof(void*);
  for (const auto& [key, value] : map) {
    bytes += sizeof(void*) + sizeof(size_t) + sizeof(Multimap::value_type);
    if (key.size() > 15) bytes += key.capacity() + 1;
    if (value.first.size() > 15) bytes += value.first.capacity() + 1;
  }
  return bytes;
}

// "word/level" of every value under the key.
std::vector<std::string> Values(const hmm::DictionaryInterface& dictionary,
                                const std::string& key) {
  std::vector<std::string> values;
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
      dictionary.GetKeyIterator(hmm::EXACT_MATCH));
  // A key the dictionary cannot follow gives an empty list, which the checks in Data() report as a
  // missing word.
  if (!it->Push(key)) return values;
  for (; !it->Done(); it->Next()) {
    std::string word;
    z18a_vuvir::engine::MemoryChunk level;
    it->GetValue(&word);
    it->GetKeyValuePayload(&level);
    values.push_back(word + "/" + std::to_string(level.GetConstBasePointer()[0]));
  }
  return values;
}

// Does all the setup on the first call: reads the rows, writes and reloads the dictionary, checks
// it and builds the map. Each benchmark calls it ahead of its timing loop, so none of this is
// timed. The fixture is never freed.
const Fixture& Data() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    const std::vector<std::string> syllables =
        lexora::bench::ReadLunaSyllabary(LEXORA_LUNA_PINYIN_TABLE);
    if (syllables.size() != 423) {
      Fail("expected 423 syllables, read " + std::to_string(syllables.size()));
    }
    std::vector<writer::SourceToken> tokens;
    for (size_t i = 0; i < syllables.size(); ++i) {
      // Codes run from 1 to 423, so no syllable gets code 0.
      tokens.push_back({syllables[i], static_cast<uint32_t>(i + 1)});
    }
    f->tokens = writer::BuildTrieTokenDictionary(tokens, 1, 16, false);
    if (f->tokens == nullptr) Fail("the writer could not build the syllables");

    std::ifstream in(LEXORA_LUNA_PINYIN_TABLE);
    for (std::string line; std::getline(in, line);) {
      // Comment lines have no tabs; a word may begin with '#'.
      const size_t tab1 = line.find('\t');
      // When the first search finds no tab, tab1 + 1 wraps round to 0 and this search fails as
      // well, so the next line drops the row.
      const size_t tab2 = line.find('\t', tab1 + 1);
      if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
      writer::WordRow row;
      row.word = line.substr(0, tab1);
      std::istringstream syllable_list(line.substr(tab1 + 1, tab2 - tab1 - 1));
      for (std::string s; syllable_list >> s;) row.key_tokens.push_back(s);
      // Parsing stops at the first character that cannot belong to a number, such as a further
      // tab. An empty field gives 0.
      row.count = std::strtod(line.c_str() + tab2 + 1, nullptr);
      // Written as a negation so that a count that is not a number is dropped as well.
      if (!(row.count > 0)) continue;
      // The total also takes in rows that are later left out for unknown syllables. BuildMap() and
      // the check on 中國 divide by this same total.
      f->total += row.count;
      f->rows.push_back(std::move(row));
    }
    std::cerr << "rows counting above 0: " << f->rows.size() << "\n";

    size_t skipped = 0;
    const auto dictionary = writer::BuildWordDictionary("SingleTrieStaticDictionary", *f->tokens,
                                                        f->rows, Options(), nullptr, &skipped);
    if (dictionary == nullptr) Fail("the writer could not build the dictionary");
    std::cerr << "rows left out (unknown syllables): " << skipped << "\n";
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char root_template[] = "/tmp/static_dictionary_bench.XXXXXX";
    if (mkdtemp(root_template) == nullptr) Fail("cannot make a temporary directory");
    const std::string root = root_template;
    {
      // The enclosing block closes the stream, so the whole file is written out before the data
      // manager opens it.
      std::ofstream out(root + "/words.bin", std::ios::binary);
      out << writer::StaticDictionaryImage(*dictionary);
      if (!out) Fail("cannot write the dictionary");
    }
    proto::DataScheme scheme;
    scheme.set_data_directory(root);
    proto::DataInfo* entry = scheme.add_data_info();
    // This id is what RefAndGetDataModel is asked for below; the file itself is named relative to
    // the data root.
    entry->set_data_id("words");
    entry->set_data_type(proto::SINGLE_TRIE_STATIC_DICTIONARY_DATA);
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path("words.bin");
    if (!f->manager.RegisterDataRoot(root) ||
        !f->manager.EnrollDataScheme(scheme.SerializeAsString())) {
      Fail("the data manager refused the scheme");
    }
    // The handle takes over the reference returned here and keeps it in the fixture, so the model
    // outlives this function.
    f->handle = hmm::DataModelHandle(f->manager.RefAndGetDataModel("words"));
    // Done before the handle is tested, so the directory is also removed when loading fails. From
    // here on the dictionary is reached through the handle, not the path.
    std::filesystem::remove_all(root);
    if (!f->handle) Fail("the data manager could not load the dictionary");
    // Gives null if the loaded model is of some other kind, which the next line turns into an
    // error.
    f->dictionary = dynamic_cast<const hmm::DictionaryInterface*>(f->handle->get());
    if (f->dictionary == nullptr) Fail("the model is not a dictionary");

    std::string key;
    if (!writer::EncodeKey(*f->tokens, {"zhong", "guo"}, &key)) Fail("no key for zhong guo");
    // 107,458 is the count the table must give 中國 under these syllables. A table with another
    // count stops the program here unless both counts fall on the same level.
    const std::string expected = "中國/" + std::to_string(writer::CountLevel(107458, f->total));
    bool found = false;
    for (const std::string& value : Values(*f->dictionary, key)) found |= value == expected;
    if (!found) Fail("中國 is not under zhong guo with the level of 107,458");
    // The step is rounded down, so at least 1,000 rows are checked and often more: 2,500 rows give
    // a step of 2 and 1,250 checks.
    for (size_t i = 0; i < f->rows.size(); i += f->rows.size() / 1000) {
      const writer::WordRow& row = f->rows[i];
      if (!writer::EncodeKey(*f->tokens, row.key_tokens, &key)) continue;
      bool has_word = false;
      for (const std::string& value : Values(*f->dictionary, key)) {
        // The slash is part of the comparison, so 中 does not match "中國/...". The level is not
        // compared, because repeated rows are merged and one row's own count need not give the
        // stored level.
        has_word |= value.compare(0, row.word.size() + 1, row.word + "/") == 0;
      }
      if (!has_word) Fail("row " + std::to_string(i) + " (" + row.word + ") is not found");
    }

    f->map = BuildMap(*f);
    // The multimap yields a key once for each of its words; the set reduces that to one lookup per
    // key. Both lookup benchmarks then walk the same vector in the same order.
    std::unordered_set<std::string> keys;
    for (const auto& [k, value] : f->map) keys.insert(k);
    f->keys.assign(keys.begin(), keys.end());
    std::cerr << "keys: " << f->keys.size() << ", pairs: " << f->map.size() << "\n"
              << "dictionary bytes: " << f->dictionary->GetSerializedSizeInBytes()
              << ", multimap bytes (estimated): " << MapBytes(f->map) << "\n";
    return f;
  }();
  return *fixture;
}

void BM_StaticDictionaryLookup(benchmark::State& state) {
  const Fixture& f = Data();
  // One iterator serves all the lookups, so creating it is not timed, but it must be reset before
  // each key because Push continues from what was pushed before.
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
      f.dictionary->GetKeyIterator(hmm::EXACT_MATCH));
  z18a_vuvir::engine::MemoryChunk level;
  std::string word;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& key : f.keys) {
      it->Reset();
      if (!it->Push(key)) continue;
      for (; !it->Done(); it->Next()) {
        it->GetValue(&word);
        it->GetKeyValuePayload(&level);
        sum += word.size() + level.GetConstBasePointer()[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}

void BM_MultimapLookup(benchmark::State& state) {
  const Fixture& f = Data();
  std::string word;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& key : f.keys) {
      auto [first, last] = f.map.equal_range(key);
      for (; first != last; ++first) {
        // Copies the word out, so this side also pays for filling a string, as GetValue does in
        // the dictionary benchmark. Both sums add word lengths and levels.
        word = first->second.first;
        sum += word.size() + first->second.second;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}

void BM_BuildStaticDictionary(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    // Times the build in memory only; making the file image and loading it are not included.
    auto dictionary =
        writer::BuildWordDictionary("SingleTrieStaticDictionary", *f.tokens, f.rows, Options());
    benchmark::DoNotOptimize(dictionary.get());
  }
}

void BM_BuildMultimap(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    // Covers encoding the keys, merging the counts and computing the levels, not just the inserts.
    Multimap map = BuildMap(f);
    benchmark::DoNotOptimize(map.size());
  }
}

BENCHMARK(BM_StaticDictionaryLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapLookup)->Unit(benchmark::kMillisecond);
// One build per repetition, so a median needs --benchmark_repetitions.
BENCHMARK(BM_BuildStaticDictionary)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildMultimap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
