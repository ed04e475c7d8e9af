/*
 * Builds candidates with known end vertices, types, flags and scores, and checks the tier, the
 * order inside a tier and the final list order they lead to. The first tests call the scorers
 * directly, so an expected number can be traced to one boost or one range rule. Later tests put
 * simple lambdas in place of the real strategies to isolate the comparator's tie-breaks and the
 * two sorting stages, and the last one goes through a decoder setting to see which scorers it
 * picks. Candidates point into states and path vectors held by a factory, so the factory has to
 * live as long as they do.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_ranking.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// Owns the states and path vectors of the candidates it makes.
class CandidateFactory {
 public:
  // The type goes into decoder_data1, so the state itself also says whether it is a completion.
  // The start vertex is left alone, as the scorers tested here work from the end vertex.
  DecodingState* State(int end, CandidateType type = CandidateStatus::STATE, uint16_t flags = 0,
                       uint64_t id = 0) {
    // A deque keeps its elements in place when it grows at the back, so pointers handed out
    // earlier stay valid. A vector could move the states and leave earlier candidates dangling.
    DecodingState& state = states_.emplace_back();
    state.state_decoder = &decoder_;
    state.end_vertex = static_cast<int16_t>(end);
    state.decoder_data1 = static_cast<uint32_t>(type);
    state.flags = flags;
    state.state_id = id;
    return &state;
  }
  Candidate StateCandidate(int end, CandidateType type, float score, const std::string& text = "ab",
                           uint16_t flags = 0, uint64_t id = 0) {
    DecodingState* state = State(end, type, flags, id);
    state->ranking_score = score;
    Candidate c(type, state);
    // The text is set by hand because the single-character rules and the list-order test read it.
    // The default "ab" is two characters long, so a candidate is not a single character unless a
    // test asks for it.
    c.set_cached_string(text);
    return c;
  }
  // Each inner list is one path and each number the end vertex of one state: {{2, 4}} is a single
  // path of two words ending at 4, while {{4}} is a single path of one word. The flags go to every
  // state of every path.
  Candidate Viterbi(std::vector<std::vector<int>> path_ends, float score, const std::string& text = "ab",
                    uint16_t flags = 0) {
    // The candidate keeps the address of this vector, so it too needs a container that does not
    // move its elements.
    ScoredStatePathVector& paths = vectors_.emplace_back();
    Candidate c(&paths);
    for (const std::vector<int>& ends : path_ends) {
      lib::viterbi::Path<DecodingState> path;
      for (int end : ends) path.states.push_back(State(end, CandidateStatus::STATE, flags));
      // The last argument marks the path as not confident, so a test that wants the confident
      // Viterbi type sets it on the candidate afterwards.
      c.AddViterbiStatePath(path, score, false);
    }
    c.set_cached_string(text);
    return c;
  }

 private:
  FieldStateDecoder decoder_;
  std::deque<DecodingState> states_;
  std::deque<ScoredStatePathVector> vectors_;
};

// The cases cover lead bytes announcing one to four bytes. "字a" fails because its lead byte
// announces three bytes and the text has four; the last case announces three and has two. The
// empty text has no lead byte and must be rejected as well.
TEST(CandidateRankingTest, SingleUtf8Character) {
  EXPECT_TRUE(IsSingleUtf8Character("a"));
  EXPECT_TRUE(IsSingleUtf8Character("\xc3\xa9"));
  EXPECT_TRUE(IsSingleUtf8Character("字"));
  EXPECT_TRUE(IsSingleUtf8Character("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(IsSingleUtf8Character(""));
  EXPECT_FALSE(IsSingleUtf8Character("ab"));
  EXPECT_FALSE(IsSingleUtf8Character("字a"));
  EXPECT_FALSE(IsSingleUtf8Character("\xe5\xad"));  // cut short
}

TEST(CandidateRankingTest, FullRangeFirstBoosts) {
  CandidateFactory make;
  // Only the range is given, so every flag keeps its default of false and the score shows the
  // range test alone.
  FullRangeFirstStrategyScore plain{{0, 4}};
  // Without boosts the full-range candidates score 1 and the rest 0.
  EXPECT_EQ(plain(make.StateCandidate(4, CandidateStatus::STATE, 0)), 1);
  // The end of a Viterbi candidate is that of its path's last state, 4 here; the inner word end at
  // 2 does not matter.
  EXPECT_EQ(plain(make.Viterbi({{2, 4}}, 0)), 1);
  EXPECT_EQ(plain(make.StateCandidate(3, CandidateStatus::STATE, 0)), 0);
  // A completion one vertex short reaches the end only with the actual end.
  const Candidate completion = make.StateCandidate(3, CandidateStatus::AUTO_COMPLETION, 0);
  EXPECT_EQ(plain(completion), 0);
  FullRangeFirstStrategyScore actual_end{{0, 4}};
  actual_end.actual_end = true;
  // With the actual end a completion counts as ending one vertex later, so 3 becomes 4 and reaches
  // the range end.
  EXPECT_EQ(actual_end(completion), 1);

  // The values follow the order of the fields: the four preferences and boosts are on, actual_end
  // and confident_only are off. Reordering the fields of the struct would silently change what
  // this line tests.
  FullRangeFirstStrategyScore all{{0, 4}, true, true, true, true, false, false};
  Candidate confident_viterbi = make.Viterbi({{4}}, 0);
  // Type and full-match flag are set directly, since the factory adds its paths as not confident.
  // Compared with the two-word Viterbi candidate below, which gets 4, the confident type brings 3
  // more, and the single-word preference with the full match the other 3.
  confident_viterbi.set_type(CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE);
  confident_viterbi.set_full_match_single_token(true);
  EXPECT_EQ(all(confident_viterbi), 10);  // 2 + 1 + 2 + 2 + 3, the highest score
  EXPECT_EQ(all(make.Viterbi({{2, 4}}, 0)), 4);                               // 1 + 1 + 2
  // A completion that is neither Viterbi nor confident gets no boost and stays at the base score
  // of 1.
  EXPECT_EQ(all(make.StateCandidate(4, CandidateStatus::AUTO_COMPLETION, 0)), 1);
  // From here a candidate without a confident type scores 0 even when it reaches the range end, as
  // the plain one-word Viterbi candidate shows. The confident state still collects its boosts,
  // without the 1 for Viterbi.
  all.confident_only = true;
  EXPECT_EQ(all(make.Viterbi({{4}}, 0)), 0);
  EXPECT_EQ(all(make.StateCandidate(4, CandidateStatus::CONFIDENT_TOKEN_PATH, 0)), 6);  // 1 + 2 + 3
}

TEST(CandidateRankingTest, LongerRangeAndCangjieStrategies) {
  CandidateFactory make;
  // The score is the end, cut off at the range end, minus the range start: end 3 gives 3 - 1 = 2,
  // and end 6 is cut to 4 and gives 3. The extra point goes to the one-word Viterbi path, 3 + 1 =
  // 4, but not to the state candidate or the two-word path.
  const GetLongerVertexRangeFirstStrategyScore longer{{1, 4}, true};
  EXPECT_EQ(longer(make.StateCandidate(3, CandidateStatus::STATE, 0)), 2);
  EXPECT_EQ(longer(make.StateCandidate(6, CandidateStatus::STATE, 0)), 3);
  EXPECT_EQ(longer(make.Viterbi({{4}}, 0)), 4);
  EXPECT_EQ(longer(make.Viterbi({{2, 4}}, 0)), 3);

  const CangjieStrategyScore cangjie{{0, 2}};
  // Confidence is a flag on the state here, not a candidate type, so the same constant works for
  // state and Viterbi candidates.
  const uint16_t kConfident = Candidate::kConfidentState;
  EXPECT_EQ(cangjie(make.StateCandidate(2, CandidateStatus::STATE, 0, "字", kConfident)), 4);
  EXPECT_EQ(cangjie(make.StateCandidate(3, CandidateStatus::AUTO_COMPLETION, 0, "字", kConfident)), 2);
  // Two characters or an end short of the range lose the confident tier, and a state candidate
  // then drops to 0. A Viterbi candidate without the flag still gets 1, so it stays above those.
  EXPECT_EQ(cangjie(make.StateCandidate(2, CandidateStatus::STATE, 0, "字字", kConfident)), 0);
  EXPECT_EQ(cangjie(make.StateCandidate(1, CandidateStatus::STATE, 0, "字", kConfident)), 0);
  EXPECT_EQ(cangjie(make.Viterbi({{2}}, 0, "字", kConfident)), 4);
  EXPECT_EQ(cangjie(make.Viterbi({{2}}, 0, "字")), 1);

  // A recorder without edges offers no way to the lattice end, so any score that consults it shows
  // kMinScore.
  LatticeBestPathToEndRecorder recorder;
  const CangjieRankingScore ranking{&recorder, false, {0, 2}};
  Candidate exact = make.StateCandidate(2, CandidateStatus::STATE, -9, "字", kConfident);
  // The factory's state is not const, so writing through the cast is well defined. The scores are
  // set after the candidate was built, and the ranking reads them from the state: -1 + -2 = -3,
  // with the candidate's own -9 left out.
  DecodingState* state = const_cast<DecodingState*>(exact.GetDecodingState());
  state->generation_score = -1;
  state->word_score = -2;
  EXPECT_FLOAT_EQ(ranking(exact), -3);
  // Beyond the end the unigram score applies: the candidate score plus the recorder's
  // score past the last vertex.
  const Candidate beyond = make.StateCandidate(3, CandidateStatus::STATE, -9, "字", kConfident);
  EXPECT_FLOAT_EQ(ranking(beyond), -9 + LatticeBestPathToEndRecorder::kMinScore);
}

TEST(CandidateRankingTest, ComparatorTieBreaks) {
  CandidateFactory make;
  using Comparator = CandidateScoreComparator<StrategyScoreFunction, RankingScoreFunction>;
  // A constant strategy puts all candidates in one tier, so the ranking and the tie-breaks alone
  // decide.
  const Comparator by_score([](const Candidate&) { return 0; }, GetSimpleRankingScore{});
  // The better score has the larger id, 5 against 1, so this pair also shows that the score is
  // compared before the fingerprint.
  const Candidate high = make.StateCandidate(1, CandidateStatus::STATE, -1, "a", 0, 5);
  const Candidate low = make.StateCandidate(1, CandidateStatus::STATE, -2, "a", 0, 1);
  EXPECT_TRUE(by_score(high, low));
  EXPECT_FALSE(by_score(low, high));
  // Equal scores: the lower fingerprint, as a signed value, goes first; the high 32 bits
  // of the state id take no part.
  const Candidate negative = make.StateCandidate(1, CandidateStatus::STATE, -1, "a", 0, 0x80000000u);
  // The low 32 bits are 2, while 0x80000000 read as a signed value is the lowest 32-bit integer
  // and so goes first. An unsigned comparison would turn the order around.
  const Candidate positive = make.StateCandidate(1, CandidateStatus::STATE, -1, "a", 0, 0x700000002ULL);
  EXPECT_TRUE(by_score(negative, positive));
  EXPECT_FALSE(by_score(positive, negative));
  // A candidate must not sort before itself, since the standard sorts require a strict weak
  // ordering.
  EXPECT_FALSE(by_score(positive, positive));
  // The strategy decides before the ranking.
  const Comparator by_strategy([](const Candidate& c) { return c.GetEndVertexIndex(); },
                               GetSimpleRankingScore{});
  // End vertex 2 beats 1 although the score is worse, -5 against -1.
  EXPECT_TRUE(by_strategy(make.StateCandidate(2, CandidateStatus::STATE, -5), high));

  const Comparator empty(StrategyScoreFunction{}, GetSimpleRankingScore{});
  EXPECT_THROW(empty(high, low), std::bad_function_call);
}

TEST(CandidateRankingTest, TwoStageSort) {
  CandidateFactory make;
  // Strategy: the end vertex; ranking: the candidate score.
  const StrategyScoreFunction strategy = [](const Candidate& c) { return c.GetEndVertexIndex(); };
  const RankingScoreFunction ranking = GetSimpleRankingScore{};
  // The ids are left at 0, so no fingerprint can separate two candidates. The full order is e (end
  // 3), then d and b (end 2, -4 before -5), then a, c and f (end 1).
  std::vector<Candidate> list = {
      make.StateCandidate(1, CandidateStatus::STATE, -1, "a"), make.StateCandidate(2, CandidateStatus::STATE, -5, "b"),
      make.StateCandidate(1, CandidateStatus::STATE, -2, "c"), make.StateCandidate(2, CandidateStatus::STATE, -4, "d"),
      make.StateCandidate(3, CandidateStatus::STATE, -3, "e"), make.StateCandidate(1, CandidateStatus::STATE, -2, "f")};
  const auto texts = [](const std::vector<Candidate>& candidates) {
    std::string out;
    for (const Candidate& c : candidates) out += c.cached_string();
    return out;
  };
  struct Case {
    int32_t prefix;
    std::string order;
  };
  // Equal candidates ("c", "f", same fingerprint 0) keep their order.
  const Case cases[] = {{-1, "edbacf"}, {6, "edbacf"}, {10, "edbacf"}, {2, "edacfb"}, {0, "acfedb"}};
  for (const Case& test : cases) {
    // Each case sorts a fresh copy, because the result of a stable sort depends on the incoming
    // order of equal candidates.
    std::vector<Candidate> sorted = list;
    SortCandidates(strategy, ranking, test.prefix, &sorted);
    EXPECT_EQ(texts(sorted), test.order) << test.prefix;
  }
}

TEST(CandidateRankingTest, SettingChoosesTheScorers) {
  CandidateFactory make;
  LatticeBestPathToEndRecorder recorder(4);
  // This edge lies before the end of the candidate, so its -0.5 appears in none of the expected
  // scores; only what follows the end vertex counts.
  recorder.AddEdge({0, 3, -0.5f});
  const Candidate completion = make.StateCandidate(3, CandidateStatus::AUTO_COMPLETION, -1, "字",
                                                   Candidate::kConfidentState);
  proto::DecoderSetting setting;  // full range first, boosting non-completions and confidence
  // The candidate reaches the range end for 1 point. It gets no confidence boost despite its flag,
  // because its type is a plain completion.
  EXPECT_EQ(CreateStrategyScorer(setting, {0, 3}, false, false)(completion), 1);
  EXPECT_FLOAT_EQ(CreateRankingScorer(setting, {0, 3}, &recorder)(completion), -1);
  // The completion now counts as ending at 4 instead of 3. From 3 the recorder added 0; from 4 it
  // has no path and adds kMinScore.
  setting.set_use_bow_eow(true);
  EXPECT_FLOAT_EQ(CreateRankingScorer(setting, {0, 3}, &recorder)(completion),
                  -1 + LatticeBestPathToEndRecorder::kMinScore);

  setting.set_candidate_compare_strategy(proto::DecoderSetting::CANGJIE_COMPARE_STRATEGY);
  EXPECT_EQ(CreateStrategyScorer(setting, {0, 3}, false, false)(completion), 2);

  // The compare strategy is cleared first so that the range switch alone decides between the
  // remaining strategies.
  setting.clear_candidate_compare_strategy();
  setting.set_enable_full_range_first(false);
  // The longer-range strategy gives 3 - 1 = 2. The ranking is -1 although use_bow_eow is still on,
  // so the recorder takes no part in it.
  EXPECT_EQ(CreateStrategyScorer(setting, {1, 3}, false, false)(completion), 2);
  EXPECT_FLOAT_EQ(CreateRankingScorer(setting, {1, 3}, &recorder)(completion), -1);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
