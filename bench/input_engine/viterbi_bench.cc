// The n-best Viterbi search against OpenFst's n-shortest paths over the same random
// acyclic lattices: 64 lattices of 40 vertices, each vertex with 1 to 3 edges to each of
// the next 3 vertices, edge costs uniform in [0, 5). The Viterbi delegate scores a state by
// its own cost (bigram order), so both searches solve the same problem; before timing, the
// n best costs of every lattice are checked to be equal.
//
//   viterbi_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_ViterbiNBest/n over BM_OpenFstShortestPath/n, n = 1, 10.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fst/fstlib.h>

#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace {

namespace viterbi = z18a_vuvir::engine::lib::viterbi;

constexpr int kVertices = 40;
constexpr int kLattices = 64;

struct Edge {
  int start;
  int end;
  float cost;
};

struct Lattice {
  std::vector<std::vector<Edge>> by_end;  // edges grouped by end vertex
  fst::StdVectorFst fst;
};

// The decoder looks for the highest score and OpenFst for the lowest cost, so costs go in negated
// and ViterbiCosts() turns them back: edges of 1.5 and 2.0 score -3.5 together, a cost of 3.5. The
// history outputs stay unwritten, in line with IsHistorySupported() returning false.
class CostDelegate : public viterbi::ViterbiDecoderDelegate<Edge> {
 public:
  float GetHmmScore(const viterbi::NGram<Edge>& ngram, uint64_t*, uint64_t*) override {
    return -ngram.node->state->cost;
  }
  // A vertex has at most 3 x 3 = 9 in-edges, so n = 10 gives at most 90 candidates, under 128; n =
  // 15 could reach 135.
  int GetBeamWidth(int) override { return 128; }  // every in-edge's n best survive
  bool PrecheckNGram(const viterbi::NGram<Edge>&) override { return true; }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return false; }
  int GetNgramOrder() override { return 2; }
  bool IsFinalState(const Edge*) override { return false; }
};

const std::vector<Lattice>& Lattices() {
  static const auto* lattices = [] {
    auto* out = new std::vector<Lattice>(kLattices);
    // The fixed seed gives each run of a build the same lattices. Adding or reordering draws below
    // changes the ones that follow.
    std::mt19937 random(40);
    std::uniform_real_distribution<float> cost(0, 5);
    for (Lattice& lattice : *out) {
      lattice.by_end.resize(kVertices);
      for (int v = 0; v < kVertices; ++v) lattice.fst.AddState();
      lattice.fst.SetStart(0);
      lattice.fst.SetFinal(kVertices - 1, fst::TropicalWeight::One());
      // Labels start at 1 because OpenFst reserves 0 for epsilon.
      int label = 1;
      for (int s = 0; s + 1 < kVertices; ++s) {
        // The range shrinks near the end: vertex 37 reaches 38 and 39, vertex 38 just 39. That
        // makes 37 x 3 + 2 + 1 = 114 linked pairs, so 114 to 342 edges.
        for (int e = s + 1; e <= std::min(s + 3, kVertices - 1); ++e) {
          const int count = 1 + static_cast<int>(random() % 3);
          for (int k = 0; k < count; ++k) {
            const Edge edge{s, e, cost(random)};
            lattice.by_end[static_cast<size_t>(e)].push_back(edge);
            lattice.fst.AddArc(s, fst::StdArc(label, label, edge.cost, e));
            ++label;
          }
        }
      }
    }
    return out;
  }();
  return *lattices;
}

std::vector<float> ViterbiCosts(viterbi::ViterbiDecoder<Edge>* decoder, const Lattice& lattice,
                                std::vector<viterbi::Path<Edge>>* paths) {
  decoder->ResetFrom(0);
  // Goes by rising end vertex. As each edge starts below its end, the states ending at a vertex
  // are all added before an edge that leaves it.
  for (int e = 1; e < kVertices; ++e) {
    for (const Edge& edge : lattice.by_end[static_cast<size_t>(e)]) {
      decoder->AddState(edge.start, edge.end, &edge);
    }
  }
  decoder->FinishAddState(kVertices - 1);
  decoder->GetBestPaths(kVertices - 1, paths);
  std::vector<float> costs;
  for (const auto& path : *paths) costs.push_back(-path.score);
  return costs;
}

// The costs of the paths of an acyclic result, ascending.
std::vector<float> PathCosts(const fst::StdVectorFst& paths) {
  std::vector<float> costs;
  if (paths.Start() == fst::kNoStateId) return costs;
  // The lambda takes itself as an argument because it cannot name itself. It adds one cost for
  // each path from the start to a final state; a cycle would make it recurse without end.
  const auto walk = [&](auto&& self, int state, float cost) -> void {
    if (paths.Final(state) != fst::TropicalWeight::Zero()) {
      costs.push_back(cost + paths.Final(state).Value());
    }
    for (fst::ArcIterator<fst::StdVectorFst> arcs(paths, state); !arcs.Done(); arcs.Next()) {
      self(self, arcs.Value().nextstate, cost + arcs.Value().weight.Value());
    }
  };
  walk(walk, paths.Start(), 0);
  std::sort(costs.begin(), costs.end());
  return costs;
}

bool SameCosts(int n) {
  CostDelegate delegate;
  viterbi::ViterbiDecoder<Edge> decoder;
  decoder.Initialize({n, 0, 0, false}, &delegate);
  std::vector<viterbi::Path<Edge>> paths;
  for (const Lattice& lattice : Lattices()) {
    const std::vector<float> ours = ViterbiCosts(&decoder, lattice, &paths);
    fst::StdVectorFst shortest;
    fst::ShortestPath(lattice.fst, &shortest, n);
    const std::vector<float> theirs = PathCosts(shortest);
    if (ours.size() != theirs.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
      // The two searches may add the same costs in a different order, so their float sums can
      // differ slightly. The match is by index against an ascending list, so the decoder has to
      // return its best path first.
      if (std::fabs(ours[i] - theirs[i]) > 1e-3f) return false;
    }
  }
  return true;
}

void BM_ViterbiNBest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // With the error set before the loop, the loop body does not run. The check also builds the
  // lattices before the clock starts.
  if (!SameCosts(n)) state.SkipWithError("the n best costs differ from OpenFst's");
  CostDelegate delegate;
  viterbi::ViterbiDecoder<Edge> decoder;
  decoder.Initialize({n, 0, 0, false}, &delegate);
  std::vector<viterbi::Path<Edge>> paths;
  for (auto _ : state) {
    for (const Lattice& lattice : Lattices()) {
      // The time covers refilling the decoder with the edges as well as the search; Initialize
      // runs once, above.
      benchmark::DoNotOptimize(ViterbiCosts(&decoder, lattice, &paths));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLattices);
}

void BM_OpenFstShortestPath(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const Lattice& lattice : Lattices()) {
      fst::StdVectorFst shortest;
      fst::ShortestPath(lattice.fst, &shortest, n);
      benchmark::DoNotOptimize(shortest.NumStates());
    }
  }
  // One item is one lattice, so items per second means lattices searched per second, as in
  // BM_ViterbiNBest.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLattices);
}

BENCHMARK(BM_ViterbiNBest)->Arg(1)->Arg(10);
BENCHMARK(BM_OpenFstShortestPath)->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
