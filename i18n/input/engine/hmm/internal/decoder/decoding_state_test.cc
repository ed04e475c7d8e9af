/*
 * Tests the ordering of decoding states, the forwarding of their questions to a provider, and the
 * names of the token feature enum. A fake provider derives its answers from the state's own
 * fields, so expected values follow from what each test sets.
 */
#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/token_feature_type.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Candidate type 7 for states whose word id is 7, else 2; words are "w" + word id.
class FakeProvider : public StateInfoProviderInterface {
 public:
  bool GetWord(const DecodingState* state, std::string* word) const override {
    *word = "w" + std::to_string(state->word_id);
    return true;
  }
  bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const override {
    *fingerprint = static_cast<uint16_t>(state->word_id * 3);
    return true;
  }
  int GetPrimaryDataSource(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data1);
  }
  int GetCandidateType(const DecodingState* state) const override {
    return state->word_id == 7 ? 7 : 2;
  }
};

TEST(DecodingStateTest, ComparatorPutsConfidentPathsFirst) {
  FakeProvider provider;
  DecodingState low;
  low.state_decoder = &provider;
  low.ranking_score = -5;
  // The copies keep the provider pointer, which GetCandidateType needs to answer 2 or 7 rather
  // than 0.
  DecodingState high = low;
  high.ranking_score = -1;
  DecodingState equal = high;
  DecodingState confident = low;
  confident.word_id = 7;
  const DecodingStateScoreComparator less;
  EXPECT_TRUE(less(high, low));
  EXPECT_FALSE(less(low, high));
  // Equal scores must give false both ways, or the comparator would not be a strict weak ordering
  // and could not be used for sorting.
  EXPECT_FALSE(less(high, equal));
  EXPECT_FALSE(less(equal, high));
  // The confident state wins with -5 against -1, because the candidate type is compared before the
  // score.
  EXPECT_TRUE(less(confident, high));
  EXPECT_FALSE(less(high, confident));
}

TEST(DecodingStateTest, QuestionsGoToTheProvider) {
  FakeProvider provider;
  DecodingState state;
  std::string word;
  uint16_t fingerprint = 0;
  // Without a provider GetWord fails and the candidate type is 0, which is not kAutoCompletion.
  EXPECT_FALSE(state.GetWord(&word));
  EXPECT_FALSE(state.IsAutoCompletion());
  state.state_decoder = &provider;
  state.word_id = 12;
  state.start_vertex = 1;
  state.end_vertex = 3;
  state.generation_score = -1.5f;
  state.word_score = -0.25f;
  state.ranking_score = -2;
  state.state_id = 9;
  ASSERT_TRUE(state.GetWord(&word));
  EXPECT_EQ(word, "w12");
  ASSERT_TRUE(state.GetWordFingerprint(&fingerprint));
  EXPECT_EQ(fingerprint, 36);
  const std::string text = state.DebugString();
  // The sum s is -1.5 + -0.25 = -1.75. Only the end is matched, because the address at the front
  // can change from run to run.
  EXPECT_THAT(text, ::testing::EndsWith(
                        ") sid:9 nid:    12 range:[  1-3  ] s: -1.7500 gs: -1.5000 ws: -0.2500 "
                        "ns:  -2.0000"));
  EXPECT_EQ(text.rfind("(0x", 0), 0u);
}

TEST(TokenFeatureTypeTest, NamesAndValues) {
  EXPECT_TRUE(proto::TokenFeatureType_IsValid(7));
  EXPECT_FALSE(proto::TokenFeatureType_IsValid(8));
  EXPECT_EQ(proto::TokenFeatureType_Name(proto::SPATIAL_CORRECTION_TOKEN),
            "SPATIAL_CORRECTION_TOKEN");
  EXPECT_EQ(proto::TokenFeatureType_Name(static_cast<proto::TokenFeatureType>(8)), "");
  proto::TokenFeatureType value = proto::UNKNOWN;
  // Parsing takes the exact enum name, so the spelling with TOKN gives 4 and the one with TOKEN is
  // refused.
  ASSERT_TRUE(proto::TokenFeatureType_Parse("MISSING_CORRECTION_TOKN", &value));
  EXPECT_EQ(value, 4);
  EXPECT_FALSE(proto::TokenFeatureType_Parse("MISSING_CORRECTION_TOKEN", &value));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
