/*
 * Adjusts the head of a candidate list without sorting it again. Each swap or promotion brings at
 * most one candidate to the front per call and leaves the others in their relative order.
 * Callbacks that take a list index are asked before anything moves, so they must describe the list
 * as it stands on entry. The confidence level and the channel and word getters all draw on the
 * same detailed sums. The highlight only reports an index, and the rerank only rewrites ranking
 * scores, so a caller that wants the new order must sort afterwards.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_promotions.h"

#include <algorithm>
#include <cmath>

#include "i18n/input/engine/hmm/internal/decoder/candidate_ranking.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// The first candidate after the first that is not of a confident type; 0 when none is.
size_t FirstNonConfidentAfterFirst(const std::vector<Candidate>& candidates) {
  // The search starts at 1, which leaves 0 free to mean that nothing was found.
  for (size_t i = 1; i < candidates.size(); ++i) {
    if (!IsConfidentCandidateType(candidates[i].type())) return i;
  }
  return 0;
}

void MoveToFront(size_t index, std::vector<Candidate>* candidates) {
  // Rotating instead of swapping keeps the passed-over candidates in order: index 2 of a b c d
  // gives c a b d. The index must be below the list size.
  std::rotate(candidates->begin(), candidates->begin() + static_cast<std::ptrdiff_t>(index),
              candidates->begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

int CodePointLength(const std::string& text) {
  std::vector<char32_t> code_points;
  return string_utils::SplitToUnicodePoints(text, &code_points);
}

// The second candidate's state that the highlight rule weighs: its own, or the last
// single known word among a Viterbi candidate's paths.
const DecodingState* HighlightState(const Candidate& candidate) {
  const ScoredStatePathVector* paths = candidate.GetStatePaths();
  if (paths == nullptr) return candidate.GetDecodingState();
  const DecodingState* state = nullptr;
  for (const StateVector& path : paths->paths()) {
    // There is no break, so a later matching path replaces an earlier one; the result stays null
    // when no path is a single known word.
    if (path.size() == 1 && (path.front()->flags & Candidate::kKnownWordState) != 0) state = path.front();
  }
  return state;
}

}  // namespace

void GetCandidateDetailedScore(const Candidate& candidate, float* channel, float* word) {
  *channel = 0;
  *word = 0;
  if (const DecodingState* state = candidate.GetDecodingState()) {
    *channel = state->generation_score;
    *word = state->word_score;
    return;
  }
  const ScoredStatePathVector* paths = candidate.GetStatePaths();
  if (paths == nullptr || paths->paths().empty()) return;
  // Only the first path counts. Two states with channel -1 and -3 and word -2 and -4 give -4 and
  // -6.
  for (const DecodingState* state : paths->paths().front()) {
    *channel += state->generation_score;
    *word += state->word_score;
  }
}

float GetCandidateChannelScore(const Candidate& candidate) {
  float channel = 0;
  float word = 0;
  GetCandidateDetailedScore(candidate, &channel, &word);
  // The offset is added here and not in the detailed sums, so confidence levels never include it.
  return candidate.IsViterbi() ? channel + candidate.channel_score_offset() : channel;
}

float GetCandidateWordScore(const Candidate& candidate) {
  float channel = 0;
  float word = 0;
  GetCandidateDetailedScore(candidate, &channel, &word);
  return word;
}

float GetConfidenceLevel(const Candidate& candidate, const Candidate& first, int first_input_length) {
  float channel = 0;
  float word = 0;
  float first_channel = 0;
  float first_word = 0;
  GetCandidateDetailedScore(candidate, &channel, &word);
  GetCandidateDetailedScore(first, &first_channel, &first_word);
  const double n = first_input_length;
  // An unknown first word has its word score replaced by a baseline that falls as the input grows:
  // -14.68 for length 1, -18.64 for length 2.
  const float baseline = first.single_known_word() ? first_word : static_cast<float>(-1.2 * n + 5.52 / n - 19);
  // The first candidate's channel sum and baseline are subtracted from the candidate's total, and
  // the cap turns any surplus into 0.
  return std::min(channel + word - first_channel - baseline, 0.0f);
}

void SwapUserDictionaryCandidate(const CandidateOrder& sorts_before, std::vector<Candidate>* candidates) {
  if (candidates->size() < 2) return;
  Candidate& first = (*candidates)[0];
  Candidate& second = (*candidates)[1];
  if (!first.IsFromUserDictionary() && second.IsFromUserDictionary() && sorts_before(second, first)) {
    std::swap(first, second);
  }
}

void PromoteConfidentCandidate(float threshold, const InputLengthFunction& input_length,
                               std::vector<Candidate>* candidates) {
  // Levels are capped at 0, so a threshold of 0 or more could never be exceeded. The negated test
  // also turns away NaN.
  if (!(threshold < 0) || candidates->size() < 2) return;
  const Candidate& first = candidates->front();
  if (!IsConfidentCandidateType(first.type()) || first.single_known_word()) return;
  const size_t j = FirstNonConfidentAfterFirst(*candidates);
  if (j == 0) return;
  const Candidate& candidate = (*candidates)[j];
  if (candidate.IsCompletion()) {
    const int n = input_length(j);
    const int m = CodePointLength(candidate.cached_string());
    // Only inputs shorter than 5 get the length check. With n = 4, a completion of 1 code point
    // differs by 3, more than 2, and is refused; one of 3 code points differs by 1 and goes on.
    if (n < 5 && std::abs(m - n) > 0.5 * n) return;
  }
  if (candidate.IsOOVCandidate()) return;
  // The level is computed before the move, because the references point into the vector and the
  // rotation changes what they refer to.
  if (threshold < GetConfidenceLevel(candidate, first, input_length(0))) MoveToFront(j, candidates);
}

void PromoteHigherScoredAfterConfident(std::vector<Candidate>* candidates) {
  if (candidates->size() < 2) return;
  const Candidate& first = candidates->front();
  if (!IsConfidentCandidateType(first.type()) || !first.single_known_word()) return;
  const size_t k = FirstNonConfidentAfterFirst(*candidates);
  if (k == 0) return;
  const Candidate& candidate = (*candidates)[k];
  // The comparison is strict, so a tie leaves the confident first word in place. Only the first
  // non-confident candidate is tried; later ones are not considered even if they score higher.
  if (!candidate.IsOOVCandidate() && candidate.ranking_score() > first.ranking_score()) MoveToFront(k, candidates);
}

void SwapLiteralCandidate(const InputStringFunction& input_string, std::vector<Candidate>* candidates) {
  if (candidates->size() < 2) return;
  Candidate& first = (*candidates)[0];
  Candidate& second = (*candidates)[1];
  if (!IsConfidentCandidateType(second.type()) || !second.single_known_word()) return;
  // Each candidate is compared with the input for its own index, since the two may cover different
  // lengths of it.
  if (first.cached_string() != input_string(0) && second.cached_string() == input_string(1)) {
    std::swap(first, second);
  }
}

int GetHighlightedCandidateIndex(const proto::DecoderSetting& setting, const lib::lattice::Range& range,
                                 const LatticeBestPathToEndRecorder* recorder,
                                 const std::vector<Candidate>& candidates) {
  if (setting.candidate_highlight_strategy() != proto::DecoderSetting::DEFAULT_HIGHLIGHT_HIGHEST_NORMALIZED_SCORE ||
      candidates.size() < 2 || candidates[0].single_known_word()) {
    return 0;
  }
  const DecodingState* state = HighlightState(candidates[1]);
  // The score must be strictly above the threshold; one equal to it keeps the highlight on the
  // first candidate.
  if (state == nullptr || !(state->word_score > setting.suggestion_setting().highlight_word_score_threshold())) {
    return 0;
  }
  // From here the recorder is dereferenced, so it must not be null. The confident boost is off
  // whatever the setting says, so a confident type earns no extra points in this comparison.
  const CandidateScoreComparator<FullRangeFirstStrategyScore, GetBestPathUnigramScore> compare(
      FullRangeFirstStrategyScore{range, setting.prefer_single_path_viterbi(), setting.boost_viterbi(),
                                  setting.boost_non_completion(), /*boost_confident=*/false,
                                  setting.use_bow_eow(), setting.full_range_boost_confident_only()},
      GetBestPathUnigramScore{recorder, setting.use_bow_eow()});
  return compare(candidates[1], candidates[0]) ? 1 : 0;
}

void RerankViterbiCandidates(const LstmModel* model, const std::function<void(Candidate*)>& build_sequence,
                             std::vector<Candidate>* candidates) {
  if (model == nullptr || !model->Initialized() || candidates->size() < 2) return;
  for (Candidate& candidate : *candidates) {
    if (!candidate.IsViterbi()) continue;
    // The sequence has to be built before it is read; a candidate whose sequence stays empty keeps
    // its old score.
    build_sequence(&candidate);
    if (candidate.cached_sequence().empty()) continue;
    // An empty optional means the model gave no score, and the previous ranking score stands.
    if (const std::optional<float> score = model->EvaluateSequence(candidate.cached_sequence())) {
      candidate.set_ranking_score(*score);
    }
  }
}

}  // namespace z18a_vuvir::engine::hmm
