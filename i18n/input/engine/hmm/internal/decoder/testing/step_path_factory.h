// For tests over an input lattice of one edge per step: the input path of a token edge is
// in-edge 0 of every input vertex it covers.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_STEP_PATH_FACTORY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_STEP_PATH_FACTORY_H_

#include <algorithm>
#include <cstdint>

#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"

namespace z18a_vuvir::engine::hmm::testing {

class StepPathFactory : public TokenEdgePathIteratorFactory {
 public:
  explicit StepPathFactory(const InputLattice* input) : input_(input) {}
  Iterator GetIterator(const TokenEdge& edge) const override {
    const int length = std::clamp(edge.end - edge.start, 0, kMaxLength);
    return Iterator(edge.end, zeros_, zeros_ + length, input_);
  }

 private:
  static constexpr int kMaxLength = 32;
  const InputLattice* input_;
  uint16_t zeros_[kMaxLength] = {};
};

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_STEP_PATH_FACTORY_H_
