// Model files for tests, written without naming OpenFst (for units that cannot include
// its headers): loops over letter mappings in the split compact form with 16-bit weights.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_MODEL_BYTES_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_MODEL_BYTES_H_

#include <string>
#include <vector>

namespace translit::api::testing {

// One mapping of a loop: a path reading `input` and writing `output` (both UTF-8), with a
// cost on its first arc.
struct Mapping {
  std::string input;
  std::string output;
  float cost = 0;
};

// The bytes of a model file holding LoopMachine(mappings) (fst_testing.h).
std::string LoopModelBytes(const std::vector<Mapping>& mappings);

}  // namespace translit::api::testing

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_INTERNAL_FST_MODEL_BYTES_H_
