// How the candidate list orders its candidates: an integer strategy score sorts them into
// tiers, a float ranking score orders each tier, then the candidate's own score and its
// fingerprint break ties. The decoder setting chooses the pair of scores.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_RANKING_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_RANKING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

using StrategyScoreFunction = std::function<int(const Candidate&)>;
using RankingScoreFunction = std::function<float(const Candidate&)>;

// Whether the text is exactly one UTF-8 character, judged by the length its lead byte
// announces.
bool IsSingleUtf8Character(const std::string& text);

// Tiers for single-character conversion: a confident single character first (a completion
// below a full match), then Viterbi candidates.
struct CangjieStrategyScore {
  int operator()(const Candidate& c) const;
  lib::lattice::Range range;
};

// 0 for a candidate that does not reach the range end, else 1..10 by the boosts.
struct FullRangeFirstStrategyScore {
  // Whether the candidate counts as covering the whole range.
  bool ShouldApplyFullRangeBoost(const Candidate& c) const;
  int operator()(const Candidate& c) const;

  lib::lattice::Range range;
  bool prefer_single_path = false;
  bool boost_viterbi = false;
  bool boost_non_completion = false;
  bool boost_confident = false;
  bool actual_end = false;
  bool confident_only = false;
};

// The covered part of the range, one more for a single-word Viterbi candidate when asked.
struct GetLongerVertexRangeFirstStrategyScore {
  int operator()(const Candidate& c) const;
  lib::lattice::Range range;
  bool prefer_single_path = false;
};

// The strategy of a ranking-only comparator.
struct EmptyStrategyScore {};

// The candidate's score plus the best score from its end to the lattice end.
struct GetBestPathUnigramScore {
  float operator()(const Candidate& c) const;
  const LatticeBestPathToEndRecorder* recorder = nullptr;  // not owned
  bool actual_end = false;
};

// A confident single character covering the range scores by its own state, else as
// GetBestPathUnigramScore.
struct CangjieRankingScore {
  float operator()(const Candidate& c) const;
  const LatticeBestPathToEndRecorder* recorder = nullptr;  // not owned
  bool actual_end = false;
  lib::lattice::Range range;
};

struct GetSimpleRankingScore {
  float operator()(const Candidate& c) const { return c.ranking_score(); }
};

// True when a sorts before b. An empty function wrapper throws std::bad_function_call.
template <typename StrategyScore, typename RankingScore>
class CandidateScoreComparator {
 public:
  CandidateScoreComparator(StrategyScore strategy, RankingScore ranking)
      : strategy_(std::move(strategy)), ranking_(std::move(ranking)) {}

  bool operator()(const Candidate& a, const Candidate& b) const {
    if constexpr (!std::is_same_v<StrategyScore, EmptyStrategyScore>) {
      const int sa = strategy_(a);
      const int sb = strategy_(b);
      if (sa != sb) return sa > sb;
    }
    const float ra = ranking_(a);
    const float rb = ranking_(b);
    if (ra != rb) return ra > rb;
    if (a.ranking_score() != b.ranking_score()) return a.ranking_score() > b.ranking_score();
    return static_cast<int32_t>(a.GetFingerprint()) < static_cast<int32_t>(b.GetFingerprint());
  }

 private:
  StrategyScore strategy_;
  RankingScore ranking_;
};

// The strategy and ranking functions the decoder setting chooses for the range.
StrategyScoreFunction CreateStrategyScorer(const proto::DecoderSetting& setting,
                                           const lib::lattice::Range& range, bool prefer_single_path,
                                           bool boost_viterbi);
RankingScoreFunction CreateRankingScorer(const proto::DecoderSetting& setting,
                                         const lib::lattice::Range& range,
                                         const LatticeBestPathToEndRecorder* recorder);

// Stable-sorts the list by the pair; then, when `prefix_size` is smaller than the list
// (compared unsigned, so a negative size never is), the places from `prefix_size` on are
// stable-sorted again by ranking alone.
void SortCandidates(const StrategyScoreFunction& strategy, const RankingScoreFunction& ranking,
                    int32_t prefix_size, std::vector<Candidate>* candidates);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_RANKING_H_
