/*
 * Scores candidates in two parts, an integer strategy score and a float ranking score, and sorts
 * with a comparator built from both. The two factories read the same settings in the same order,
 * Cangjie first, then full range first, then the fallback, so a strategy and a ranking made from
 * one setting belong together. Scorers that add a best-path score use the recorder through the
 * pointer they were given, so it must be non-null and outlive them.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_ranking.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// The state of a confident single character that reaches `end` (or beyond when
// `reach_beyond`), else null.
const DecodingState* ConfidentSingleCharacterState(const Candidate& c, int end, bool reach_beyond) {
  const int candidate_end = c.GetEndVertexIndex();
  // With `reach_beyond` a candidate may end past `end`; without it the end must match exactly.
  if (reach_beyond ? candidate_end < end : candidate_end != end) return nullptr;
  if (!IsSingleUtf8Character(c.cached_string())) return nullptr;
  const DecodingState* state = c.GetFirstState();
  if (state == nullptr || (state->flags & Candidate::kConfidentState) == 0) return nullptr;
  return state;
}

bool IsSingleWordViterbi(const Candidate& c) { return c.IsViterbi() && c.min_path_length() == 1; }

}  // namespace

bool IsSingleUtf8Character(const std::string& text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the expected length, and the text must be exactly that long. "ab" expects
  // 1 byte but has 2, so it fails; "你" starts with 0xE4, expects 3 and has 3.
  const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.size() == length;
}

int CangjieStrategyScore::operator()(const Candidate& c) const {
  // Confident single characters rank above everything else, completions among them at 2 and the
  // rest at 4. Other candidates get 1 for Viterbi and 0 otherwise.
  if (ConfidentSingleCharacterState(c, range.end, /*reach_beyond=*/true) != nullptr) {
    return c.IsCompletion() ? 2 : 4;
  }
  return c.IsViterbi() ? 1 : 0;
}

bool FullRangeFirstStrategyScore::ShouldApplyFullRangeBoost(const Candidate& c) const {
  if (confident_only && !IsConfidentCandidateType(c.type())) return false;
  // An end past the range counts as reaching it.
  return c.GetActualEndVertexIndex(actual_end) >= range.end;
}

int FullRangeFirstStrategyScore::operator()(const Candidate& c) const {
  if (!ShouldApplyFullRangeBoost(c)) return 0;
  // A candidate that covers the range starts at 1 or 2, so it stays above the 0 of one that does
  // not, whatever boosts are on. A preferred single-word Viterbi candidate with the Viterbi boost
  // reaches 2 + 1 = 3 before the other bonuses.
  int score = prefer_single_path && IsSingleWordViterbi(c) ? 2 : 1;
  if (boost_viterbi && c.IsViterbi()) score += 1;
  if (c.full_match_single_token()) score += 2;
  if (boost_non_completion && !c.IsCompletion()) score += 2;
  if (boost_confident && IsConfidentCandidateType(c.type())) score += 3;
  return score;
}

int GetLongerVertexRangeFirstStrategyScore::operator()(const Candidate& c) const {
  // The end is clipped to the range, so reaching past it earns nothing extra. For range 0 to 4, an
  // end of 6 scores 4; a preferred single-word Viterbi candidate ending at 3 gets 3 + 1 and ties
  // with it.
  int score = std::min(range.end, static_cast<int32_t>(c.GetEndVertexIndex())) - range.begin;
  if (prefer_single_path && IsSingleWordViterbi(c)) score += 1;
  return score;
}

float GetBestPathUnigramScore::operator()(const Candidate& c) const {
  // Adding the best score from the candidate's end onward lets candidates of different lengths be
  // compared over the whole remaining input.
  return c.ranking_score() + recorder->GetBestScoreToEnd(c.GetActualEndVertexIndex(actual_end));
}

float CangjieRankingScore::operator()(const Candidate& c) const {
  // Unlike the strategy score, this needs an exact end at the range end. Such a character is
  // ranked by its own two scores; the others fall back to the best-path sum.
  if (const DecodingState* state = ConfidentSingleCharacterState(c, range.end, /*reach_beyond=*/false)) {
    return state->generation_score + state->word_score;
  }
  return GetBestPathUnigramScore{recorder, actual_end}(c);
}

StrategyScoreFunction CreateStrategyScorer(const proto::DecoderSetting& setting,
                                           const lib::lattice::Range& range, bool prefer_single_path,
                                           bool boost_viterbi) {
  // The Cangjie strategy wins over full range first when both are set, and it ignores the two
  // preference arguments.
  if (setting.candidate_compare_strategy() == proto::DecoderSetting::CANGJIE_COMPARE_STRATEGY) {
    return CangjieStrategyScore{range};
  }
  if (setting.enable_full_range_first()) {
    return FullRangeFirstStrategyScore{range,
                                       prefer_single_path,
                                       boost_viterbi,
                                       setting.boost_non_completion(),
                                       setting.boost_confident(),
                                       setting.use_bow_eow(),
                                       setting.full_range_boost_confident_only()};
  }
  return GetLongerVertexRangeFirstStrategyScore{range, prefer_single_path};
}

RankingScoreFunction CreateRankingScorer(const proto::DecoderSetting& setting,
                                         const lib::lattice::Range& range,
                                         const LatticeBestPathToEndRecorder* recorder) {
  if (setting.candidate_compare_strategy() == proto::DecoderSetting::CANGJIE_COMPARE_STRATEGY) {
    return CangjieRankingScore{recorder, setting.use_bow_eow(), range};
  }
  if (setting.enable_full_range_first()) return GetBestPathUnigramScore{recorder, setting.use_bow_eow()};
  // This fallback is built without the recorder or the range.
  return GetSimpleRankingScore{};
}

void SortCandidates(const StrategyScoreFunction& strategy, const RankingScoreFunction& ranking,
                    int32_t prefix_size, std::vector<Candidate>* candidates) {
  // Stable sorting keeps candidates that compare equal in their incoming order.
  std::stable_sort(candidates->begin(), candidates->end(),
                   CandidateScoreComparator<StrategyScoreFunction, RankingScoreFunction>(strategy, ranking));
  // The cast turns a negative prefix into a huge number, so -1 skips the second sort. With prefix
  // 3 and 10 candidates, the first 3 keep their places and the other 7 are sorted again without a
  // strategy score; prefix 0 sorts the whole list that way.
  if (static_cast<uint32_t>(prefix_size) < candidates->size()) {
    std::stable_sort(candidates->begin() + prefix_size, candidates->end(),
                     CandidateScoreComparator<EmptyStrategyScore, RankingScoreFunction>({}, ranking));
  }
}

}  // namespace z18a_vuvir::engine::hmm
