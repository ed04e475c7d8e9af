/*
 * Checks both decoders against the real library search with a delegate that makes a path's score
 * the sum of its states' word scores, so expected scores and orders can be worked out by hand. The
 * states are locals that outlive the decoder's use of them, and paths are compared by state
 * address.
 */
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

// A unigram-like model: each state adds its word score.
class WordScoreDelegate : public StateViterbiDelegate {
 public:
  // The generation score is left out here, so it can reach a path's score only through the sum
  // stored in a joint state.
  float GetHmmScore(const lib::viterbi::NGram<DecodingState>& ngram, uint64_t*,
                    uint64_t*) override {
    return ngram.node->state->word_score;
  }
  int GetBeamWidth(int) override { return 100; }
  bool PrecheckNGram(const lib::viterbi::NGram<DecodingState>&) override { return true; }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return false; }
  int GetNgramOrder() override { return 2; }
  bool IsFinalState(const DecodingState*) override { return false; }
};

DecodingState ScoredState(int start, int end, float score, uint16_t flags = 0, uint32_t word_id = 10) {
  DecodingState state;
  state.start_vertex = static_cast<int16_t>(start);
  state.end_vertex = static_cast<int16_t>(end);
  state.word_score = score;
  // Not zero, so that a joint state which failed to add it would change the expected score.
  state.generation_score = 0.5f;
  state.flags = flags;
  state.word_id = word_id;
  return state;
}

TEST(StateViterbiDecoderTest, SecondarySearchTakesFlaggedStatesAndComesFirst) {
  constexpr uint16_t kBoth = DecodingState::kSecondaryFlag | DecodingState::kConfidentFlag;
  const DecodingState plain = ScoredState(0, 1, -1);
  // Carries one of the two flags, so it must appear among the main paths only.
  const DecodingState secondary_only = ScoredState(0, 1, -3, DecodingState::kSecondaryFlag);
  const DecodingState flagged = ScoredState(0, 1, -2, kBoth);
  WordScoreDelegate delegate;
  ViterbiDecoder decoder;
  decoder.Initialize({3, 0, 0, false}, &delegate, 2);
  ASSERT_TRUE(decoder.has_secondary_decoder());
  decoder.ResetFrom(0);
  for (const DecodingState* s : {&plain, &secondary_only, &flagged}) decoder.AddState(0, 1, s);
  decoder.FinishAddState(1);

  std::vector<StatePath> paths(1);  // an earlier path keeps its source
  decoder.AppendBestPaths(1, &paths);
  // The earlier path, one secondary path and three main ones.
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[0].source, 0);
  EXPECT_EQ(paths[1].states, std::vector<const DecodingState*>{&flagged});
  EXPECT_EQ(paths[1].source, 1);
  std::vector<const DecodingState*> main;
  for (size_t i = 2; i < paths.size(); ++i) {
    EXPECT_EQ(paths[i].source, 0);
    main.push_back(paths[i].states.front());
  }
  // Ordered by score, -1, -2, -3, not in the order of adding.
  EXPECT_EQ(main, std::vector<const DecodingState*>({&plain, &flagged, &secondary_only}));
  // Unlike appending, this replaces the contents: the earlier path is gone and four remain.
  decoder.GetBestPaths(1, &paths);
  EXPECT_EQ(paths.size(), 4u);

  decoder.Initialize({3, 0, 0, false}, &delegate);
  EXPECT_FALSE(decoder.has_secondary_decoder());
}

TEST(SkippableViterbiDecoderTest, SkippableStatesJoinTheStateAfterThem) {
  const DecodingState skip = ScoredState(0, 1, -1, 0, SkippableViterbiDecoder::kSkippableWordId);
  const DecodingState after = ScoredState(1, 3, -2);
  const DecodingState other = ScoredState(0, 1, -4);
  // The first run has no ordinary state ending at 1, so the later state can be reached only
  // through the skippable one. The second run adds one, which opens a second path.
  for (const bool plain_end_at_1 : {false, true}) {
    WordScoreDelegate delegate;
    SkippableViterbiDecoder decoder;
    decoder.Initialize({4, 0, 0, false}, &delegate);
    decoder.ResetFrom(0);
    decoder.AddState(0, 1, &skip);
    if (plain_end_at_1) decoder.AddState(0, 1, &other);
    decoder.AddState(1, 3, &after);
    decoder.FinishAddState(3);
    std::vector<StatePath> paths;
    decoder.GetBestPaths(3, &paths);
    // The joint path scores -2 and the one through the other state -4 + -2 = -6, so the joint path
    // is first in both runs.
    ASSERT_EQ(paths.size(), plain_end_at_1 ? 2u : 1u);
    // The joint state scores the skipped state's generation and word scores with its own.
    EXPECT_FLOAT_EQ(paths[0].score, (0.5f - 1) + (0.5f - 2));
    EXPECT_EQ(paths[0].states, std::vector<const DecodingState*>({&skip, &after}));
    if (plain_end_at_1) {
      EXPECT_EQ(paths[1].states, std::vector<const DecodingState*>({&other, &after}));
    }
    // The skippable state alone ends no path.
    decoder.GetBestPaths(1, &paths);
    // The one path here, in the second run, is the ordinary state's.
    EXPECT_EQ(paths.size(), plain_end_at_1 ? 1u : 0u);
    // Decoding again from vertex 2 keeps what ends at 1.
    decoder.ResetFrom(2);
    // Just the state ending at 3 was dropped and needs adding again; its chains are rebuilt from
    // the skippable state still held at 1.
    decoder.AddState(1, 3, &after);
    decoder.FinishAddState(3);
    decoder.GetBestPaths(3, &paths);
    EXPECT_EQ(paths.size(), plain_end_at_1 ? 2u : 1u);
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
