/*
 * Blends up to three natural-log scores of a word into one. A changed quota or expected
 * probability goes through UpdateWeights, which refreshes all three weights together;
 * InterpolateWordScore then only reads them, adds each to its score and sums the results with
 * FastLogSpaceAdd.
 */
#include "i18n/input/engine/hmm/internal/storage/word_score_interpolator.h"

#include <algorithm>
#include <cmath>

#include "i18n/input/engine/hmm/internal/storage/fast_math.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr float kLog2E = 1.442695f;
constexpr float kLn2 = 0.6931472f;
constexpr float kMissingScore = -23.0f;

}  // namespace

// The largest term m is factored out, so its own share is the 1 in r and the other exponents are
// at most 0. Three zeros give r = 3 and a result of about 1.0986, ln 3.
float FastLogSpaceAdd(float a, float b, float c) {
  float m, x, y;
  if (a > b) {
    if (a > c) {
      m = a, x = b, y = c;
    } else {
      m = c, x = a, y = b;
    }
  } else if (b > c) {
    m = b, x = a, y = c;
  } else {
    m = c, x = a, y = b;
  }
  const float r = 1.0f + FastMathClass::FastExp2((x - m) * kLog2E) +
                  FastMathClass::FastExp2((y - m) * kLog2E);
  return m + FastMathClass::FastLog2(r) * kLn2;
}

void WordScoreInterpolator::UpdateQuota(uint64_t n) {
  if (n == quota_) return;
  // A quota of 0 would make p zero and its logarithm minus infinity.
  quota_ = std::max<uint64_t>(n, 1);
  UpdateWeights();
}

void WordScoreInterpolator::ForceUpdateQuota() {
  quota_ = std::max<uint64_t>(quota_, 1);
  UpdateWeights();
}

void WordScoreInterpolator::set_expected_prob_to_beat(float prob) {
  if (prob == expected_prob_to_beat_) return;
  expected_prob_to_beat_ = prob;
  UpdateWeights();
}

void WordScoreInterpolator::UpdateWeights() {
  const float n = static_cast<float>(quota_);
  const float q = expected_prob_to_beat_;
  // With q = 0.0002 and N = 15000, q N is 3 and p is 0.5.
  const float p = q * n / (n * q + 3.0f);
  user_weight_ = logf(p);
  const float rest = logf(1.0f - p);
  system_weight_ = system_base_weight_ + rest;
  optional_weight_ = optional_base_weight_ + rest;
}

float WordScoreInterpolator::InterpolateWordScore(
    GenerationModelInterface::EntryData* entry) const {
  using EntryData = GenerationModelInterface::EntryData;
  const float s =
      entry->system_score == EntryData::kInvalidScore ? kMissingScore : entry->system_score;
  const float o = entry->optional_score == EntryData::kInvalidScore ? kMissingScore
                                                                     : entry->optional_score;
  // The share is added only to a real score; a missing one stays at exactly -23.
  const float u = entry->user_score == EntryData::kInvalidScore
                      ? kMissingScore
                      : entry->user_score + user_share_;
  entry->interpolated_score =
      FastLogSpaceAdd(s + system_weight_, o + optional_weight_, u + user_weight_);
  return entry->interpolated_score;
}

}  // namespace z18a_vuvir::engine::hmm
