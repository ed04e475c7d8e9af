// Rewrites an input word before the engine appends its characters, for scripts whose
// dictionaries are keyed by something other than the typed text (Korean pronunciation
// tokens). Normalizers are created by registered name from the decoder setting:
//
//   LX_REGISTER_FACTORY(InputNormalizerInterfaceRegisterer, "KoreanPronunciationGenerator",
//                       [] { return std::make_unique<KoreanPronunciationGenerator>(); })
//
// in a source of an ALWAYSLINK library. A normalizer holds no state that a call changes.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INPUT_NORMALIZER_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INPUT_NORMALIZER_INTERFACE_H_

#include <string>

#include "base/registry.h"

namespace z18a_vuvir::engine::hmm {

class InputNormalizerInterface {
 public:
  virtual ~InputNormalizerInterface() = default;
  // The text the engine decodes in place of `input`; empty when the input cannot be
  // normalized.
  virtual std::string NormalizeInput(const std::string& input) const = 0;
};

using InputNormalizerInterfaceRegisterer = lexora::Registry<InputNormalizerInterface>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INPUT_NORMALIZER_INTERFACE_H_
