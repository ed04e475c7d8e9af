/*
 * Checks the step-wise beam search against small log-probability tables whose outcome can be
 * worked out by hand. Most tests follow the same path: Params builds a configuration, Initialize
 * sizes the search, Step is fed one table per step, and the picked ids, parent rows and finished
 * hypotheses are compared. A fixture shares one three-token run between the scoring tests, so that
 * those differ only in coverage weight and attention. The later tests exercise on their own the
 * pruned top-k list, the two orderings and the debug texts that the search builds on.
 */
#include "quorrel/device/ops/beam_search.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device::ops {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Id 2 ends a path here. The margin decides whether it may: the tests pass 10 to let paths finish
// and 0 to keep every row running. Fields not set keep the defaults of the message, the length
// penalty exponent among them.
BeamSearchParams Params(int batch_size, int beam_size, float eos_margin) {
  BeamSearchParams params;
  params.set_batch_size(batch_size);
  params.set_beam_size(beam_size);
  params.set_eos_id(2);
  params.set_eos_margin(eos_margin);
  return params;
}

// One sentence, one beam, ids 0..2 with 2 the end: the path 0 0 2 with log-probability -1
// per token, attention (0.4, 0.2) at every step.
class ThreeTokenPath : public ::testing::Test {
 protected:
  // Initializes `search` and drives it through all three steps. The first failing step's status is
  // returned at once, otherwise the answer of the last step, which is the one that must say the
  // search may stop.
  absl::StatusOr<bool> Run(BeamSearch& search, float coverage_weight, bool with_attention) {
    BeamSearchParams params = Params(1, 1, /*eos_margin=*/10.0f);
    params.set_coverage_penalty_weight(coverage_weight);
    EXPECT_THAT(search.Initialize(/*attention_size=*/2, /*max_steps=*/3, params), IsOk());
    const std::vector<std::vector<float>> grid = {{-1, -5, -100}, {-1, -5, -100}, {-5, -6, -1}};
    const std::vector<float> attention = {0.4f, 0.2f};
    absl::StatusOr<bool> done;
    for (int step = 0; step < 3; ++step) {
      std::vector<int32_t> ids, parents;
      done = search.Step(step, {2}, {false}, grid[step],
                         with_attention ? attention : std::vector<float>(), &ids, &parents);
      if (!done.ok()) return done;
      EXPECT_THAT(parents, ElementsAre(0));
      // Holds at the last step too, where id 2 is best at -1: the ending path goes to the finished
      // list, and the live row is filled with the best id that does not end it, 0 at -5.
      EXPECT_THAT(ids, ElementsAre(0));
    }
    return done;
  }
};

TEST_F(ThreeTokenPath, LengthNormalizedScore) {
  BeamSearch search;
  EXPECT_THAT(Run(search, /*coverage_weight=*/0.0f, true), IsOkAndHolds(true));
  std::vector<std::vector<Hypothesis>> top = search.GetTopHypotheses();
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(top[0].size(), 1u);
  const Hypothesis& h = top[0][0];
  EXPECT_THAT(h.seq_ids, ElementsAre(0, 0, 2));
  EXPECT_THAT(h.scores, ElementsAre(-1, -1, -1));
  // The sum -3 is divided by ((3 + 5) / 5)^a. With a = 0.2 that is 1.6^0.2, about 1.09856, which
  // gives -2.73085. Coverage has weight 0 here and adds nothing.
  EXPECT_NEAR(h.normalized_score, -2.73085f, 1e-5);
  ASSERT_EQ(h.atten_probs.size(), 3u);
  for (const auto& row : h.atten_probs) EXPECT_THAT(row, ElementsAre(0.4f, 0.2f));
  // The best finished score is the plain sum of the log-probabilities, not the length-normalized
  // -2.73085.
  EXPECT_FLOAT_EQ(search.best_finished_scores()[0], -3.0f);
}

TEST_F(ThreeTokenPath, CoveragePenalty) {
  BeamSearch search;
  EXPECT_THAT(Run(search, /*coverage_weight=*/0.2f, true), IsOkAndHolds(true));
  // Coverage (1.2, 0.6) clamps to (0.5, 0.5).
  EXPECT_NEAR(search.GetTopHypotheses()[0][0].normalized_score, -3.00811f, 1e-5);
}

TEST_F(ThreeTokenPath, MissingAttentionCountsAsZeroCoverage) {
  BeamSearch search;
  EXPECT_THAT(Run(search, /*coverage_weight=*/0.2f, false), IsOkAndHolds(true));
  const Hypothesis h = search.GetTopHypotheses()[0][0];
  // Without attention both coverages are 0 and clamp to 0.001, so each position costs 0.2 x
  // log(0.001), about -1.38. The lower clamp keeps the logarithm finite.
  EXPECT_NEAR(h.normalized_score, -2.73085f + 0.2f * 2 * std::log(0.001f), 1e-4);
  for (const auto& row : h.atten_probs) EXPECT_THAT(row, ElementsAre(0.0f, 0.0f));
}

TEST(BeamSearchTest, ZeroEosMarginFinishesNothing) {
  BeamSearch search;
  ASSERT_THAT(search.Initialize(2, 3, Params(1, 1, /*eos_margin=*/0.0f)), IsOk());
  std::vector<int32_t> ids;
  // The end id is the best candidate at every step, yet is never accepted.
  for (int step = 0; step < 3; ++step) {
    EXPECT_THAT(search.Step(step, {2}, {false}, {-3, -2, -1}, {}, &ids, nullptr),
                IsOkAndHolds(false));
    EXPECT_THAT(ids, ElementsAre(1));
  }
  // With nothing finished, the sentence still reads as this very low score, which any ordinary
  // log-probability sum beats.
  EXPECT_FLOAT_EQ(search.best_finished_scores()[0], -1e36f);
  EXPECT_THAT(search.GetTopHypotheses(), ElementsAre(IsEmpty()));
}

TEST(BeamSearchTest, RowsSlotMajorWithTies) {
  BeamSearch search;
  ASSERT_THAT(search.Initialize(1, 2, Params(/*batch_size=*/2, /*beam_size=*/2, 0.0f)), IsOk());
  std::vector<int32_t> ids, parents;
  // Step 0 expands only rows 0 and 1 (one per sentence); rows 2 and 3 are ignored.
  EXPECT_THAT(
      search.Step(0, {1, 1}, {false, false, false, false},
                  {-1, -2, -3, /**/ -3, -0.5, -2, /**/ 0, 0, 0, /**/ 0, 0, 0}, {}, &ids, &parents),
      IsOkAndHolds(false));
  // Rows are ordered by slot, then sentence: row 0 is sentence 0's best (id 0, -1), row 1 sentence
  // 1's best (id 1, -0.5), and rows 2 and 3 are their second choices at -2 and -3. Had rows 2 and
  // 3 been expanded, their log-probabilities of 0 would have won.
  EXPECT_THAT(ids, ElementsAre(0, 1, 1, 0));
  EXPECT_THAT(parents, ElementsAre(0, 1, 0, 1));

  // Sentence 0: (row 2, id 0) -2.1 first, then the tie at -6 goes to the smaller id.
  // Sentence 1: the tie at -1.5 from row 1 again goes to the smaller id.
  EXPECT_THAT(search.Step(1, {1, 1}, {false, false, false, false},
                          {-5, -5, -9, /**/ -1, -1, -9, /**/ -0.1, -9, -9, /**/ -9, -9, -9}, {},
                          &ids, &parents),
              IsOkAndHolds(false));
  EXPECT_THAT(ids, ElementsAre(0, 0, 0, 1));
  // Parents name rows of the previous step. Sentence 0 now leads with the path from its second
  // slot, row 2 (-2 - 0.1), ahead of row 0 (-1 - 5), while both of sentence 1's picks extend row 1
  // and row 3 dies out.
  EXPECT_THAT(parents, ElementsAre(2, 1, 0, 1));
}

TEST(BeamSearchTest, LowerScoringTerminalCandidateIsKept) {
  BeamSearchParams params = Params(1, 1, /*eos_margin=*/10.0f);
  params.set_alt_eos_id(3);
  BeamSearch search;
  ASSERT_THAT(search.Initialize(1, 1, params), IsOk());
  std::vector<int32_t> ids;
  // The set mask makes id 3 end the row as well as id 2. A row yields at most one finished
  // candidate, and ids are visited in rising order, so 3 replaces 2. Ids 0 and 1 are left for the
  // live row, and 0 wins with -4.
  ASSERT_THAT(search.Step(0, {1}, {true}, {-4, -9, -1, -2}, {}, &ids, nullptr), IsOk());
  const auto top = search.GetTopHypotheses();
  ASSERT_EQ(top[0].size(), 1u);
  EXPECT_THAT(top[0][0].seq_ids, ElementsAre(3));  // -2 beat by -1, but stored later
  EXPECT_THAT(ids, ElementsAre(0));
  // Without the mask the alternative id is an ordinary token.
  BeamSearch unmasked;
  ASSERT_THAT(unmasked.Initialize(1, 1, params), IsOk());
  ASSERT_THAT(unmasked.Step(0, {1}, {false}, {-4, -9, -1, -2}, {}, &ids, nullptr), IsOk());
  EXPECT_THAT(unmasked.GetTopHypotheses()[0][0].seq_ids, ElementsAre(2));
  // Id 3 is now an ordinary token and, at -2, the best one that does not end the path.
  EXPECT_THAT(ids, ElementsAre(3));
}

TEST(BeamSearchTest, NaNRowYieldsNoCandidate) {
  BeamSearch search;
  ASSERT_THAT(search.Initialize(1, 2, Params(2, 1, 0.0f)), IsOk());
  std::vector<int32_t> ids, parents;
  EXPECT_THAT(search.Step(0, {1, 1}, {false, false}, {kNaN, kNaN, kNaN, /**/ -1, kNaN, -7}, {},
                          &ids, &parents),
              IsOk());
  // Sentence 0 had nothing: its row stays zeroed. Sentence 1 skips the NaN.
  EXPECT_THAT(ids, ElementsAre(0, 0));
  // The ids alone cannot tell a zeroed row from a real pick of id 0. Parent 1 shows that row 1 was
  // chosen from sentence 1's own row, whereas row 0 holds only zeros.
  EXPECT_THAT(parents, ElementsAre(0, 1));
  // A step of nothing but NaN is survived as well.
  EXPECT_THAT(
      search.Step(1, {1, 1}, {false, false}, std::vector<float>(6, kNaN), {}, &ids, &parents),
      IsOk());
  EXPECT_THAT(search.GetTopHypotheses(), ElementsAre(IsEmpty(), IsEmpty()));
}

TEST(BeamSearchTest, NoRepeatedRunOfTwoIds) {
  // Two sentences of one row each; ids 0, 1 and 3 (2 ends, but a margin of 0 finishes
  // nothing). Each row would say its favourite id forever.
  BeamSearchParams params = Params(/*batch_size=*/2, /*beam_size=*/1, /*eos_margin=*/0.0f);
  params.set_no_repeat_ngram_size(2);
  BeamSearch search;
  ASSERT_THAT(search.Initialize(1, 5, params), IsOk());
  // The same table is fed at every step, so a change of the chosen id can come only from the
  // barred runs, not from the scores.
  const std::vector<float> log_probs = {-0.1f, -0.5f, -9, -1, /**/ -0.5f, -0.1f, -9, -1};
  std::vector<std::vector<int32_t>> paths(2);
  for (int step = 0; step < 5; ++step) {
    std::vector<int32_t> ids;
    ASSERT_THAT(search.Step(step, {1, 1}, {false, false}, log_probs, {}, &ids, nullptr), IsOk());
    // With a beam of one, each row only ever extends itself, so the path can be collected by row
    // without following parents.
    for (int r = 0; r < 2; ++r) paths[r].push_back(ids[r]);
  }
  // "0 0" may not come back once said, then neither "0 1": the third choice is taken. Each
  // row is barred by its own path only.
  EXPECT_THAT(paths[0], ElementsAre(0, 0, 1, 0, 3));
  // The mirror image of row 0, with ids 0 and 1 exchanged. At the last step the path 1 1 0 1 has
  // already followed 1 by both 1 and 0, so both are barred, and 3 at -1 is taken.
  EXPECT_THAT(paths[1], ElementsAre(1, 1, 0, 1, 3));
}

TEST(BeamSearchTest, EmptySlotsStopAtOnce) {
  BeamSearch search;
  ASSERT_THAT(search.Initialize(1, 5, Params(2, 1, 0.0f)), IsOk());
  std::vector<int32_t> ids;
  // Length 0 marks both sentences as empty slots, so the search may stop after the first of five
  // steps although no path has finished.
  EXPECT_THAT(search.Step(0, {0, 0}, {false, false}, {-1, -2, -3, -1, -2, -3}, {}, &ids, nullptr),
              IsOkAndHolds(true));
}

TEST(BeamSearchTest, Errors) {
  BeamSearch search;
  EXPECT_THAT(search.Initialize(1, 1, Params(1, 0, 0.0f)),
              StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(search.Initialize(1, 1, Params(0, 1, 0.0f)),
              StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(search.Initialize(-1, 1, Params(1, 1, 0.0f)),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // One step of one row would hold 2^20 values, and 2^20 steps make 2^40 floats: each argument is
  // valid alone, only the product is too large.
  EXPECT_THAT(search.Initialize(1 << 20, 1 << 20, Params(1, 1, 0.0f)),
              StatusIs(absl::StatusCode::kResourceExhausted));
  // The full product is 2^120, beyond 64 bits. The size check has to notice this without a wrapped
  // product passing for a small one.
  EXPECT_THAT(search.Initialize(1 << 30, 1 << 30, Params(1 << 30, 1 << 30, 0.0f)),
              StatusIs(absl::StatusCode::kResourceExhausted));

  // The same object is initialized again after the refusals. One sentence with two beams gives two
  // rows, so the valid input below is 2 x 3 log-probabilities, two mask entries and either 4
  // attention values or none.
  ASSERT_THAT(search.Initialize(2, 1, Params(1, 2, 0.0f)), IsOk());
  std::vector<int32_t> ids = {42};
  const std::vector<float> log_probs = {-1, -2, -3, -1, -2, -3};
  struct {
    const char* name;
    std::vector<int32_t> lengths;
    std::vector<bool> mask;
    std::vector<float> log_probs;
    std::vector<float> atten;
  } bad[] = {
      {"source lengths", {1, 1}, {false, false}, log_probs, {}},
      {"source longer than attention", {3}, {false, false}, log_probs, {}},
      {"mask", {1}, {false}, log_probs, {}},
      {"too few log-probabilities", {1}, {false, false}, {-1}, {}},
      {"attention size", {1}, {false, false}, log_probs, {0.5f, 0.5f}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(search.Step(0, c.lengths, c.mask, c.log_probs, c.atten, &ids, nullptr),
                StatusIs(absl::StatusCode::kInvalidArgument));
    EXPECT_THAT(ids, ElementsAre(42));  // unchanged
  }
  // The refused calls left the search usable: step 0 still succeeds. It uses up the only step
  // allowed, so the next call must fail.
  ASSERT_THAT(search.Step(0, {1}, {false, false}, log_probs, {}, &ids, nullptr), IsOk());
  EXPECT_THAT(search.Step(1, {1}, {false, false}, log_probs, {}, &ids, nullptr),
              StatusIs(absl::StatusCode::kResourceExhausted, "Reached maximum number of steps"));
}

TEST(TopKTest, ThresholdAfterFirstPrune) {
  CandidateTopK top(2);
  // Ids and parents are equal throughout, so the order rests on the global score alone.
  auto hyp = [](float g) { return Hyp{0, 0, 0, g, g}; };
  EXPECT_EQ(top.Add(hyp(-1)), std::numeric_limits<float>::lowest());
  EXPECT_EQ(top.Add(hyp(-4)), std::numeric_limits<float>::lowest());
  // Three elements are held, more than k, but pruning waits for 2k = 4. Until then there is no
  // k-th best to compare with, and everything is appended.
  EXPECT_EQ(top.Add(hyp(-2)), std::numeric_limits<float>::lowest());
  EXPECT_EQ(top.Add(hyp(-3)), -2.0f);  // 4 held: pruned to -1, -2
  EXPECT_TRUE(top.pruned());
  EXPECT_EQ(top.Add(hyp(-5)), -2.0f);  // not better than the 2nd best: dropped
  EXPECT_EQ(top.items().size(), 2u);
  EXPECT_EQ(top.Add(hyp(-1.5)), -2.0f);  // appended; the threshold holds until the next prune
  // Three elements are held at this point: -1, -2 and the late -1.5. The final cut drops -2, which
  // until now had served as the threshold.
  top.ShrinkAndSort();
  ASSERT_EQ(top.items().size(), 2u);
  EXPECT_EQ(top.items()[0].global_score, -1.0f);
  EXPECT_EQ(top.items()[1].global_score, -1.5f);
}

TEST(OrderTest, TiesAndNaN) {
  HigherScore higher;
  // The fields run beam, parent, id, score, global score. The first entry has the larger parent
  // row, 5 against 0, and still wins by its id.
  EXPECT_TRUE(higher(Hyp{0, 5, 1, 0, -1}, Hyp{0, 0, 2, 0, -1}));  // smaller id
  EXPECT_TRUE(higher(Hyp{0, 1, 2, 0, -1}, Hyp{0, 3, 2, 0, -1}));  // then smaller parent
  // Equal entries must not precede each other: the standard sort and selection algorithms need a
  // strict order.
  EXPECT_FALSE(higher(Hyp{0, 1, 2, 0, -1}, Hyp{0, 1, 2, 0, -1}));
  // The NaN entry has the smaller id, yet loses: NaN is settled before ids are looked at.
  EXPECT_TRUE(higher(Hyp{0, 0, 9, 0, -1e30f}, Hyp{0, 0, 0, 0, kNaN}));
  EXPECT_FALSE(higher(Hyp{0, 0, 0, 0, kNaN}, Hyp{0, 0, 9, 0, -1e30f}));

  BetterTerminatedHyp better;
  Hypothesis short_one{0, {1, 2}, {}, -1.0f, {}};
  Hypothesis long_one{0, {1, 1, 2}, {}, -1.0f, {}};
  EXPECT_TRUE(better(short_one, long_one));
  EXPECT_FALSE(better(long_one, short_one));
}

TEST(DebugStringTest, Texts) {
  EXPECT_EQ((Hyp{1, 2, 3, -0.1f, -1.25f}).DebugString(), "1 2 3 -0.1 -1.25");
  Hypothesis h{4, {7, 2}, {-0.1234567f, -1.0f}, 0.1f, {}};
  // Scores here are cut to six significant digits, so -0.1234567 appears as -0.123457, unlike the
  // round-trip form of Hyp.
  EXPECT_EQ(h.DebugString(),
            "beam_id = 4, seq_ids = [7,2], scores = [-0.123457,-1], normalized_score = 0.1");
}

}  // namespace
}  // namespace quorrel::device::ops
