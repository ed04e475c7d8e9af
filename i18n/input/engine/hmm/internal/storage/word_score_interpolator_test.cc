/*
 * Checks how system, optional and user word scores are blended in log space: first the three-term
 * addition against a double precision sum, then the weights, then whole entries. The expected user
 * weight is q N / (q N + 3), with q the expected probability and N the quota. What remains is
 * split 0.8333 to 0.1667 between the system and optional scores.
 */
#include "i18n/input/engine/hmm/internal/storage/word_score_interpolator.h"

#include <cmath>

#include "gtest/gtest.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using EntryData = GenerationModelInterface::EntryData;

double LogSumExp(double a, double b, double c) {
  return std::log(std::exp(a) + std::exp(b) + std::exp(c));
}

TEST(FastLogSpaceAddTest, MatchesTheExactSumWherePrecisionAllows) {
  // exp(-23) is about 1e-10, far below the spacing of floats near 1, so the result must be exactly
  // 0.
  EXPECT_EQ(FastLogSpaceAdd(0.0f, -23.0f, -23.0f), 0.0f);
  for (const float a : {0.0f, -0.5f, -7.25f, -40.0f}) {
    EXPECT_NEAR(FastLogSpaceAdd(a, a, a), a + std::log(3.0), 1e-4) << a;
  }
  // The first three cases put the largest term in each position in turn, so a dependence on
  // argument order would show.
  const float cases[][3] = {{-1, -2, -3}, {-3, -1, -2}, {-2, -3, -1}, {-5, -5, -0.1f},
                            {-0.1f, -30, -30}, {-12, -11.5f, -60}};
  for (const auto& c : cases) {
    EXPECT_NEAR(FastLogSpaceAdd(c[0], c[1], c[2]), LogSumExp(c[0], c[1], c[2]), 1e-4)
        << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(WordScoreInterpolatorTest, WeightsFollowTheQuotaAndTheProbability) {
  WordScoreInterpolator interpolator;
  const float initial[] = {interpolator.user_weight(), interpolator.system_weight(),
                           interpolator.optional_weight()};
  EXPECT_NEAR(initial[0], std::log(0.0002 / 3.0002), 1e-6);

  // q N = 3: half the weight goes to the user dictionaries.
  interpolator.UpdateQuota(15000);
  EXPECT_EQ(interpolator.quota(), 15000u);
  EXPECT_NEAR(interpolator.user_weight(), std::log(0.5), 1e-6);
  EXPECT_NEAR(interpolator.system_weight(), std::log(0.8333 * 0.5), 1e-6);
  EXPECT_NEAR(interpolator.optional_weight(), std::log(0.1667 * 0.5), 1e-6);

  // 0 differs from the stored quota, so the weights of quota 1 come back.
  interpolator.UpdateQuota(0);
  EXPECT_EQ(interpolator.quota(), 1u);
  EXPECT_EQ(interpolator.user_weight(), initial[0]);
  EXPECT_EQ(interpolator.system_weight(), initial[1]);
  EXPECT_EQ(interpolator.optional_weight(), initial[2]);

  // No UpdateQuota comes before the next read: the new probability must reach the weights by
  // itself, at the stored quota of 1.
  interpolator.set_expected_prob_to_beat(0.003f);
  EXPECT_NEAR(interpolator.user_weight(), std::log(0.003 / 3.003), 1e-6);
  interpolator.UpdateQuota(1000);  // q N = 3 again
  EXPECT_NEAR(interpolator.user_weight(), std::log(0.5), 1e-6);
}

TEST(WordScoreInterpolatorTest, InterpolatesPresentScoresAndStandsInForMissingOnes) {
  WordScoreInterpolator interpolator;
  interpolator.UpdateQuota(15000);
  interpolator.set_user_share(std::log(0.25f));
  const double p = 0.5;

  EntryData system_only;
  system_only.system_score = -2.0f;
  const float score = interpolator.InterpolateWordScore(&system_only);
  EXPECT_EQ(score, system_only.interpolated_score);
  // The user share is not added to a missing user score.
  EXPECT_NEAR(score,
              LogSumExp(-2.0 + std::log(0.8333 * (1 - p)), -23.0 + std::log(0.1667 * (1 - p)),
                        -23.0 + std::log(p)),
              1e-4);

  EntryData all;
  all.system_score = -4.0f;
  all.user_score = -1.0f;
  all.optional_score = -3.0f;
  // In numbers: 0.5 * (0.01526 + 0.00830) + 0.125 * 0.36788 is about 0.0578, whose log is about
  // -2.85.
  EXPECT_NEAR(interpolator.InterpolateWordScore(&all),
              std::log((1 - p) * (0.8333 * std::exp(-4.0) + 0.1667 * std::exp(-3.0)) +
                       p * 0.25 * std::exp(-1.0)),
              1e-4);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
