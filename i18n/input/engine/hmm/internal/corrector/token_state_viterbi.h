// The states and the delegate with which the Pinyin correction model ranks corrected
// tokens: each state is one token over a span of input vertices, and the delegate scores
// a token n-gram by the token language model on top of the newest token's own score.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TOKEN_STATE_VITERBI_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TOKEN_STATE_VITERBI_H_

#include <cstdint>
#include <vector>

#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

class LanguageModelReaderBase;

struct TokenState {
  uint32_t word_id = 0;  // of the token text in the token language model
  float score = 0;       // the token's own log-probability
  int32_t start_vertex = 0;
  int32_t end_vertex = 0;
};

class TokenViterbiDecoderDelegate : public lib::viterbi::ViterbiDecoderDelegate<TokenState> {
 public:
  explicit TokenViterbiDecoderDelegate(int32_t beam_width) : beam_width_(beam_width) {}

  // Not owned; null scores every transition kInvalidLogProb.
  void set_language_model(const LanguageModelReaderBase* language_model) {
    language_model_ = language_model;
  }
  const LanguageModelReaderBase* language_model() const { return language_model_; }

  float GetHmmScore(const lib::viterbi::NGram<TokenState>& ngram, uint64_t* new_history,
                    uint64_t* context) override;
  int GetBeamWidth(int /*vertex*/) override { return beam_width_; }
  bool PrecheckNGram(const lib::viterbi::NGram<TokenState>& /*ngram*/) override { return true; }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return false; }
  int GetNgramOrder() override;
  bool IsFinalState(const TokenState* /*state*/) override { return false; }

 private:
  const LanguageModelReaderBase* language_model_ = nullptr;
  int32_t beam_width_;
  // Reused between calls.
  std::vector<const TokenState*> states_;
  std::vector<uint32_t> word_ids_;
};

using TokenViterbiDecoder = lib::viterbi::ViterbiDecoder<TokenState>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TOKEN_STATE_VITERBI_H_
