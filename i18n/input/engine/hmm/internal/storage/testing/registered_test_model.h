// A data model whose only implementation registers itself from registered_test_model.cc
// (an ALWAYSLINK library); tests create it by its names and never name the class.
//
// Image: the payload as an 8-aligned string (u32 n, n bytes, zero bytes up to a multiple
// of 8). A load reports the padded size; n = 0 or a short chunk fails with a data-loss
// status.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_REGISTERED_TEST_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_REGISTERED_TEST_MODEL_H_

#include <string>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm::testing {

inline constexpr char kTestModelKey[] = "RegisteredPayloadModel";
inline constexpr char kTestModelAlias[] = "RegisteredPayload";

class PayloadModel : public DataModelInterface {
 public:
  // The payload, shared with the chunk the model was loaded from.
  virtual const MemoryChunk& payload() const = 0;
  virtual std::string load_option() const = 0;
};

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_REGISTERED_TEST_MODEL_H_
