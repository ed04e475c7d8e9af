// States for input the dictionaries do not cover: every eligible unknown-token edge that
// ends at a vertex becomes a state of fixed low score whose word is the token's own text.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_UNKNOWN_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_UNKNOWN_STATE_DECODER_H_

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"

namespace z18a_vuvir::engine::hmm {

class UnknownStateDecoder : public StateDecoderBase {
 public:
  static constexpr uint64_t kStateId = 1;
  static constexpr uint16_t kFlags = 0x030C;
  static constexpr float kScore = -80.0f;
  static constexpr int kCandidateType = 10;

  // None is owned; all must outlive the decoder. The setting's allowed languages (none:
  // every language) are copied.
  UnknownStateDecoder(const TokenLattice* token_lattice, const SeparatorManager* separators,
                      const TokenSelectionManager* token_selection,
                      const TokenBuilder* token_builder, DecodedStateSink* sink,
                      const proto::SubStateDecoderSetting& setting);

  // The texts of the path's tokens, in input order; always true.
  bool GetWord(const DecodingState* state, std::string* word) const override;
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return -1; }
  int GetCandidateType(const DecodingState*) const override { return kCandidateType; }

  void DecodeVertexPreViterbi(int vertex) override;
  void DecodeFromPostViterbi(int /*vertex*/, int* rerun_from) override {
    *rerun_from = lib::lattice::kMaxVertexIndex;
  }
  void ResetFrom(int /*vertex*/) override {}
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override {
    token_dictionary_ = dictionary;
  }

 private:
  // The last vertex before `vertex` that words do not cross, or 0.

  const TokenLattice* token_lattice_;
  const SeparatorManager* separators_;
  const TokenSelectionManager* token_selection_;
  const TokenBuilder* token_builder_;
  DecodedStateSink* sink_;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;  // kept, not read
  proto::SubStateDecoderSetting setting_;
  absl::flat_hash_set<int32_t> allowed_languages_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_UNKNOWN_STATE_DECODER_H_
