// One score for a word that a system, a user and an optional dictionary may each know:
// the user dictionaries together weigh p, which grows with the entries they hold (the
// quota N) and with the probability q a user word is expected to need,
//   p = q N / (q N + 3),
// each user dictionary its share of p by size, and the system and optional dictionaries
// split 1 - p as 0.8333 : 0.1667. A missing score counts as -23.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_SCORE_INTERPOLATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_SCORE_INTERPOLATOR_H_

#include <cstdint>

#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

// ln(e^a + e^b + e^c) through the fast-math tables: three table exponentials, one table
// logarithm.
float FastLogSpaceAdd(float a, float b, float c);

class WordScoreInterpolator {
 public:
  static constexpr float kDefaultExpectedProbToBeat = 0.0002f;

  WordScoreInterpolator() = default;
  virtual ~WordScoreInterpolator() = default;

  // The quota becomes max(n, 1) and the weights follow; nothing when n is the quota.
  void UpdateQuota(uint64_t n);
  // Recomputes the weights whether or not anything changed.
  void ForceUpdateQuota();
  void set_expected_prob_to_beat(float prob);
  // ln of this user dictionary's part of the quota.
  void set_user_share(float share) { user_share_ = share; }

  // Writes and returns the entry's interpolated score.
  float InterpolateWordScore(GenerationModelInterface::EntryData* entry) const;

  float expected_prob_to_beat() const { return expected_prob_to_beat_; }
  uint64_t quota() const { return quota_; }
  float user_weight() const { return user_weight_; }
  float system_weight() const { return system_weight_; }
  float optional_weight() const { return optional_weight_; }
  float user_share() const { return user_share_; }

 private:
  void UpdateWeights();

  float expected_prob_to_beat_ = kDefaultExpectedProbToBeat;
  uint64_t quota_ = 1;
  float user_weight_ = -9.615872f;            // ln p for q = 0.0002, N = 1
  float optional_base_weight_ = -1.7915595f;  // ln 0.1667
  float system_base_weight_ = -0.18236156f;   // ln 0.8333
  float system_weight_ = -0.18242820f;
  float optional_weight_ = -1.7916261f;
  float user_share_ = 0.0f;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_WORD_SCORE_INTERPOLATOR_H_
