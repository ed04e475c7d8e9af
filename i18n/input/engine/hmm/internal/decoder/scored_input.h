// One alternative of an input step: a text with its score (a natural-log probability) and
// a second score that the decoders carry beside it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SCORED_INPUT_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SCORED_INPUT_H_

#include <string>
#include <utility>

namespace z18a_vuvir::engine::hmm {

struct ScoredInput {
  ScoredInput() = default;
  // Both scores equal.
  ScoredInput(std::string text, float score)
      : text(std::move(text)), score(score), second_score(score) {}
  ScoredInput(std::string text, float score, float second_score)
      : text(std::move(text)), score(score), second_score(second_score) {}

  bool operator==(const ScoredInput& other) const = default;

  std::string text;
  float score = 0;
  float second_score = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SCORED_INPUT_H_
