// The dictionary-matching "TokenDecoder" against the linear way of finding syllables in
// typed pinyin. Input: the pinyin of the first 1,000 words of luna_pinyin.dict.yaml
// (rime-data-luna-pinyin) that have several syllables, all in the syllabary of
// luna_pinyin.table.txt, typed without spaces, one letter per input vertex. The decoder
// reads the syllabary's 423 syllables from a trie token dictionary written by the model
// writer; the linear way enumerates every split of the same input and tests each piece in
// a std::unordered_set of the syllables. Before timing, every word's token lattice must
// hold a path spelling its syllables.
//
//   token_decoder_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_TokenDecoder over BM_EverySplitInUnorderedSet.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;

constexpr size_t kWordCount = 1000;
constexpr int kCategory = 1;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "token_decoder_bench: " << message << "\n";
  std::exit(1);
}

struct Word {
  std::string typed;
  std::vector<std::string> syllables;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// One decoder per word, each over its own input lattice.
struct Decoding {
  hmm::InputLattice input;
  hmm::SeparatorManager separators;
  hmm::LatticeBestPathToEndRecorder to_end{16};
  hmm::LatticeBestPathToEndRecorder second_to_end{16};
  std::unique_ptr<hmm::TokenDecoder> decoder;
};

struct Fixture {
  std::vector<std::string> syllables;
  std::unordered_map<std::string, uint64_t> ids;
  std::unordered_set<std::string, StringHash, std::equal_to<>> syllable_set;
  std::unique_ptr<hmm::TokenDictionary> dictionary;
  std::vector<Word> words;
  std::vector<std::unique_ptr<Decoding>> decodings;
};

std::vector<Word> ReadWords(const Fixture& f) {
  std::ifstream in(LEXORA_LUNA_DICT);
  if (!in) Fail(std::string("cannot read ") + LEXORA_LUNA_DICT);
  std::vector<Word> words;
  bool in_entries = false;
  for (std::string line; std::getline(in, line) && words.size() < kWordCount;) {
    if (!in_entries) {
      in_entries = line == "...";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::istringstream pinyin(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    Word word;
    bool known = true;
    for (std::string syllable; pinyin >> syllable;) {
      known = known && f.ids.count(syllable) != 0;
      word.typed += syllable;
      word.syllables.push_back(syllable);
    }
    if (known && word.syllables.size() >= 2) words.push_back(std::move(word));
  }
  if (words.size() < kWordCount) Fail("too few words with syllabary pinyin");
  return words;
}

// Whether the token lattice holds the word's syllables as a chain of edges.
bool SpellsSyllables(const hmm::TokenDecoder& decoder, const Fixture& f, const Word& word) {
  int start = 0;
  for (const std::string& syllable : word.syllables) {
    const int end = start + static_cast<int>(syllable.size());
    const auto* edges = decoder.token_lattice().in_edges(static_cast<int16_t>(end));
    bool found = false;
    for (size_t i = 0; edges != nullptr && i < edges->size(); ++i) {
      const hmm::TokenEdge& edge = (*edges)[i];
      found = found || (edge.start == start && edge.value.token_code == f.ids.at(syllable));
    }
    if (!found) return false;
    start = end;
  }
  return true;
}

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->syllables = lexora::bench::ReadLunaSyllabary(LEXORA_LUNA_PINYIN_TABLE);
    if (f->syllables.size() != 423) Fail("the syllabary does not hold 423 syllables");
    std::vector<writer::SourceToken> tokens;
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      const auto code = static_cast<uint32_t>(i + 1);
      tokens.push_back(
          {z18a_vuvir::engine::string_utils::ReverseUTF8String(f->syllables[i]), code});
      f->ids[f->syllables[i]] = hmm::token_id::CategoryBits(kCategory) | code;
      f->syllable_set.insert(f->syllables[i]);
    }
    f->dictionary = writer::BuildTrieTokenDictionary(tokens, kCategory,
                                                     hmm::TokenValue::kUnknownLanguage, true);
    if (f->dictionary == nullptr) Fail("the writer could not build the syllable dictionary");
    f->words = ReadWords(*f);

    proto::DecoderSetting setting;
    setting.set_max_token_lattice_in_edges(16);
    for (const Word& word : f->words) {
      auto d = std::make_unique<Decoding>();
      d->input.set_max_in_edge_num(16);
      for (size_t i = 0; i < word.typed.size(); ++i) {
        const auto start = static_cast<int16_t>(i);
        d->input.AddEdge(hmm::InputEdge(0, 0, hmm::kTypedInput, word.typed.substr(i, 1), start,
                                        static_cast<int16_t>(start + 1)));
      }
      d->decoder = std::make_unique<hmm::TokenDecoder>(d->input, d->separators, &d->to_end,
                                                       &d->second_to_end,
                                                       proto::TokenDecoderSetting());
      d->decoder->ResetDecoderSetting(setting);
      d->decoder->SetTokenDictionary(f->dictionary.get());
      d->decoder->DecodeFrom(0);
      if (!SpellsSyllables(*d->decoder, *f, word)) Fail("no token path spells " + word.typed);
      f->decodings.push_back(std::move(d));
    }
    return f;
  }();
  return *fixture;
}

void BM_TokenDecoder(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    for (const auto& d : f.decodings) {
      d->decoder->DecodeFrom(0);
      benchmark::DoNotOptimize(d->decoder->token_lattice().vertex_count());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.decodings.size()));
}
BENCHMARK(BM_TokenDecoder)->Unit(benchmark::kMillisecond);

// Every split of the text into pieces (a cut or not after each letter), each piece looked
// up; answers the number of splits into syllables only.
int64_t CountSyllableSplits(const Fixture& f, std::string_view text) {
  const size_t cuts = text.size() - 1;
  int64_t splits = 0;
  for (uint64_t mask = 0; mask < (uint64_t{1} << cuts); ++mask) {
    bool all = true;
    size_t begin = 0;
    for (size_t i = 0; i <= cuts; ++i) {
      if (i == cuts || (mask >> i & 1) != 0) {
        all &= f.syllable_set.find(text.substr(begin, i + 1 - begin)) != f.syllable_set.end();
        begin = i + 1;
      }
    }
    splits += all ? 1 : 0;
  }
  return splits;
}

void BM_EverySplitInUnorderedSet(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    int64_t splits = 0;
    for (const Word& word : f.words) splits += CountSyllableSplits(f, word.typed);
    benchmark::DoNotOptimize(splits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
}
BENCHMARK(BM_EverySplitInUnorderedSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
