// The Viterbi search's bridge to an n-gram language model: the score of each extension
// combines the model's score of the new word with the decoding state's own scores, either
// by interpolating the two probabilities or by taking the model's score and falling back
// to the state's word score for words outside the model's vocabulary.
//
// Scores are natural logarithms of probabilities. Thread safety: none; called by the
// Viterbi decoder on the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_NGRAM_VITERBI_DECODER_DELEGATE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_NGRAM_VITERBI_DECODER_DELEGATE_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

namespace z18a_vuvir::engine::hmm {

using StateNGram = lib::viterbi::NGram<DecodingState>;
using StateNode = lib::viterbi::Node<DecodingState>;

class NGramViterbiDecoderDelegate : public StateViterbiDelegate {
 public:
  using CombiningMode = proto::DecoderSetting::LMScoreCombiningMode;

  static constexpr float kMinInterpolationWeight = 0.0001f;
  static constexpr float kMaxInterpolationWeight = 0.9999f;

  // Combining mode, base beam width and interpolation weight.
  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  // Not owned; null detaches the model.
  void SetNGramModelReader(const LanguageModelReaderBase* language_model);
  // Fallback mode with a model: the quota is minus the model's score of the unknown word
  // alone. Otherwise nothing.
  void ResetFallbackUnigramQuota();

  // With `new_history`, scores through the extended node's history and writes the new
  // one; without, looks the n-gram up by word ids, padded with sentence starts.
  float GetHmmScore(const StateNGram& ngram, uint64_t* new_history, uint64_t* context) override;
  // The base width up to vertex 1, then narrowing: 40 % at vertex 2, 16 % at vertex 10.
  int GetBeamWidth(int vertex) override;
  bool PrecheckNGram(const StateNGram& ngram) override;
  uint64_t SentenceStartHistory() override;
  bool IsHistorySupported() override;
  int GetNgramOrder() override;
  // Auto-completions end paths.
  bool IsFinalState(const DecodingState* state) override;

  float interpolation_weight() const { return interpolation_weight_; }
  float log_weight() const { return log_weight_; }
  float log_one_minus_weight() const { return log_one_minus_weight_; }
  int32_t beam_width() const { return beam_width_; }
  CombiningMode combining_mode() const { return combining_mode_; }
  const LanguageModelReaderBase* language_model() const { return language_model_; }

 private:
  // ln(exp(e) + exp(f)).
  static float LogSumExp(float e, float f);
  float CombineScores(const DecodingState& state, float model_score) const;

  float interpolation_weight_ = 0;
  float log_weight_ = -std::numeric_limits<float>::infinity();
  float log_one_minus_weight_ = 0;
  int32_t beam_width_ = 0;
  const LanguageModelReaderBase* language_model_ = nullptr;
  std::vector<const DecodingState*> ngram_states_;
  std::unique_ptr<nlp::lm::LMBase::WordId[]> ngram_word_ids_;
  int32_t model_order_ = 1;
  int32_t sentence_start_id_ = -1;
  CombiningMode combining_mode_ = proto::DecoderSetting::INTERPOLATION;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_NGRAM_VITERBI_DECODER_DELEGATE_H_
