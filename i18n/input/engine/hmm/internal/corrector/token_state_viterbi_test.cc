/*
 * Runs the token delegate inside a real Viterbi decoder, mostly over the small bigram model that
 * the shared fixture writes and loads. Each test builds its states on the stack, adds them by
 * vertex span, closes the end vertex with FinishAddState and then checks the best paths or their
 * absence. The decoder is handed pointers to the states, and the returned paths are compared by
 * those same pointers, so the states must outlive both.
 */
#include "i18n/input/engine/hmm/internal/corrector/token_state_viterbi.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/corrector/testing/correction_fixture.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::viterbi::Path;

class TokenViterbiTest : public testing::TokenModelTest {
 protected:
  TokenState State(const std::string& word, float score, int start, int end) const {
    return {Id(word), score, start, end};
  }
};

TEST_F(TokenViterbiTest, WithoutAModelEveryTransitionIsInvalid) {
  TokenViterbiDecoderDelegate delegate(10);
  EXPECT_EQ(delegate.GetNgramOrder(), 1);
  EXPECT_EQ(delegate.GetBeamWidth(7), 10);
  TokenViterbiDecoder decoder;
  decoder.Initialize({.nbest_size = 3}, &delegate);
  const TokenState a = State("zhong", -0.5f, 0, 1);
  decoder.AddState(0, 1, &a);
  decoder.FinishAddState(1);
  std::vector<Path<TokenState>> paths;
  decoder.GetBestPaths(1, &paths);
  ASSERT_EQ(paths.size(), 1u);
  // The state's own -0.5 does not show in the score: without a model the delegate returns the
  // invalid log-probability alone.
  EXPECT_FLOAT_EQ(paths[0].score, -100.0f);
}

// Two readings of the second syllable: the typed "gou" scores better alone, but the
// bigram after "zhong" puts "guo" first; both paths carry the states oldest first.
TEST_F(TokenViterbiTest, RanksTokenPathsByStateScoreAndNGram) {
  TokenViterbiDecoderDelegate delegate(10);
  delegate.set_language_model(lm_.get());
  TokenViterbiDecoder decoder;
  decoder.Initialize({.nbest_size = 3}, &delegate);
  decoder.RefreshData();
  EXPECT_EQ(delegate.GetNgramOrder(), 2);

  const TokenState zhong = State("zhong", -0.1f, 0, 5);
  const TokenState gou = State("gou", -0.2f, 5, 8);
  const TokenState guo = State("guo", -1.0f, 5, 8);
  decoder.AddState(0, 5, &zhong);
  decoder.AddState(5, 8, &gou);
  decoder.AddState(5, 8, &guo);
  decoder.FinishAddState(8);
  ASSERT_TRUE(decoder.HasBestPathEndAt(8));
  EXPECT_FALSE(decoder.HasBestPathEndAt(6));

  // The first token is scored as a plain unigram, with no sentence start in front of it.
  const float first = zhong.score + Lm({"zhong"});
  const float via_guo = first + guo.score + Lm({"zhong", "guo"});
  const float via_gou = first + gou.score + Lm({"zhong", "gou"});
  // By the list's figures "guo" adds -1.0 - 0.2 = -1.2 and "gou" adds -0.2 - 1.6 = -1.8, so the
  // bigram outweighs the better state score.
  ASSERT_GT(via_guo, via_gou);
  std::vector<Path<TokenState>> paths;
  decoder.GetBestPaths(8, &paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_THAT(paths[0].states, ::testing::ElementsAre(&zhong, &guo));
  EXPECT_NEAR(paths[0].score, via_guo, 1e-4);
  EXPECT_THAT(paths[1].states, ::testing::ElementsAre(&zhong, &gou));
  EXPECT_NEAR(paths[1].score, via_gou, 1e-4);
}

TEST_F(TokenViterbiTest, RejectsEmptySpansAndUnreachedStarts) {
  TokenViterbiDecoderDelegate delegate(10);
  delegate.set_language_model(lm_.get());
  TokenViterbiDecoder decoder;
  decoder.Initialize({.nbest_size = 3}, &delegate);
  decoder.RefreshData();
  const TokenState empty = State("zhong", 0, 1, 1);
  const TokenState stranded = State("guo", 0, 2, 3);
  lexora::testing::ScopedLogCapture log;
  decoder.AddState(1, 1, &empty);
  decoder.AddState(2, 3, &stranded);
  decoder.FinishAddState(3);
  // Only the empty span is logged. The state that starts at vertex 2, which no path reaches, is
  // dropped without a message.
  EXPECT_THAT(log.messages(), ::testing::ElementsAre("Invalid vertex range: 1, 1"));
  EXPECT_FALSE(decoder.HasBestPathEndAt(1));
  EXPECT_FALSE(decoder.HasBestPathEndAt(3));
}

TEST_F(TokenViterbiTest, ZeroBestCountDisablesTheDecoder) {
  TokenViterbiDecoderDelegate delegate(10);
  delegate.set_language_model(lm_.get());
  TokenViterbiDecoder decoder;
  // With a best count of zero, even a valid state from vertex 0 leaves no path at its end.
  decoder.Initialize({.nbest_size = 0}, &delegate);
  const TokenState zhong = State("zhong", 0, 0, 1);
  decoder.AddState(0, 1, &zhong);
  decoder.FinishAddState(1);
  EXPECT_FALSE(decoder.HasBestPathEndAt(1));
  std::vector<Path<TokenState>> paths;
  decoder.AppendBestPaths(1, &paths);
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
