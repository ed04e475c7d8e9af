/*
 * Checks path scoring and segment building on hand-made states, with no lattice or decoder behind
 * them. SegmentState fills plain fields that the provider reads back as word, source and candidate
 * type, while the fake selection and token builder give the real segment builder predictable
 * answers. The expected values therefore follow directly from the numbers passed to SegmentState.
 */
#include "i18n/input/engine/hmm/internal/decoder/segment.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

// Words "w<id>", data source decoder_data1, candidate type decoder_data2.
class SegmentStateProvider : public StateInfoProviderInterface {
 public:
  bool GetWord(const DecodingState* state, std::string* word) const override {
    *word = "w" + std::to_string(state->word_id);
    return true;
  }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data1);
  }
  int GetCandidateType(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data2);
  }
};

// Tokens are texts: one per vertex a state spans, or "range a-b".
class FakeTokenBuilder : public SegmentTokenBuilderInterface<std::string> {
 public:
  void GetTokensFromDecodingState(const DecodingState& state,
                                  std::vector<std::string>* tokens) const override {
    // The end vertex is exclusive: a state from 0 to 2 gives t0 and t1, and the state starting at
    // 2 repeats neither.
    for (int v = state.start_vertex; v < state.end_vertex; ++v) tokens->push_back("t" + std::to_string(v));
  }
  std::string TokenOfRange(const lib::lattice::Range& range) const override {
    return "range " + std::to_string(range.begin) + "-" + std::to_string(range.end);
  }
};

class FakeSelection : public StateSelectionInterface {
 public:
  // Depends on the word id alone, so in the chain below just the middle segment comes out
  // converted.
  bool IsStateSelected(const DecodingState& state) const override { return state.word_id == 2; }
};

// The default flags let a state pass the primary source check; passing 0 makes it fail.
DecodingState SegmentState(int start, int end, uint32_t word, int source = 0, uint16_t flags = 1,
                    int type = 1) {
  // Static because each state keeps a raw pointer to the provider and is returned by value, so the
  // provider must outlive this call.
  static const SegmentStateProvider provider;
  DecodingState state;
  state.state_decoder = &provider;
  state.start_vertex = static_cast<int16_t>(start);
  state.end_vertex = static_cast<int16_t>(end);
  state.word_id = word;
  state.decoder_data1 = static_cast<uint32_t>(source);
  state.decoder_data2 = static_cast<uint32_t>(type);
  state.flags = flags;
  return state;
}

TEST(ScoredStatePathVectorTest, ScoreRangeAndSources) {
  const DecodingState a = SegmentState(0, 2, 1), b = SegmentState(2, 3, 2), c = SegmentState(3, 5, 3);
  ScoredStatePathVector paths(-3);
  EXPECT_EQ(paths.score(), -3);
  paths.AddStatePath({&a, &b, &c}, -2);
  EXPECT_EQ(paths.score(), -2);
  // A lower score leaves the best one alone: max(-7, -2) is -2.
  paths.AddStatePath({&a}, -7);
  EXPECT_EQ(paths.score(), -2);
  paths.AddStatePath({&b}, -1);
  EXPECT_EQ(paths.score(), -1);
  // The range still comes from the first path, from a's start to c's end, although the path added
  // last covers only 2 to 3.
  EXPECT_EQ(paths.GetStartVertexIndex(), 0);
  EXPECT_EQ(paths.GetEndVertexIndex(), 5);
  // The three-state path alone decides this result. Once allowed it is skipped, and the single
  // states a and b agree on source 0.
  EXPECT_FALSE(paths.IsFromSingleSource(false));
  EXPECT_TRUE(paths.IsFromSingleSource(true));

  const DecodingState other_source = SegmentState(0, 1, 4, 1);
  // Has the same source 0 as a and b, so the missing flag is what makes its case false.
  const DecodingState not_primary = SegmentState(0, 1, 5, 0, 0);
  struct Case {
    std::vector<const DecodingState*> singles;
    bool single_source;
  };
  // The last case has no paths at all: with nothing to disagree, the answer is true.
  for (const Case& c : std::vector<Case>{{{&a, &b}, true},
                                         {{&a, &other_source}, false},
                                         {{&not_primary}, false},
                                         {{}, true}}) {
    ScoredStatePathVector v;
    for (const DecodingState* s : c.singles) v.AddStatePath({s}, 0);
    EXPECT_EQ(v.IsFromSingleSource(false), c.single_source);
  }
  const ScoredStatePathVector empty;
  EXPECT_EQ(empty.GetStartVertexIndex(), 0);
  EXPECT_EQ(empty.GetEndVertexIndex(), 0);
}

TEST(SegmentTest, SegmentsOfAStatePathChain) {
  const FakeSelection selection;
  const FakeTokenBuilder tokens;
  const BasicSegmentBuilder<std::string> builder(selection, tokens);
  // The segments keep pointers to these states, so the array has to live as long as they do. Type
  // 6 on the last state is the one that IsTokenFullyMatched rejects.
  const DecodingState path[] = {SegmentState(0, 2, 1), SegmentState(2, 3, 2), SegmentState(3, 5, 3, 0, 1, 6)};
  std::vector<BasicSegment<std::string>> segments;
  for (const DecodingState& state : path) segments.emplace_back(builder, &state);
  ASSERT_EQ(segments.size(), 3u);
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].converted_string, "w" + std::to_string(i + 1));
    EXPECT_TRUE(segments[i].is_convertible);
    EXPECT_FALSE(segments[i].is_targeted);
    if (i > 0) {
      // Neighbouring segments must meet at a shared vertex, as the states of one path do: 0-2,
      // 2-3, 3-5.
      EXPECT_EQ(segments[i].range[0], segments[i - 1].range[1]);
    }
  }
  EXPECT_EQ(segments[0].tokens, std::vector<std::string>({"t0", "t1"}));
  EXPECT_FALSE(segments[0].is_converted);
  EXPECT_TRUE(segments[1].is_converted);
  EXPECT_TRUE(segments[1].IsTokenFullyMatched());
  EXPECT_FALSE(segments[2].IsTokenFullyMatched());  // a Viterbi auto-completion

  BasicSegment<std::string> range_segment;
  // Set before the build to show that a range build leaves the text in place, unlike a state
  // build, which clears it first.
  range_segment.set_converted_string("kept");
  builder.GetSegmentFromRange({4, 6}, &range_segment);
  EXPECT_EQ(range_segment.tokens, std::vector<std::string>{"range 4-6"});
  EXPECT_EQ(range_segment.decoding_state, nullptr);
  EXPECT_FALSE(range_segment.is_convertible);
  EXPECT_EQ(range_segment.converted_string, "kept");
  EXPECT_TRUE(range_segment.IsTokenFullyMatched());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
