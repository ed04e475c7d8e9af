// Seeds for the split compact transducer fuzzer: a small machine with a cycle, epsilon
// output and several finals, and a one-path one, in both registered split compact types.
#include <memory>
#include <sstream>
#include <string>

#include <fst/fstlib.h>

#include "base/testing/seed_corpus.h"

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

StdVectorFst Cyclic() {
  StdVectorFst f;
  for (int i = 0; i < 5; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc(1, 4, Weight(0.5f), 1));
  f.AddArc(0, StdArc(2, 5, Weight(1.5f), 2));
  f.AddArc(1, StdArc(3, 0, Weight(0.25f), 3));
  f.AddArc(1, StdArc(1, 6, Weight(2.0f), 0));
  f.AddArc(2, StdArc(3, 6, Weight(0.0f), 3));
  f.AddArc(3, StdArc(2, 4, Weight(1.0f), 4));
  f.SetFinal(3, Weight(0.75f));
  f.SetFinal(4, Weight(0.0f));
  return f;
}

StdVectorFst OnePath() {
  StdVectorFst f;
  f.AddState();
  f.SetStart(0);
  for (int i = 1; i <= 40; ++i) {
    f.AddState();
    f.AddArc(i - 1, StdArc(i, 1000 + i, Weight(0.125f * i), i));
  }
  f.SetFinal(40, Weight(3.0f));
  return f;
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const char* type : {"split_compactor_standard_flt16_weight_comp_tropical",
                           "split_compactor_standard_unweight_comp_tropical"}) {
    for (const StdVectorFst& machine : {Cyclic(), OnePath()}) {
      std::unique_ptr<fst::Fst<StdArc>> converted(fst::Convert(machine, type));
      if (converted == nullptr) continue;
      std::ostringstream out;
      if (converted->Write(out, fst::FstWriteOptions("seed"))) corpus.Add(out.str());
    }
  }
}
