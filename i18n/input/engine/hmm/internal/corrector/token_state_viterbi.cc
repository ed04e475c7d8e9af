/*
 * Gives the Viterbi decoder its score for a token n-gram: the word ids of the n-gram's states go
 * to the language model, and the result is added to the newest state's own score.
 */
#include "i18n/input/engine/hmm/internal/corrector/token_state_viterbi.h"

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

namespace z18a_vuvir::engine::hmm {

float TokenViterbiDecoderDelegate::GetHmmScore(const lib::viterbi::NGram<TokenState>& ngram,
                                               uint64_t* /*new_history*/,
                                               uint64_t* /*context*/) {
  if (language_model_ == nullptr) return CorrectionModelUtils::kInvalidLogProb;
  ngram.GetNStates(&states_);
  word_ids_.clear();
  const TokenState* newest = nullptr;
  for (const TokenState* state : states_) {
    if (state == nullptr) continue;
    word_ids_.push_back(state->word_id);
    // The last non-null state ends up here, so the n-gram must list its states oldest first; null
    // slots add no word id.
    newest = state;
  }
  if (newest == nullptr) return CorrectionModelUtils::kInvalidLogProb;
  return newest->score + language_model_->LookupNGram(word_ids_.data(),
                                                      static_cast<int>(word_ids_.size()),
                                                      nullptr, nullptr);
}

int TokenViterbiDecoderDelegate::GetNgramOrder() {
  return language_model_ == nullptr ? 1 : language_model_->StoredMaxOrder();
}

}  // namespace z18a_vuvir::engine::hmm
