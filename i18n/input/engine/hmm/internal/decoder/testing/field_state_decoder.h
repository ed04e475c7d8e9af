// A state decoder for tests that answers from the state's own fields.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FIELD_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FIELD_STATE_DECODER_H_

#include <cstdint>
#include <string>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"

namespace z18a_vuvir::engine::hmm {

// The candidate type is decoder_data1, the primary data source decoder_data2 and the word
// fingerprint the word id (none for 0); there are no words.
class FieldStateDecoder : public StateInfoProviderInterface {
 public:
  bool GetWord(const DecodingState*, std::string*) const override { return false; }
  bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const override {
    *fingerprint = static_cast<uint16_t>(state->word_id);
    return state->word_id != 0;
  }
  int GetPrimaryDataSource(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data2);
  }
  int GetCandidateType(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data1);
  }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FIELD_STATE_DECODER_H_
