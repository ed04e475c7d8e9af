// The dictionary-matching "TokenDecoder" against the floor of finding syllables in typed
// pinyin: a hash look-up per letter of every stretch ending there. Input: the pinyin of the first 1,000 words of luna_pinyin.dict.yaml
// (rime-data-luna-pinyin) that have several syllables, all in the syllabary of
// luna_pinyin.table.txt, typed without spaces, one letter per input vertex. The decoder
// reads the syllabary's 423 syllables from a trie token dictionary written by the model
// writer; the floor looks up, at every letter, each stretch of letters ending there (up to
// the longest syllable) in a std::unordered_set of the syllables, which finds the same
// syllables but builds nothing from them. Before timing, every word's token lattice must
// hold a path spelling its syllables.
//
//   token_decoder_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   token_decoder_bench --dump=FILE
//
// `--dump` times nothing: it decodes every word whole and then letter by letter (each
// letter decoded from its own vertex, as the engine does) and writes the token lattices to
// FILE; two builds that decode alike write the same file.
//
// Ratio to report (median): BM_TokenDecoder over BM_PerLetterHashLookup, and
// BM_TokenDecoderOneDecoder over the same; BM_PinyinKeystroke gives one letter's latency.
// After the benchmarks the decoders and the floor take turns in paired slices of about a
// millisecond over the same consecutive words, the order swapping every slice
// (LEXORA_PINYIN_PAIRED_PASSES passes over every word, 30 unless set; 0 for none): the
// median and quartiles of the passes' ratios, for the thousand decoders and for the one
// decoder, the steadier figures on a shared machine.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

#include "bench/input_engine/dump_or_benchmark.h"
#include "bench/input_engine/keystroke_latency.h"
#include "bench/input_engine/luna_syllabary.h"
#include "bench/input_engine/token_lattice_dump.h"
#include "bench/paired_slices.h"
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
  size_t longest = 0;  // bytes of the longest syllable
  std::unique_ptr<hmm::TokenDictionary> dictionary;
  std::vector<Word> words;
  std::vector<std::unique_ptr<Decoding>> decodings;
  // The one decoder the keystrokes go to, as an engine has one.
  std::unique_ptr<Decoding> typing;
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
      f->longest = std::max(f->longest, f->syllables[i].size());
    }
    f->dictionary = writer::BuildTrieTokenDictionary(tokens, kCategory,
                                                     hmm::TokenValue::kUnknownLanguage, true);
    if (f->dictionary == nullptr) Fail("the writer could not build the syllable dictionary");
    f->words = ReadWords(*f);

    const auto new_decoding = [f] {
      auto d = std::make_unique<Decoding>();
      d->input.set_max_in_edge_num(16);
      d->decoder = std::make_unique<hmm::TokenDecoder>(d->input, d->separators, &d->to_end,
                                                       &d->second_to_end,
                                                       proto::TokenDecoderSetting());
      proto::DecoderSetting setting;
      setting.set_max_token_lattice_in_edges(16);
      d->decoder->ResetDecoderSetting(setting);
      d->decoder->SetTokenDictionary(f->dictionary.get());
      return d;
    };
    for (const Word& word : f->words) {
      auto d = new_decoding();
      for (size_t i = 0; i < word.typed.size(); ++i) {
        const auto start = static_cast<int16_t>(i);
        d->input.AddEdge(hmm::InputEdge(0, 0, hmm::kTypedInput, word.typed.substr(i, 1), start,
                                        static_cast<int16_t>(start + 1)));
      }
      d->decoder->DecodeFrom(0);
      if (!SpellsSyllables(*d->decoder, *f, word)) Fail("no token path spells " + word.typed);
      f->decodings.push_back(std::move(d));
    }
    f->typing = new_decoding();
    return f;
  }();
  return *fixture;
}

// Types the word into its decoding again, each letter decoded from the vertex it ends at.
void Type(Decoding& d, const Word& word) {
  d.input.ResetFrom(0);
  d.decoder->DecodeFrom(0);
  for (size_t i = 0; i < word.typed.size(); ++i) {
    const auto start = static_cast<int16_t>(i);
    d.input.AddEdge(hmm::InputEdge(0, 0, hmm::kTypedInput, word.typed.substr(i, 1), start,
                                   static_cast<int16_t>(start + 1)));
    d.decoder->DecodeFrom(static_cast<int>(i + 1));
  }
}

int Dump(const char* path) {
  Fixture& f = GetFixture();
  std::ofstream out(path);
  if (!out) Fail(std::string("cannot write ") + path);
  for (size_t w = 0; w < f.words.size(); ++w) {
    Decoding& d = *f.decodings[w];
    d.decoder->DecodeFrom(0);
    out << f.words[w].typed << " whole\n";
    lexora::bench::DumpTokenLattice(*d.decoder, d.to_end, out);
    Type(d, f.words[w]);
    out << f.words[w].typed << " typed\n";
    lexora::bench::DumpTokenLattice(*d.decoder, d.to_end, out);
  }
  return 0;
}

// The timed work of each side over words [begin, end): each word's own decoder decoding
// it whole; the one decoder taking each word's letters and decoding it whole; the floor.
// Out of line, so that a profiler can count one side's passes alone
// (`valgrind --tool=callgrind --toggle-collect='*DecodeEach*'`).
[[gnu::noinline]] void DecodeEach(Fixture& f, size_t begin, size_t end) {
  for (size_t w = begin; w < end; ++w) {
    Decoding& d = *f.decodings[w];
    d.decoder->DecodeFrom(0);
    benchmark::DoNotOptimize(d.decoder->token_lattice().vertex_count());
  }
}

[[gnu::noinline]] void DecodeInOne(Fixture& f, size_t begin, size_t end) {
  Decoding& d = *f.typing;
  for (size_t w = begin; w < end; ++w) {
    const Word& word = f.words[w];
    d.input.ResetFrom(0);
    for (size_t i = 0; i < word.typed.size(); ++i) {
      const auto start = static_cast<int16_t>(i);
      d.input.AddEdge(hmm::InputEdge(0, 0, hmm::kTypedInput, word.typed.substr(i, 1), start,
                                     static_cast<int16_t>(start + 1)));
    }
    d.decoder->DecodeFrom(0);
    benchmark::DoNotOptimize(d.decoder->token_lattice().vertex_count());
  }
}

// The floor of the same work: at every letter, each stretch of letters ending there that
// is no longer than the longest syllable looked up in a hash set; answers how many are
// syllables. The decoder also finds every syllable ending at every letter, and builds
// token edges with scores and input paths from them.
int64_t CountSyllablesPerLetter(const Fixture& f, std::string_view text) {
  int64_t found = 0;
  for (size_t end = 1; end <= text.size(); ++end) {
    for (size_t length = 1; length <= end && length <= f.longest; ++length) {
      found += f.syllable_set.count(text.substr(end - length, length)) != 0 ? 1 : 0;
    }
  }
  return found;
}

[[gnu::noinline]] void LookUpEach(const Fixture& f, size_t begin, size_t end) {
  int64_t found = 0;
  for (size_t w = begin; w < end; ++w) found += CountSyllablesPerLetter(f, f.words[w].typed);
  benchmark::DoNotOptimize(found);
}

void BM_TokenDecoder(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) DecodeEach(f, 0, f.decodings.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.decodings.size()));
}
BENCHMARK(BM_TokenDecoder)->Unit(benchmark::kMillisecond);

// The same decodes through the one decoder an engine has, as the Korean benchmark decodes:
// each word's letters put into its input lattice, then the word decoded whole. The thousand
// decoders above spread their lattices over more memory than a core's caches hold (about
// 90 cache lines a decoder), so that much of their time is spent waiting on memory the
// floor never touches; this one decoder's lattices stay in the cache.
void BM_TokenDecoderOneDecoder(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) DecodeInOne(f, 0, f.words.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
}
BENCHMARK(BM_TokenDecoderOneDecoder)->Unit(benchmark::kMillisecond);

// One keystroke as the engine takes it: the letter's input edge, the decode from the
// vertex it ends at, and the candidates there (the syllable of every token edge ending at
// it); every word typed from an empty input into the one decoder, as the Korean
// benchmark types every reading. (Typed into each word's own decoder, as the decoding
// benchmark keeps them, a word's first letters find its lattices out of the caches.)
void BM_PinyinKeystroke(benchmark::State& state) {
  Fixture& f = GetFixture();
  lexora::bench::KeystrokeLatencies latencies;
  std::string candidate;
  Decoding& d = *f.typing;
  for (auto _ : state) {
    size_t bytes = 0;
    for (size_t w = 0; w < f.words.size(); ++w) {
      const std::string& typed = f.words[w].typed;
      d.input.ResetFrom(0);
      d.decoder->DecodeFrom(0);
      for (size_t i = 0; i < typed.size(); ++i) {
        latencies.Time([&] {
          const auto end = static_cast<int16_t>(i + 1);
          d.input.AddEdge(hmm::InputEdge(0, 0, hmm::kTypedInput, typed.substr(i, 1),
                                         static_cast<int16_t>(i), end));
          d.decoder->DecodeFrom(end);
          const auto* edges = d.decoder->token_lattice().in_edges(end);
          for (size_t k = 0; edges != nullptr && k < edges->size(); ++k) {
            f.dictionary->GetToken((*edges)[k].value, &candidate);
            bytes += candidate.size();
          }
        });
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  latencies.Report(state);
}
BENCHMARK(BM_PinyinKeystroke)->Unit(benchmark::kMillisecond);

void BM_PerLetterHashLookup(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) LookUpEach(f, 0, f.words.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
}
BENCHMARK(BM_PerLetterHashLookup)->Unit(benchmark::kMillisecond);

// One side's passes against the floor's in slices of consecutive words sized to about a
// millisecond of that side, which is the slower.
template <typename Ours>
lexora::bench::Quartiles PairedWithFloor(Fixture& f, int passes, Ours&& ours, size_t* per_slice) {
  const size_t n = f.words.size();
  // A pass of each warms them.
  const double pass = lexora::bench::SliceSeconds([&] { ours(0, n); });
  lexora::bench::SliceSeconds([&] { LookUpEach(f, 0, n); });
  *per_slice = lexora::bench::ItemsPerSlice(n, pass);
  return lexora::bench::PassRatios(passes, n, *per_slice, ours,
                                   [&](size_t begin, size_t end) { LookUpEach(f, begin, end); });
}

void PrintPairedRatios() {
  const int passes = lexora::bench::PairedRounds("LEXORA_PINYIN_PAIRED_PASSES", 30);
  if (passes <= 0) return;
  Fixture& f = GetFixture();
  size_t each_slice = 0;
  const lexora::bench::Quartiles each = PairedWithFloor(
      f, passes, [&](size_t begin, size_t end) { DecodeEach(f, begin, end); }, &each_slice);
  size_t one_slice = 0;
  const lexora::bench::Quartiles one = PairedWithFloor(
      f, passes, [&](size_t begin, size_t end) { DecodeInOne(f, begin, end); }, &one_slice);
  std::printf(
      "decoders / floor in paired slices, %d passes: median (quartiles)\n"
      "a thousand decoders (slices of %zu words) %5.3f (%.3f-%.3f)\n"
      "one decoder (slices of %zu words)         %5.3f (%.3f-%.3f)\n",
      passes, each_slice, each.median, each.low, each.high, one_slice, one.median, one.low,
      one.high);
}

}  // namespace

int main(int argc, char** argv) {
  return lexora::bench::DumpOrBenchmark(argc, argv, Dump, PrintPairedRatios);
}
