/*
 * Scores each extension of a Viterbi path by combining an n-gram model's score with the scores the
 * decoding state carries. ResetDecoderSetting and SetNGramModelReader may come in either order,
 * since both recompute the fallback quota, which needs the mode and the model together.
 * GetHmmScore then asks the model, by history or by word ids, and passes the result through
 * CombineScores. Without a model the state's own scores are used and the order is 1. The same log
 * weight fields serve both modes with different meanings, so a change of mode must set them anew.
 */
#include "i18n/input/engine/hmm/internal/decoder/ngram_viterbi_decoder_delegate.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kUnknownModeError[] = "Unknown LM score combining mode: ";
// Beyond this many binary orders of magnitude the smaller term vanishes in a float.
constexpr float kMaxExponentGap = 126.0f;
constexpr float kLn2 = 0.6931471805599453f;

}  // namespace

void NGramViterbiDecoderDelegate::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  combining_mode_ = setting.lm_score_combining_mode();
  beam_width_ = setting.beam_width();
  switch (combining_mode_) {
    case proto::DecoderSetting::INTERPOLATION: {
      const float weight = setting.lm_interpolation_weight();
      // std::clamp would let NaN through, and ln NaN would poison every score.
      interpolation_weight_ =
          std::isnan(weight) ? kMinInterpolationWeight
                             : std::clamp(weight, kMinInterpolationWeight, kMaxInterpolationWeight);
      // The clamp keeps both logarithms finite: a weight of 0 becomes 0.0001, whose logarithm is
      // about -9.21, and a weight of 1 becomes 0.9999. A weight of 0.25 gives about -1.386 and
      // -0.288.
      log_weight_ = std::log(interpolation_weight_);
      log_one_minus_weight_ = std::log(1.0f - interpolation_weight_);
      break;
    }
    case proto::DecoderSetting::FALLBACK:
      ResetFallbackUnigramQuota();
      break;
    default:
      LX_LOG(ERROR) << kUnknownModeError << static_cast<int>(combining_mode_);
      break;
  }
}

void NGramViterbiDecoderDelegate::SetNGramModelReader(
    const LanguageModelReaderBase* language_model) {
  language_model_ = language_model;
  if (language_model_ != nullptr) {
    // At least one slot is kept, so the word being scored always has a place in the buffers.
    model_order_ = std::max(language_model_->StoredMaxOrder(), 1);
    ngram_states_.resize(static_cast<size_t>(model_order_));
    ngram_word_ids_ = std::make_unique<nlp::lm::LMBase::WordId[]>(static_cast<size_t>(model_order_));
    sentence_start_id_ = static_cast<int32_t>(language_model_->SentenceStartID());
  } else {
    model_order_ = 1;
  }
  if (combining_mode_ == proto::DecoderSetting::FALLBACK) ResetFallbackUnigramQuota();
}

void NGramViterbiDecoderDelegate::ResetFallbackUnigramQuota() {
  if (combining_mode_ != proto::DecoderSetting::FALLBACK || language_model_ == nullptr) return;
  const nlp::lm::LMBase::WordId unknown = language_model_->UnkID();
  // Both branches score the unknown word without context: one from the null history, the other as
  // an n-gram of length one.
  const float unknown_score =
      language_model_->IsHistorySupported()
          ? language_model_->Lookup(language_model_->NullHistory(), unknown, nullptr, nullptr)
          : language_model_->LookupNGram(&unknown, 1, nullptr, nullptr);
  // With an unknown score of -4.605 the log weight is 4.605 and the weight about 100, so in this
  // mode it is a factor above 1 and not a share.
  log_weight_ = -unknown_score;
  interpolation_weight_ = std::exp(-unknown_score);
  log_one_minus_weight_ = 0;
}

float NGramViterbiDecoderDelegate::LogSumExp(float e, float f) {
  // The limit is a gap of about 87.3 in natural logarithms, which is 126 times ln 2.
  const float gap = std::fabs(e - f);
  // Also when the gap is NaN (both terms -infinity): the larger term is the sum.
  if (!(gap / kLn2 <= kMaxExponentGap)) return std::max(e, f);
  // Taking the larger term out keeps the exponential between 0 and 1. For -1 and -3 the gap is 2,
  // and the result is -1 + ln(1 + 0.135), about -0.873.
  return std::max(e, f) + std::log1p(std::exp(-gap));
}

float NGramViterbiDecoderDelegate::CombineScores(const DecodingState& state,
                                                 float model_score) const {
  switch (combining_mode_) {
    case proto::DecoderSetting::INTERPOLATION:
      return LogSumExp(state.word_score + log_weight_, model_score + log_one_minus_weight_);
    case proto::DecoderSetting::FALLBACK:
      if (state.word_id == language_model_->UnkID()) {
        // The quota cancels the model's context-free score of the unknown word, leaving the word
        // score plus whatever the context changed. If the model gives -5.0 and the quota is 4.605,
        // the word score is lowered by 0.395.
        return model_score + log_weight_ + state.word_score;
      }
      return model_score;
    default:
      LX_LOG(ERROR) << kUnknownModeError << static_cast<int>(combining_mode_);
      return 0;
  }
}

float NGramViterbiDecoderDelegate::GetHmmScore(const StateNGram& ngram, uint64_t* new_history,
                                               uint64_t* /*context*/) {
  const DecodingState* state = ngram.node == nullptr ? nullptr : ngram.node->state;
  if (state == nullptr) return 0;
  if (language_model_ == nullptr) return state->generation_score + state->word_score;
  float model_score;
  if (new_history != nullptr) {
    model_score = language_model_->Lookup(ngram.history, state->word_id, new_history, nullptr);
  } else {
    // The two buffers are members reused from call to call, which saves allocations but rules out
    // concurrent calls on one delegate.
    const int count = ngram.GetNStates(&ngram_states_);
    const int known = std::min(count, model_order_);
    const int padding = model_order_ - known;
    std::fill_n(ngram_word_ids_.get(), padding,
                static_cast<nlp::lm::LMBase::WordId>(sentence_start_id_));
    // The newest words are taken from the end of the states. With order 3, one state gives two
    // sentence starts and the word; four states give no padding and drop the oldest.
    const size_t newest = ngram_states_.size() - static_cast<size_t>(known);
    for (int i = 0; i < known; ++i) {
      ngram_word_ids_[static_cast<size_t>(padding + i)] =
          ngram_states_[newest + static_cast<size_t>(i)]->word_id;
    }
    model_score = language_model_->LookupNGram(ngram_word_ids_.get(), model_order_, nullptr,
                                               nullptr);
  }
  // Only the word score is weighed against the model; the generation and extra scores are added in
  // full.
  return state->extra_score + (state->generation_score + CombineScores(*state, model_score));
}

int NGramViterbiDecoderDelegate::GetBeamWidth(int vertex) {
  if (vertex < 2) return beam_width_;
  // The product is truncated: a base of 10 gives 4 at vertex 2 and 1, from 1.6, at vertex 10. Far
  // along, the share approaches a tenth of the base.
  return static_cast<int>((0.6 / vertex + 0.1) * beam_width_);
}

// With a model, a node without a state or with a word id the model does not accept is turned away;
// without one, everything passes.
bool NGramViterbiDecoderDelegate::PrecheckNGram(const StateNGram& ngram) {
  if (language_model_ == nullptr) return true;
  const DecodingState* state = ngram.node == nullptr ? nullptr : ngram.node->state;
  return state != nullptr && language_model_->IsValidWordId(state->word_id);
}

uint64_t NGramViterbiDecoderDelegate::SentenceStartHistory() {
  return language_model_ == nullptr ? 0 : language_model_->SentenceStartHistory();
}

bool NGramViterbiDecoderDelegate::IsHistorySupported() {
  return language_model_ != nullptr && language_model_->IsHistorySupported();
}

int NGramViterbiDecoderDelegate::GetNgramOrder() {
  return language_model_ == nullptr ? 1 : language_model_->StoredMaxOrder();
}

// A node without a state does not end a path.
bool NGramViterbiDecoderDelegate::IsFinalState(const DecodingState* state) {
  return state != nullptr && state->IsAutoCompletion();
}

}  // namespace z18a_vuvir::engine::hmm
