// Transducers built in code for tests and benchmarks: loops over letter mappings, written
// in the split compact forms that model files use. Includes OpenFst headers (C++17 units).
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_TESTING_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_TESTING_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fst/fstlib.h>

#include "nlp/ambry/translit/api/internal/fst_decoder_internal.h"
#include "nlp/ambry/translit/api/internal/fst_model_bytes.h"

namespace translit::api::testing {

inline constexpr char kFloat16CompactType[] =
    "split_compactor_standard_flt16_weight_comp_tropical";
inline constexpr char kUnweightedCompactType[] = "split_compactor_standard_unweight_comp_tropical";

inline std::vector<int> Labels(std::string_view text) {
  fst::StdVectorFst acceptor;
  internal::CompileString(text, &acceptor);
  std::vector<int> labels;
  for (int s = acceptor.Start(); acceptor.NumArcs(s) > 0;) {
    fst::ArcIterator<fst::StdVectorFst> arc(acceptor, s);
    labels.push_back(arc.Value().ilabel);
    s = arc.Value().nextstate;
  }
  return labels;
}

// A loop on one final start state: every mapping is a path from it back to it; the
// shorter side is padded with epsilons.
inline fst::StdVectorFst LoopMachine(const std::vector<Mapping>& mappings) {
  fst::StdVectorFst f;
  const int start = f.AddState();
  f.SetStart(start);
  f.SetFinal(start, fst::TropicalWeight::One());
  for (const Mapping& m : mappings) {
    const std::vector<int> in = Labels(m.input);
    const std::vector<int> out = Labels(m.output);
    const size_t n = std::max(in.size(), out.size());
    int state = start;
    for (size_t i = 0; i < n; ++i) {
      const int next = i + 1 == n ? start : f.AddState();
      f.AddArc(state, fst::StdArc(i < in.size() ? in[i] : 0, i < out.size() ? out[i] : 0,
                                  i == 0 ? m.cost : 0.0f, next));
      state = next;
    }
  }
  return f;
}

// Writes the machine in a split compact form; false on failure.
inline bool WriteCompact(const fst::StdVectorFst& machine, const std::string& path,
                         const std::string& type = kFloat16CompactType) {
  std::unique_ptr<fst::Fst<fst::StdArc>> converted(fst::Convert(machine, type));
  return converted != nullptr && converted->Write(path);
}

}  // namespace translit::api::testing

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_TESTING_H_
