// Next-word predictions of the prediction candidate list over a LOUDS 16-bit n-gram model
// written from sunpinyin's trigram model (sunpinyin-data, printed by tslminfo of
// sunpinyin-utils when the benchmark runs; its word ids stand for the words), for 1,000
// two-word contexts drawn from the model's trigrams, against a linear scan of the same
// n-gram lists for each context's best successors, scored by the same model.
//
//   prediction_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (median): BM_PredictionList / BM_LinearScan. Before anything is timed,
// both must give the same number of predictions with the same best scores for every
// context (scores, not words: equal scores may come in either order).
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/input_engine/louds_sunpinyin_model.h"
#include "bench/input_engine/sunpinyin_dump.h"
#include "i18n/input/engine/hmm/internal/decoder/prediction_candidate_list.h"

namespace {

namespace engine = z18a_vuvir::engine;
namespace hmm = z18a_vuvir::engine::hmm;
namespace writer = lexora::input_lm_writer;
using WordId = nlp::lm::LMBase::WordId;

using lexora::bench::Fail;
using lexora::bench::ReadDump;

constexpr int kContexts = 1000;
constexpr size_t kTopN = hmm::PredictionCandidateList::kMaxCandidates;

struct Fixture : lexora::bench::LoudsModel {
  lexora::bench::Dump dump;
  std::vector<std::pair<WordId, WordId>> contexts;

  Fixture() {
    dump = ReadDump();
    lexora::bench::WriteLoudsModel(dump, this);
    std::mt19937 rng(31);
    const auto& trigrams = numbered.ids[2];
    while (contexts.size() < kContexts) {
      const std::vector<uint32_t>& t = trigrams[rng() % trigrams.size()];
      // Words the model's strings read back to the same id, so that the list's contexts
      // are the ones the scan gets.
      if (Id(t[0]) != t[0] || Id(t[1]) != t[1]) continue;
      contexts.emplace_back(t[0], t[1]);
    }
  }

  WordId Id(WordId id) const { return lm->StringPiece2WordID(lm->WordID2String(id)); }
};

const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

// The list over a two-word input chain, each word ending at a word separator.
class ListRunner {
 public:
  explicit ListRunner(const Fixture& f) : f_(f) {
    lattice_.set_max_in_edge_num(4);
    setting_.set_use_viterbi_prediction_context(false);
    setting_.set_prediction_interpolation_weight(0);
    list_.ResetDecoderSetting(setting_);
    list_.set_language_model(f.lm.get());
  }

  // The best scores for the context, best first.
  std::vector<float> Predict(WordId first, WordId second) {
    lattice_.ResetFrom(0);
    separators_.reset_separator_from(1);
    recorder_.ResetFrom(1);
    const std::string words[] = {f_.lm->WordID2String(first), f_.lm->WordID2String(second)};
    for (int16_t v = 0; v < 2; ++v) {
      lattice_.AddEdge(hmm::InputEdge(0, 0, hmm::kBulkTargetTokenInput, words[v], v, v + 1));
      recorder_.AddEdge({v, static_cast<int16_t>(v + 1), 0.0f});
      separators_.set_separator_at(v + 1, hmm::kWordSeparator);
    }
    list_.Fill();
    std::vector<float> scores;
    for (const auto& candidate : list_.candidates()) scores.push_back(candidate.score);
    return scores;
  }

 private:
  const Fixture& f_;
  hmm::proto::DecoderSetting setting_;
  hmm::InputLattice lattice_;
  hmm::StateViterbiDecoder viterbi_;
  hmm::SeparatorManager separators_;
  hmm::LatticeBestPathFromStartRecorder recorder_;
  hmm::PredictionCandidateList list_{&lattice_, &viterbi_, nullptr, &separators_, &recorder_};
};

// Every trigram after the context and every bigram after its last word, scored by the
// model, best kTopN first.
std::vector<float> Scan(const Fixture& f, WordId first, WordId second) {
  std::vector<WordId> successors;
  for (const std::vector<uint32_t>& t : f.numbered.ids[2]) {
    if (t[0] == first && t[1] == second) successors.push_back(t[2]);
  }
  for (const std::vector<uint32_t>& b : f.numbered.ids[1]) {
    if (b[0] == second) successors.push_back(b[1]);
  }
  std::sort(successors.begin(), successors.end());
  successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
  std::vector<float> scores;
  for (WordId next : successors) {
    if (next == f.lm->SentenceEndID() || next == f.lm->UnkID() || next == f.lm->NoneID()) continue;
    const WordId words[] = {first, second, next};
    scores.push_back(f.lm->LookupNGram(words, 3, nullptr, nullptr));
  }
  const size_t n = std::min(scores.size(), kTopN);
  std::partial_sort(scores.begin(), scores.begin() + n, scores.end(), std::greater<float>());
  scores.resize(n);
  return scores;
}

void VerifyOnce(const Fixture& f) {
  static bool verified = false;
  if (verified) return;
  ListRunner runner(f);
  int compared = 0;
  for (const auto& [first, second] : f.contexts) {
    const std::vector<float> list = runner.Predict(first, second);
    const std::vector<float> scan = Scan(f, first, second);
    const size_t n = list.size();
    if (n != scan.size()) {
      Fail("context " + std::to_string(first) + " " + std::to_string(second) + ": the list gives " +
           std::to_string(list.size()) + " predictions, the scan " + std::to_string(scan.size()));
    }
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(list[i] - scan[i]) > 1e-4f) {
        Fail("context " + std::to_string(first) + " " + std::to_string(second) + ": prediction " +
             std::to_string(i) + " scores " + std::to_string(list[i]) + ", the scan " +
             std::to_string(scan[i]));
      }
    }
    ++compared;
  }
  std::fprintf(stderr, "%d contexts: the list and the scan agree on their best scores\n", compared);
  verified = true;
}

void BM_PredictionList(benchmark::State& state) {
  const Fixture& f = GetFixture();
  VerifyOnce(f);
  ListRunner runner(f);
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& [first, second] : f.contexts) n += runner.Predict(first, second).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.contexts.size()));
}

void BM_LinearScan(benchmark::State& state) {
  const Fixture& f = GetFixture();
  VerifyOnce(f);
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& [first, second] : f.contexts) n += Scan(f, first, second).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.contexts.size()));
}

BENCHMARK(BM_PredictionList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearScan)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
