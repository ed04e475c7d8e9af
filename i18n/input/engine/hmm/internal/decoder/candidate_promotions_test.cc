/*
 * Checks the score sums, promotions, swaps, highlight and rerank on small hand-built lists. The
 * fixture owns the states and paths that candidates point to, and most list tests compare the
 * joined candidate texts before and after a call. Scores are picked so that one condition at a
 * time decides the outcome. The rerank test also depends on order: the fake model data is enrolled
 * first, then the model is built, and it scores nothing until its data has been refreshed.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_promotions.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// Candidates hold pointers to states and path vectors, so the fixture keeps both in deques, where
// adding at the end does not move existing elements. With plain vectors, a later helper call could
// leave earlier candidates dangling.
class PromotionTest : public ::testing::Test {
 protected:
  // The returned pointer stays valid until the fixture is destroyed, so tests may adjust the state
  // after making it, as the highlight test does with the end vertex.
  DecodingState* State(float generation, float word, uint16_t flags = 0) {
    DecodingState& state = states_.emplace_back();
    state.generation_score = generation;
    state.word_score = word;
    state.flags = flags;
    return &state;
  }
  // The ranking score is set on the state before the candidate is built from it. The trailing
  // arguments run score, generation, word, so a test that cares about the last two must also pass
  // a score.
  Candidate StateCandidate(const std::string& text, CandidateType type, uint16_t flags = 0, float score = 0,
                           float generation = 0, float word = 0) {
    DecodingState* state = State(generation, word, flags);
    state->ranking_score = score;
    Candidate c(type, state);
    c.set_cached_string(text);
    return c;
  }
  Candidate Viterbi(const std::string& text, std::vector<const DecodingState*> states) {
    ScoredStatePathVector& paths = vectors_.emplace_back();
    Candidate c(&paths);
    lib::viterbi::Path<DecodingState> path;
    path.states = std::move(states);
    // The -1 given here is the ranking score that the rerank test expects to find on Viterbi
    // candidates the model did not score.
    c.AddViterbiStatePath(path, -1, false);
    c.set_cached_string(text);
    return c;
  }
  // Joins the texts with single spaces, so one string comparison checks both the content and the
  // order of a list.
  static std::string Texts(const std::vector<Candidate>& candidates) {
    std::string out;
    for (const Candidate& c : candidates) out += (out.empty() ? "" : " ") + c.cached_string();
    return out;
  }

  std::deque<DecodingState> states_;
  std::deque<ScoredStatePathVector> vectors_;
};

TEST_F(PromotionTest, ScoresAndConfidence) {
  Candidate viterbi = Viterbi("ab", {State(-1, -2), State(-3, -4)});
  viterbi.set_channel_score_offset(0.5);
  // The channel sum is -1 - 3 = -4, and the offset of 0.5 lifts it to -3.5.
  EXPECT_FLOAT_EQ(GetCandidateChannelScore(viterbi), -3.5);
  EXPECT_FLOAT_EQ(GetCandidateWordScore(viterbi), -6);
  float channel = 0;
  float word = 0;
  GetCandidateDetailedScore(viterbi, &channel, &word);
  EXPECT_FLOAT_EQ(channel, -4);
  EXPECT_FLOAT_EQ(word, -6);
  const Candidate state = StateCandidate("c", CandidateStatus::STATE, 0, 0, -20, -10);
  EXPECT_FLOAT_EQ(GetCandidateChannelScore(state), -20);
  EXPECT_FLOAT_EQ(GetCandidateWordScore(state), -10);

  // Against an unknown first word of four input characters the baseline is
  // -1.2 * 4 + 5.52 / 4 - 19 = -22.42; the channel sums leave the offset out.
  EXPECT_FLOAT_EQ(GetConfidenceLevel(state, viterbi, 4), -30 + 4 + 22.42f);
  // Uncapped, this would be -10 + 4 + 22.42 = 16.42.
  EXPECT_FLOAT_EQ(GetConfidenceLevel(viterbi, viterbi, 4), 0);  // capped
  // Against a known first word its word score is the baseline.
  const Candidate known = StateCandidate("k", CandidateStatus::STATE, Candidate::kKnownWordState, 0, -1, -2);
  // The known word's score of -2 replaces the length formula, giving -27.
  EXPECT_FLOAT_EQ(GetConfidenceLevel(state, known, 4), -30 + 1 + 2);
}

TEST_F(PromotionTest, ConfidentPromotion) {
  constexpr uint16_t kKnown = Candidate::kKnownWordState;
  // One row per reason to promote or refuse. Apart from the promoted rows, each changes one input
  // so that a single check stops the move.
  struct Case {
    std::string name;
    float threshold;
    uint16_t first_flags;
    CandidateType third_type;
    uint16_t third_flags;
    std::string third_text;
    float third_word;
    std::string order;
  };
  // The first is confident with channel score -1; its input is 4 long, so against its
  // baseline of -22.42 a word score of -20 gives a level of -20 + 1 + 22.42 = 3.42,
  // capped at 0, and -30 gives -6.58.
  const Case cases[] = {
      {"promoted", -1, 0, CandidateStatus::STATE, kKnown, "xy", -20, "xy c1 c2"},
      {"below threshold", -1, 0, CandidateStatus::STATE, kKnown, "xy", -30, "c1 c2 xy"},
      {"threshold not negative", 0, 0, CandidateStatus::STATE, kKnown, "xy", -20, "c1 c2 xy"},
      {"first a known word", -1, kKnown, CandidateStatus::STATE, kKnown, "xy", -20, "c1 c2 xy"},
      {"out of vocabulary", -1, 0, CandidateStatus::STATE, 0, "xy", -20, "c1 c2 xy"},
      {"completion of another length", -1, 0, CandidateStatus::AUTO_COMPLETION, kKnown, "x", -20, "c1 c2 x"},
      {"completion of a close length", -1, 0, CandidateStatus::AUTO_COMPLETION, kKnown, "xyz", -20, "xyz c1 c2"},
  };
  for (const Case& test : cases) {
    // The second entry is confident too, so the search has to pass over it, and a promoted third
    // entry must land ahead of both.
    std::vector<Candidate> list = {
        StateCandidate("c1", CandidateStatus::CONFIDENT_TOKEN_PATH, test.first_flags, 0, -1, -1),
        StateCandidate("c2", CandidateStatus::CONFIDENT_TOKEN_PATH),
        StateCandidate(test.third_text, test.third_type, test.third_flags, 0, 0, test.third_word)};
    // Every index reports length 4, so a completion may differ by at most 2 code points: "x"
    // differs by 3 and stays, "xyz" differs by 1 and moves.
    PromoteConfidentCandidate(test.threshold, [](size_t) { return 4; }, &list);
    EXPECT_EQ(Texts(list), test.order) << test.name;
  }
}

TEST_F(PromotionTest, SwapsAndHigherScorePromotion) {
  constexpr uint16_t kKnown = Candidate::kKnownWordState;
  // A higher-scored known candidate after a confident known first word.
  std::vector<Candidate> list = {StateCandidate("a", CandidateStatus::CONFIDENT_TOKEN_PATH, kKnown, -5),
                                 StateCandidate("b", CandidateStatus::STATE, 0, -1),
                                 StateCandidate("c", CandidateStatus::STATE, kKnown, -1)};
  // The search ends at b, so c is not tried although it is known and scores -1 against -5.
  PromoteHigherScoredAfterConfident(&list);
  EXPECT_EQ(Texts(list), "a b c");  // b is the first non-confident one, and unknown
  // Making b known removes the only obstacle, and the same call now moves it ahead of a.
  list[1] = StateCandidate("b", CandidateStatus::STATE, kKnown, -1);
  PromoteHigherScoredAfterConfident(&list);
  EXPECT_EQ(Texts(list), "b a c");

  // The literal spelling of the input comes first.
  std::vector<Candidate> literal = {StateCandidate("ni", CandidateStatus::STATE),
                                    StateCandidate("你", CandidateStatus::CONFIDENT_TOKEN_PATH, kKnown)};
  // The first candidate already spells its own input, which blocks the swap even though the second
  // spells its input as well.
  SwapLiteralCandidate([](size_t i) { return i == 0 ? std::string("ni") : std::string("你"); }, &literal);
  EXPECT_EQ(Texts(literal), "ni 你");
  // Now both inputs read the same as the second candidate, so the first no longer matches and the
  // two change places.
  SwapLiteralCandidate([](size_t) { return std::string("你"); }, &literal);
  EXPECT_EQ(Texts(literal), "你 ni");

  // A user-dictionary second candidate that sorts first.
  std::vector<Candidate> user = {StateCandidate("x", CandidateStatus::STATE, 0, -3),
                                 StateCandidate("y", CandidateStatus::STATE, Candidate::kUserDictionaryState, -2)};
  // Higher scores sort first, so y at -2 goes before x at -3.
  const CandidateOrder by_score = [](const Candidate& a, const Candidate& b) {
    return a.ranking_score() > b.ranking_score();
  };
  SwapUserDictionaryCandidate(by_score, &user);
  EXPECT_EQ(Texts(user), "y x");
  SwapUserDictionaryCandidate(by_score, &user);  // the first is the user's now
  EXPECT_EQ(Texts(user), "y x");
}

TEST_F(PromotionTest, HighlightOfTheSecondCandidate) {
  LatticeBestPathToEndRecorder recorder(4);
  recorder.AddEdge({0, 3, -0.5f});
  proto::DecoderSetting setting;
  setting.set_candidate_highlight_strategy(proto::DecoderSetting::DEFAULT_HIGHLIGHT_HIGHEST_NORMALIZED_SCORE);
  setting.mutable_suggestion_setting()->set_highlight_word_score_threshold(-5);
  // Builds fresh states on each call. The first ends at vertex 2 and the second at 3, so with the
  // range 0 to 3 only the second earns the full-range score.
  const auto list = [&](float second_word_score, uint16_t first_flags) {
    DecodingState* first = State(0, 0, first_flags);
    first->end_vertex = 2;
    DecodingState* second = State(0, second_word_score, Candidate::kKnownWordState);
    second->end_vertex = 3;
    std::vector<Candidate> candidates = {Candidate(first), Candidate(second)};
    return candidates;
  };
  // The second reaches the range end, the first does not.
  EXPECT_EQ(GetHighlightedCandidateIndex(setting, {0, 3}, &recorder, list(-1, 0)), 1);
  // A word score of -6 is not above the threshold of -5, so the comparison is never reached.
  EXPECT_EQ(GetHighlightedCandidateIndex(setting, {0, 3}, &recorder, list(-6, 0)), 0);
  // A known first word ends the call before the second candidate is looked at.
  EXPECT_EQ(GetHighlightedCandidateIndex(setting, {0, 3}, &recorder, list(-1, Candidate::kKnownWordState)), 0);
  // Its single known word in a Viterbi candidate counts too.
  std::vector<Candidate> viterbi = list(-1, 0);
  // The word sits alone in its path and carries the known flag, which is what makes a Viterbi
  // candidate eligible.
  DecodingState* word = State(0, -1, Candidate::kKnownWordState);
  word->end_vertex = 3;
  viterbi[1] = Viterbi("w", {word});
  EXPECT_EQ(GetHighlightedCandidateIndex(setting, {0, 3}, &recorder, viterbi), 1);
  // The same list that gave 1 now gives 0, so the strategy setting alone turns the highlight off.
  setting.clear_candidate_highlight_strategy();
  EXPECT_EQ(GetHighlightedCandidateIndex(setting, {0, 3}, &recorder, list(-1, 0)), 0);
}

TEST_F(PromotionTest, RerankTakesTheNetworksSequenceScore) {
  DataManager data_manager;
  SettingManager setting_manager;
  // Enrolment fills both managers that the model is then constructed with, so it has to succeed
  // before the rest means anything.
  ASSERT_TRUE(EnrollFakeRerankModel("zh-en", "u", &data_manager, &setting_manager));
  RerankLstmModel model(&data_manager, &setting_manager, "zh-en", "u");

  const auto make = [&] {
    std::vector<Candidate> list = {Viterbi("we are", {State(0, 0), State(0, 0)}),
                                   StateCandidate("here", CandidateStatus::STATE, 0, -50),
                                   Viterbi("we x", {State(0, 0), State(0, 0)})};
    return list;
  };
  // Leaves the sequence of any other text untouched. The state candidate is never passed in,
  // because the rerank skips it first.
  const auto build_sequence = [](Candidate* c) {
    if (c->cached_string() == "we are") c->cached_sequence() = {"we", "are"};
    if (c->cached_string() == "we x") c->cached_sequence() = {"we", "x"};  // x is unknown
  };
  std::vector<Candidate> before = make();
  // The model exists but is not initialised, so the call returns before building any sequence.
  RerankViterbiCandidates(&model, build_sequence, &before);  // not loaded yet
  EXPECT_FLOAT_EQ(before[0].ranking_score(), -1);

  ASSERT_TRUE(model.RefreshData());
  ASSERT_TRUE(model.Initialized());
  // A new list is made so that the scores checked below can come only from this call.
  std::vector<Candidate> list = make();
  RerankViterbiCandidates(&model, build_sequence, &list);
  EXPECT_FLOAT_EQ(list[0].ranking_score(), -(1.0f + 10 + 11));
  EXPECT_FLOAT_EQ(list[1].ranking_score(), -50);  // a state candidate keeps its score
  EXPECT_FLOAT_EQ(list[2].ranking_score(), -1);   // the network refuses the unknown word
  // A single candidate is not reranked.
  std::vector<Candidate> single = {Viterbi("we are", {State(0, 0)})};
  // With fewer than two candidates there is no order to improve, and the call returns even though
  // the model is ready.
  RerankViterbiCandidates(&model, build_sequence, &single);
  EXPECT_FLOAT_EQ(single[0].ranking_score(), -1);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
