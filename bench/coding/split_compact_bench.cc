// A transducer of 1M arcs in split compact form against OpenFst's ConstFst of the same
// machine, in one run: visiting every state's arcs (all fields) and final weight.
//
//   time ratio: BM_Visit/split_compact against BM_Visit/const (target: within 2x);
//   size ratio: the counter size_ratio, written bytes of the split compact form over the
//     ConstFst's (target: at most 0.5).
//
// The machine imitates a transliteration transducer: 100k states of 10 arcs, labels from
// small alphabets, weights from a short list, most destinations near their source.
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include "benchmark/benchmark.h"
#include "speech/portable/fst/compact/split_compactor.h"

namespace {

using ::fst::StdArc;
using Weight = StdArc::Weight;
using SplitFst = ::nlp_fst::Float16SplitCompactFst_StdArc;

constexpr int kStates = 100'000;
constexpr int kArcsPerState = 10;

struct Machines {
  Machines() {
    fst::StdVectorFst v;
    std::mt19937 rng(7);
    for (int s = 0; s < kStates; ++s) v.AddState();
    v.SetStart(0);
    const float kWeights[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.25f, 3.0f, 4.5f, 7.0f};
    for (int s = 0; s < kStates; ++s) {
      for (int k = 0; k < kArcsPerState; ++k) {
        const int ilabel = 1 + static_cast<int>(rng() % 120);
        const int olabel = rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 300);
        // Mostly near the source; the first arc keeps every state reachable.
        const int next = k == 0 ? (s + 1) % kStates
                                : static_cast<int>((s + rng() % 64 + kStates - 32) % kStates);
        v.AddArc(s, StdArc(ilabel, olabel, Weight(kWeights[rng() % 8]), next));
      }
      if (s % 9 == 0) v.SetFinal(s, Weight(kWeights[rng() % 8]));
    }
    const_fst = std::make_unique<fst::StdConstFst>(v);
    split = std::make_unique<SplitFst>(v);
    const_bytes = Bytes(*const_fst);
    split_bytes = Bytes(*split);
  }

  template <class F>
  static double Bytes(const F& f) {
    std::ostringstream out;
    f.Write(out, fst::FstWriteOptions("bench"));
    return static_cast<double>(out.str().size());
  }

  std::unique_ptr<fst::StdConstFst> const_fst;
  std::unique_ptr<SplitFst> split;
  double const_bytes = 0;
  double split_bytes = 0;
};

const Machines& Get() {
  static const Machines* machines = new Machines();
  return *machines;
}

template <class F>
void Visit(benchmark::State& state, const F& f) {
  const Machines& m = Get();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int s = 0; s < kStates; ++s) {
      for (fst::ArcIterator<F> a(f, s); !a.Done(); a.Next()) {
        const StdArc& arc = a.Value();
        sum += arc.ilabel + arc.olabel + arc.nextstate + static_cast<int64_t>(arc.weight.Value());
      }
      sum += f.Final(s) == Weight::Zero();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kStates} * kArcsPerState);
  state.counters["bytes"] = std::is_same_v<F, SplitFst> ? m.split_bytes : m.const_bytes;
  state.counters["size_ratio"] = m.split_bytes / m.const_bytes;
}

void BM_Visit_const(benchmark::State& state) { Visit(state, *Get().const_fst); }
void BM_Visit_split_compact(benchmark::State& state) { Visit(state, *Get().split); }

BENCHMARK(BM_Visit_const)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Visit_split_compact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
