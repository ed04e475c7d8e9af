// The auto corrector with "LatinCorrectionModel" against the linear way of finding the
// syllables one edit away from typed input. Input: 1,000 syllables drawn (fixed seed) from
// the 423 of the syllabary of luna_pinyin.table.txt (rime-data-luna-pinyin), each with one
// letter replaced by another, typed one letter per input vertex. The corrector walks a
// forward token dictionary of the syllables written by the model writer, allowing one
// correction; the linear way computes the edit distance from the input to every syllable.
// Before timing, the program prints how often both find the same syllables at distance 1
// over the whole input.
//
//   auto_corrector_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_AutoCorrector over BM_LinearEditDistanceScan.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/hmm/internal/corrector/auto_corrector.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;

constexpr size_t kInputCount = 1000;
constexpr int kCategory = 1;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "auto_corrector_bench: " << message << "\n";
  std::exit(1);
}

// One corrector per input, each over its own lattices.
struct Correction {
  std::string typed;
  hmm::InputLattice input;
  hmm::SeparatorManager separators;
  hmm::TokenPathStore store;
  hmm::TokenLattice tokens;
  std::unique_ptr<hmm::AutoCorrector> corrector;

  void Run() {
    tokens.ResetFrom(0);
    store.Truncate(0);
    corrector->ResetFrom(0);
    for (size_t v = 1; v <= typed.size(); ++v) corrector->FillCorrectionTokens(static_cast<int>(v));
  }
};

struct Fixture {
  std::vector<std::string> syllables;
  std::unique_ptr<hmm::ForwardTokenDictionary> dictionary;
  std::vector<std::unique_ptr<Correction>> corrections;
};

int EditDistance(std::string_view a, std::string_view b, std::vector<int>* row) {
  row->resize(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) (*row)[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = (*row)[0];
    (*row)[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = (*row)[j];
      (*row)[j] = std::min({above + 1, (*row)[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return (*row)[b.size()];
}

// The syllables (by index) at distance 1 from the input, by the linear scan.
std::set<size_t> ScanAtDistanceOne(const Fixture& f, std::string_view typed,
                                   std::vector<int>* row) {
  std::set<size_t> found;
  for (size_t i = 0; i < f.syllables.size(); ++i) {
    if (EditDistance(typed, f.syllables[i], row) == 1) found.insert(i);
  }
  return found;
}

// The syllables of the corrected whole tokens spanning the whole input.
std::set<size_t> CorrectedOverWholeInput(const Correction& c) {
  std::set<size_t> found;
  const auto* edges = c.tokens.in_edges(static_cast<int16_t>(c.typed.size()));
  for (size_t i = 0; edges != nullptr && i < edges->size(); ++i) {
    const hmm::TokenEdge& edge = (*edges)[i];
    if (edge.start != 0 || !edge.corrected || edge.value.flag || edge.correction_info != 1) {
      continue;
    }
    found.insert(static_cast<size_t>(edge.value.token_code & 0xFFFF) - 1);
  }
  return found;
}

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->syllables = lexora::bench::ReadLunaSyllabary(LEXORA_LUNA_PINYIN_TABLE);
    if (f->syllables.size() != 423) Fail("the syllabary does not hold 423 syllables");
    std::vector<writer::ForwardToken> tokens;
    const float share = -std::log(static_cast<float>(f->syllables.size()));
    for (size_t i = 0; i < f->syllables.size(); ++i) {
      // Bit 23 marks a whole token, which the corrector requires.
      tokens.push_back({f->syllables[i], static_cast<uint32_t>((1u << 23) | (i + 1)), share});
    }
    proto::ForwardTokenDictionaryMetaData meta;
    meta.set_token_category(kCategory);
    meta.set_language(hmm::TokenValue::kUnknownLanguage);
    meta.set_has_token_scores(true);
    meta.set_match_type_prefix_scores(true);
    f->dictionary = writer::BuildForwardTokenDictionary(tokens, meta);
    if (f->dictionary == nullptr) Fail("the writer could not build the syllable dictionary");

    proto::CorrectionModelSetting model;
    model.set_correction_cost(-1.0f);
    model.set_correction_characters("abcdefghijklmnopqrstuvwxyz");
    std::mt19937 random(89);
    for (size_t n = 0; n < kInputCount; ++n) {
      auto c = std::make_unique<Correction>();
      c->typed = f->syllables[random() % f->syllables.size()];
      char& letter = c->typed[random() % c->typed.size()];
      letter = static_cast<char>('a' + (letter - 'a' + 1 + random() % 25) % 26);
      c->input.set_max_in_edge_num(16);
      c->tokens.set_max_in_edge_num(256);
      for (size_t i = 0; i < c->typed.size(); ++i) {
        const auto start = static_cast<int16_t>(i);
        c->input.AddEdge(hmm::InputEdge(-0.1f, -0.1f, true, hmm::kTypedInput,
                                        c->typed.substr(i, 1), c->typed.substr(i, 1), start,
                                        static_cast<int16_t>(start + 1)));
      }
      c->corrector = hmm::AutoCorrector::Create(hmm::TokenCorrectorContext{
          &c->input, &c->separators, f->dictionary.get(), &c->store, &c->tokens,
          "LatinCorrectionModel", model, 1, false});
      if (c->corrector == nullptr) Fail("no corrector");
      f->corrections.push_back(std::move(c));
    }

    size_t same = 0, by_corrector = 0, by_scan = 0, corrector_only = 0;
    std::vector<int> row;
    for (const auto& c : f->corrections) {
      c->Run();
      const std::set<size_t> corrected = CorrectedOverWholeInput(*c);
      const std::set<size_t> scanned = ScanAtDistanceOne(*f, c->typed, &row);
      same += corrected == scanned ? 1 : 0;
      by_corrector += corrected.size();
      by_scan += scanned.size();
      for (size_t i : corrected) corrector_only += scanned.count(i) == 0 ? 1 : 0;
    }
    std::cerr << "inputs with the same syllables at distance 1: " << same << " of "
              << f->corrections.size() << "; syllables found: corrector " << by_corrector
              << ", scan " << by_scan << "; found by the corrector only: " << corrector_only
              << "\n";
    return f;
  }();
  return *fixture;
}

void BM_AutoCorrector(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    for (const auto& c : f.corrections) {
      c->Run();
      benchmark::DoNotOptimize(c->tokens.vertex_count());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.corrections.size()));
}
BENCHMARK(BM_AutoCorrector)->Unit(benchmark::kMillisecond);

void BM_LinearEditDistanceScan(benchmark::State& state) {
  Fixture& f = GetFixture();
  std::vector<int> row;
  for (auto _ : state) {
    for (const auto& c : f.corrections) {
      std::set<size_t> found = ScanAtDistanceOne(f, c->typed, &row);
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.corrections.size()));
}
BENCHMARK(BM_LinearEditDistanceScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
