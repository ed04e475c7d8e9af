#include "i18n/input/engine/hmm/internal/decoder/candidate_segments.h"

#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;

// Words "w<id>".
class WordDecoder : public FieldStateDecoder {
 public:
  bool GetWord(const DecodingState* state, std::string* word) const override {
    *word = "w" + std::to_string(state->word_id);
    return true;
  }
};

// One token per vertex a state spans.
class VertexTokens : public SegmentTokenBuilderInterface<std::string> {
 public:
  // The end vertex is left out: a state from 3 to 5 yields "t3" and "t4", so neighbouring words
  // share no token.
  void GetTokensFromDecodingState(const DecodingState& state, std::vector<std::string>* tokens) const override {
    for (int v = state.start_vertex; v < state.end_vertex; ++v) tokens->push_back("t" + std::to_string(v));
  }
  std::string TokenOfRange(const lib::lattice::Range&) const override { return ""; }
};

class NoSelection : public StateSelectionInterface {
 public:
  // No state counts as selected, which keeps selection out of the expected results.
  bool IsStateSelected(const DecodingState&) const override { return false; }
};

TEST(CandidateSegmentsTest, OneSegmentPerWord) {
  const WordDecoder decoder;
  // The paths and candidates hold pointers to these states, and a deque does not move them as more
  // are added.
  std::deque<DecodingState> states;
  const auto state = [&](int start, int end, uint32_t word) {
    DecodingState& s = states.emplace_back();
    s.state_decoder = &decoder;
    s.start_vertex = static_cast<int16_t>(start);
    s.end_vertex = static_cast<int16_t>(end);
    s.word_id = word;
    return &s;
  };
  ScoredStatePathVector paths;
  Candidate viterbi(&paths);
  lib::viterbi::Path<DecodingState> path;
  // Each state starts where the one before it ends, which the range check below relies on.
  path.states = {state(0, 2, 1), state(2, 3, 2), state(3, 5, 3)};
  viterbi.AddViterbiStatePath(path, -1, false);
  lib::viterbi::Path<DecodingState> other;
  // Only the first path is turned into segments, so word 9 must not show up in the result.
  other.states = {state(0, 5, 9)};
  viterbi.AddViterbiStatePath(other, -2, false);
  ScoredStatePathVector empty_paths;
  const std::vector<Candidate> candidates = {viterbi, Candidate(state(0, 5, 4)), Candidate(&empty_paths)};

  const NoSelection selection;
  const VertexTokens tokens;
  const BasicSegmentBuilder<std::string> builder(selection, tokens);
  CandidateSegments<std::string> table(builder);
  // The first call sizes the table for all three candidates. Later calls with a list of the same
  // size do not resize it, so this reference stays valid through the calls that follow.
  const auto& segments = table.BuildSegmentsForCandidate(0, candidates);
  ASSERT_EQ(segments.size(), 3u);
  std::vector<std::string> words;
  for (size_t i = 0; i < segments.size(); ++i) {
    words.push_back(segments[i].converted_string);
    if (i > 0) {
      EXPECT_EQ(segments[i].range[0], segments[i - 1].range[1]);
    }
  }
  EXPECT_THAT(words, ElementsAre("w1", "w2", "w3"));
  EXPECT_THAT(segments[2].tokens, ElementsAre("t3", "t4"));
  EXPECT_EQ(&table.BuildSegmentsForCandidate(0, candidates), &segments);  // kept

  const auto& single = table.BuildSegmentsForCandidate(1, candidates);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].converted_string, "w4");
  // A Viterbi candidate without paths gives an empty list rather than an error. An empty entry
  // does not count as built, so the next request looks at the candidate again.
  EXPECT_TRUE(table.BuildSegmentsForCandidate(2, candidates).empty());

  // Swapped along with the candidates.
  table.Swap(0, 1, candidates.size());
  const std::vector<Candidate> swapped = {candidates[1], candidates[0], candidates[2]};
  // Both entries are already filled, so they are returned without a look at the new list. Had the
  // table not been swapped too, index 0 would still give the three segments of the Viterbi
  // candidate.
  EXPECT_EQ(table.BuildSegmentsForCandidate(0, swapped).size(), 1u);
  EXPECT_EQ(table.BuildSegmentsForCandidate(1, swapped).size(), 3u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
