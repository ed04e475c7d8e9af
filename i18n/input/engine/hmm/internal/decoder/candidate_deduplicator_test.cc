/*
 * Checks how same-text candidates are merged, replaced, dropped or kept side by side, using
 * hand-made states and paths. The fixture fixes the range to begin 0, end 3, presets each text and
 * sorts by ranking score, so every outcome follows from the ends, scores, flags and types a test
 * passes in. Results are read from the return value of each add, the stored candidates and their
 * source masks, where every source has its own bit and a joined mask shows who contributed.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_deduplicator.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DeduplicatorTest : public ::testing::Test {
 protected:
  // The text function returns only the preset string, so a candidate needs its text before it is
  // added.
  DeduplicatorTest()
      : dedup_([](Candidate* c) -> const std::string& { return c->cached_string(); },
               // A higher ranking score sorts first.
               [](const Candidate& a, const Candidate& b) { return a.ranking_score() > b.ranking_score(); }) {
    dedup_.Reset({0, 3});
  }

  // The deque keeps earlier states in place as it grows, which matters because candidates hold
  // pointers to them.
  DecodingState* State(int start, int end, float score, int32_t mask, uint16_t flags = 0) {
    DecodingState& state = states_.emplace_back();
    state.state_decoder = &decoder_;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.ranking_score = score;
    // The tests read this value back as the candidate's source mask.
    state.decoder_data3 = mask;
    state.flags = flags;
    return &state;
  }
  static Candidate Text(Candidate c, const std::string& text) {
    c.set_cached_string(text);
    return c;
  }
  // The score of 0 has no effect here: it is used only when one Viterbi candidate joins another.
  bool AddState(const std::string& text, DecodingState* state, CandidateType type = CandidateStatus::STATE) {
    return dedup_.AddCandidate(Text(Candidate(type, state), text), 0);
  }
  bool AddViterbi(const std::string& text, std::vector<const DecodingState*> path, float score) {
    auto paths = std::make_unique<ScoredStatePathVector>();
    Candidate c(paths.get());
    lib::viterbi::Path<DecodingState> p;
    p.states = std::move(path);
    c.AddViterbiStatePath(p, score, false);
    // Moving the unique pointer leaves the vector at its address, so the candidate's pointer to it
    // stays valid.
    return dedup_.AddCandidate(Text(c, text), score, std::move(paths));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Candidate& c : dedup_.candidates()) texts.push_back(c.cached_string());
    return texts;
  }

  FieldStateDecoder decoder_;
  std::deque<DecodingState> states_;
  CandidateDeduplicator dedup_;
};

TEST_F(DeduplicatorTest, EqualPriorityStatesMergeKeepingTheBetter) {
  EXPECT_TRUE(AddState("ab", State(0, 3, -5, 0x1)));
  EXPECT_TRUE(AddState("cd", State(0, 3, -1, 0x8)));
  EXPECT_TRUE(AddState("ab", State(0, 3, -2, 0x2)));   // better: copied over
  EXPECT_FALSE(AddState("ab", State(0, 3, -9, 0x4)));  // worse: merged
  EXPECT_THAT(Texts(), ElementsAre("ab", "cd"));
  const Candidate& ab = dedup_.candidates()[0];
  EXPECT_FLOAT_EQ(ab.ranking_score(), -2);
  // 0x1 | 0x2 | 0x4: the overwrite and the merge both join the masks.
  EXPECT_EQ(ab.data_sources(), 0x7u);
  EXPECT_THAT(dedup_.duplicated_indices(), IsEmpty());
}

TEST_F(DeduplicatorTest, ViterbiCandidatesOfOneTextShareTheirPaths) {
  const DecodingState* a = State(0, 1, -1, 0x1);
  const DecodingState* b = State(1, 3, -1, 0x2);
  const DecodingState* ab = State(0, 3, -3, 0x4);
  EXPECT_TRUE(AddViterbi("ab", {a, b}, -4));
  EXPECT_FALSE(AddViterbi("ab", {ab}, -3));
  // The reference below relies on there being one entry, and it stays valid because no later add
  // appends another.
  ASSERT_EQ(dedup_.candidates().size(), 1u);
  const Candidate& merged = dedup_.candidates()[0];
  EXPECT_EQ(merged.GetStatePaths()->paths().size(), 2u);
  // The better of -4 and -3.
  EXPECT_FLOAT_EQ(merged.ranking_score(), -3);
  // The shorter of the two-state path and the one-state path.
  EXPECT_EQ(merged.min_path_length(), 1);
  // A state already a one-state path of the Viterbi candidate is not added again.
  EXPECT_FALSE(AddState("ab", const_cast<DecodingState*>(ab)));
  EXPECT_EQ(dedup_.candidates().size(), 1u);
  // The same state text as a state of its own is merged into the Viterbi candidate.
  EXPECT_FALSE(AddState("ab", State(0, 3, -8, 0x10)));
  // The paths are {a, b}, {ab} and the new state, which has the same text but another address.
  EXPECT_EQ(merged.GetStatePaths()->paths().size(), 3u);
  // 0x4 | 0x10, from the one-state paths; the bits 0x1 and 0x2 of the two-state path are absent.
  EXPECT_EQ(merged.data_sources(), 0x14u);
}

TEST_F(DeduplicatorTest, OtherEndVertex) {
  // Equal priority: the later one replaces the earlier only when it sorts first.
  EXPECT_TRUE(AddState("ab", State(0, 2, -3, 0x1)));
  // -4 sorts after -3, so the entry ending at 2 stays.
  EXPECT_FALSE(AddState("ab", State(0, 3, -4, 0x2)));
  EXPECT_EQ(dedup_.candidates()[0].GetEndVertexIndex(), 2);
  EXPECT_TRUE(AddState("ab", State(0, 3, -1, 0x2)));
  ASSERT_EQ(dedup_.candidates().size(), 1u);
  EXPECT_EQ(dedup_.candidates()[0].GetEndVertexIndex(), 3);
  // A lower priority (corrected) only lends its mask.
  EXPECT_FALSE(AddState("ab", State(0, 1, 0, 0x8, Candidate::kCorrectedState)));
  // The corrected state has the best score, 0, yet loses, because priority is compared before
  // score.
  EXPECT_EQ(dedup_.candidates()[0].GetEndVertexIndex(), 3);
  // 0x2 | 0x8. The first state's 0x1 went when it was replaced at equal priority.
  EXPECT_EQ(dedup_.candidates()[0].data_sources(), 0xau);
  // A higher priority replaces.
  EXPECT_TRUE(AddState("ab", State(0, 2, -7, 0x10), CandidateStatus::CONFIDENT_TOKEN_PATH));
  // The score of -7 is the worst so far and still wins through its type.
  EXPECT_EQ(dedup_.candidates()[0].type(), CandidateStatus::CONFIDENT_TOKEN_PATH);
  // 0xa | 0x10: a replacement by priority joins the masks.
  EXPECT_EQ(dedup_.candidates()[0].data_sources(), 0x1au);
  EXPECT_THAT(dedup_.duplicated_indices(), IsEmpty());
}

TEST_F(DeduplicatorTest, OtherEndVertexKeptAndMarked) {
  dedup_.set_keep_same_text_candidates_of_other_ranges(true);
  EXPECT_TRUE(AddState("ab", State(0, 2, -3, 0x1)));
  EXPECT_TRUE(AddState("cd", State(0, 2, -3, 0x1)));
  EXPECT_TRUE(AddState("ab", State(0, 3, -1, 0x2)));
  EXPECT_THAT(Texts(), ElementsAre("ab", "cd", "ab"));
  // Both "ab" entries are marked, the earlier one at 0 and the new one at 2; "cd" at 1 is not.
  EXPECT_THAT(dedup_.duplicated_indices(), ElementsAre(0, 2));
  // The same end still merges.
  EXPECT_FALSE(AddState("ab", State(0, 3, -6, 0x4)));
  // 0x2 | 0x4. Entry 0 has the same text but ends at 2, so it is passed over and entry 2 takes the
  // merge.
  EXPECT_EQ(dedup_.candidates()[2].data_sources(), 0x6u);
}

TEST_F(DeduplicatorTest, KnownWordFlagSurvivesPriorityChanges) {
  constexpr uint16_t kKnown = Candidate::kKnownWordState;
  // A confident candidate without the flag takes the replaced one's.
  EXPECT_TRUE(AddState("ab", State(0, 3, -3, 0x1, kKnown)));
  EXPECT_TRUE(AddState("ab", State(0, 3, -9, 0x2), CandidateStatus::CONFIDENT_TOKEN_PATH));
  // The replacement's own state lacks the flag, so it can only come from the entry it replaced.
  EXPECT_TRUE(dedup_.candidates()[0].single_known_word());
  EXPECT_EQ(dedup_.candidates()[0].type(), CandidateStatus::CONFIDENT_TOKEN_PATH);
  EXPECT_EQ(dedup_.candidates()[0].data_sources(), 0x3u);
  // A kept confident candidate without the flag takes a lower one's.
  EXPECT_TRUE(AddState("cd", State(0, 3, -9, 0x1), CandidateStatus::CONFIDENT_TOKEN_PATH));
  EXPECT_FALSE(AddState("cd", State(0, 3, -1, 0x4, kKnown)));
  // Here the confident entry stays and the dropped candidate hands over its flag.
  EXPECT_TRUE(dedup_.candidates()[1].single_known_word());
  EXPECT_EQ(dedup_.candidates()[1].data_sources(), 0x5u);
}

TEST_F(DeduplicatorTest, Fingerprints) {
  DecodingState* at_start = State(0, 2, -1, 0);
  at_start->word_id = 77;
  Candidate by_word(at_start);
  by_word.set_cached_string("ab");
  // The state starts at vertex 0, the range start, so its word id is the fingerprint.
  EXPECT_EQ(dedup_.GetCandidateFingerPrint(&by_word), 77);
  // Elsewhere, or without a word fingerprint, the text decides.
  DecodingState* later = State(1, 2, -1, 0);
  later->word_id = 77;
  Candidate by_text = Text(Candidate(later), "ab");
  ScoredStatePathVector paths;
  Candidate viterbi = Text(Candidate(&paths), "ab");
  // A state starting at 1 and a Viterbi candidate both fall back to the text and so can meet.
  EXPECT_EQ(dedup_.GetCandidateFingerPrint(&by_text), dedup_.GetCandidateFingerPrint(&viterbi));
  Candidate other = Text(Candidate(&paths), "abc");
  EXPECT_NE(dedup_.GetCandidateFingerPrint(&other), dedup_.GetCandidateFingerPrint(&viterbi));
  // Different fingerprints never meet: the same text under a word fingerprint is new.
  EXPECT_TRUE(dedup_.AddCandidate(by_word, 0));
  EXPECT_TRUE(dedup_.AddCandidate(by_text, 0));
  // Both texts are "ab", but one is filed under 77 and the other under its text CRC.
  EXPECT_EQ(dedup_.candidates().size(), 2u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
