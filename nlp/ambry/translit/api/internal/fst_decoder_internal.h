// The OpenFst side of FstDecoder, for its tests and benchmarks. Includes OpenFst headers
// (global LOG, VLOG and CHECK macros): include it only in units built as C++17 that do not
// use the project's macros of those names.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_DECODER_INTERNAL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_DECODER_INTERNAL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fst/fstlib.h>

#include "nlp/ambry/translit/api/fst_decoder.h"

namespace translit::api {

class FstLattice {
 public:
  fst::StdVectorFst fst;
};

namespace internal {

// The linear acceptor of a text, one arc per code point (a byte that is not UTF-8, or NUL,
// gets a label of its own past the code points, printed back as that byte); always true.
bool CompileString(std::string_view text, fst::StdVectorFst* out);

// The output labels along the first path from the start state, as UTF-8 (epsilons left
// out). For single-path machines.
std::string PrintOutput(const fst::StdVectorFst& path);

// Up to k distinct output strings among the n best paths of the lattice (n = 1 for k
// below 2, else 150 * k), each with the cost of its best path, ordered by that cost.
std::vector<std::pair<std::string, float>> GetTopUniqPathStrings(const fst::StdVectorFst& lattice,
                                                                 int k);

}  // namespace internal
}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_DECODER_INTERNAL_H_
